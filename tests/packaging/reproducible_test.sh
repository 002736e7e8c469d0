#!/bin/bash
# The tarballs and Debian packages depend on nothing but the commit: make
# dist run again in this source tree, and in a copy of it at another path
# with a build and a package cache of its own, another number of jobs (so
# of xz's threads) and umask 077, packs the same bytes as those in
# DIST_DIR, which make check packs under its own umask. The run here
# follows a change of build/hosts to a debug build, made while it waits
# for the lock that the change holds: it must pack the release build all
# the same. The tarballs themselves show how they are made: names in
# byte order, owned by 0:0 without names, one time, fixed modes, gzip
# without a name or time, the .tar.xz the same tar stream; the packages'
# files are owned by root and dated by the commit; and SHA256SUMS lists
# them all.
#
# usage: reproducible_test.sh SRC DIST_DIR
set -u
src=$1 dist=$2
. "$(dirname "$0")/../shell_checks.sh"
. "$(dirname "$0")/tree_checks.sh"
. "$top/scripts/debian.sh"

tarballs=() packed=()
for host in $(host_names); do
  tarball="$dist/$(tree_name "$host").tar.gz"
  for file in "$tarball" "${tarball%.gz}.xz" "$dist/$(deb_name "$host")"; do
    [ -f "$file" ] || missing_part "no $file: make dist packs it"
    packed+=("$file")
  done
  tarballs+=("$tarball")
done
epoch=$(git -C "$src" log -1 --format=%ct) || missing_part "$src is not a git checkout"

# compare DIR WHAT: DIR holds the same tarballs and packages as DIST_DIR.
compare() {
  for tarball in "${packed[@]}"; do
    if cmp -s "$tarball" "$1/${tarball##*/}"; then
      echo "  ${tarball##*/}: the same bytes from $2"
    else
      fail "${tarball##*/} from $2 differs"
    fi
  done
}

# The run here waits for the lock, held while build/hosts is changed.
native=$(native_host)
exec 9>>"$trees_lock"
flock 9
bash "$src/scripts/dist" "$work/again" >"$work/again.log" 2>&1 9>&- &
again=$!
for i in $(seq 300); do
  grep -q 'waiting for another' "$work/again.log" && break
  kill -0 $again 2>/dev/null || break
  sleep 0.1
done
grep -q 'waiting for another' "$work/again.log" || fail "make dist did not wait for the lock"
[ -z "$(ls -A "$work/again" 2>/dev/null)" ] || fail "make dist wrote into its folder before it had the lock"
if [ -f "$build/hosts/$native/CMakeCache.txt" ]; then
  cmake "$build/hosts/$native" -DCMAKE_BUILD_TYPE=Debug >"$work/debug.log" 2>&1 ||
    { cat "$work/debug.log"; fail "reconfiguring $build/hosts/$native"; }
else
  fail "no build in $build/hosts/$native: make dist makes one"
fi
flock -u 9
exec 9>&-

# The copy holds the source's files as they are, changes not yet committed
# included, and dates them by the same commit.
other="$work/another checkout"
mkdir -p "$other"
(cd "$src" && git ls-files -z --cached --others --exclude-standard |
  tar --null -T - -cf -) | tar -xf - -C "$other" || fail "copying the source"
dist_jobs=${JOBS:-$(nproc)}
if (umask 077 && SOURCE_DATE_EPOCH=$epoch JOBS=$((dist_jobs == 3 ? 2 : 3)) bash "$other/scripts/dist" "$work/other") \
    >"$work/other.log" 2>&1; then
  compare "$work/other" "a build at another path, with other jobs, under umask 077"
else
  cat "$work/other.log"
  fail "make dist in $other: $(tail -n 1 "$work/other.log")"
fi

if wait $again; then
  compare "$work/again" "a second run, after build/hosts was made a debug build"
else
  cat "$work/again.log"
  fail "make dist, a second time: $(tail -n 1 "$work/again.log")"
fi
grep -F 'configuring it afresh' "$work/again.log" | sed 's/^/  /'

# What the tarballs hold, entry by entry: mode, owner, size, time, name.
for tarball in "${tarballs[@]}"; do
  name=${tarball##*/}
  listing="$work/$name.list"
  tar -tvzf "$tarball" --full-time --quoting-style=literal >"$listing" ||
    { fail "$name: cannot list it"; continue; }
  # tar shows an owner's name where the entry has one, else the number.
  owners=$(awk '{ print $2 }' "$listing" | sort -u | paste -sd' ')
  [ "$owners" = 0/0 ] || fail "$name: owners $owners, not 0/0 without names"
  times=$(awk '{ print $4 " " $5 }' "$listing" | sort -u)
  [ "$times" = "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" ] ||
    fail "$name: its times are not the one of the commit: $(echo "$times" | head -n 3 | paste -sd,)"
  modes=$(awk '{ print $1 }' "$listing" | sort -u | paste -sd' ')
  [ "$modes" = "-rw-r--r-- -rwxr-xr-x drwxr-xr-x lrwxr-xr-x" ] || fail "$name: the modes $modes"
  # GNU tar's name order is byte order within each folder, a folder
  # before what it holds: that is byte order once "/" sorts first.
  names=$(sed -E 's/^([^ ]+ +){5}//; s/ -> .*//; s|/$||' "$listing")
  sorted=$(tr '/' '\001' <<<"$names" | LC_ALL=C sort | tr '\001' '/')
  [ "$names" = "$sorted" ] || fail "$name: names out of order: $(diff <(echo "$sorted") <(echo "$names") | grep '^>' | head -n 3 | paste -sd' ')"
  header=$(head -c 10 "$tarball" | od -An -tx1 | tr -d ' \n')
  # ID1 ID2 CM FLG MTIME(4) XFL OS: deflate, no flags (so no name), time 0.
  case $header in
    1f8b080000000000????) ;;
    *) fail "$name: the gzip header $header names a file or a time" ;;
  esac
  xz -dc "${tarball%.gz}.xz" | cmp -s - <(gzip -dc "$tarball") || fail "${name%.gz}.xz is not the same tar stream"
  echo "  $name: $(wc -l <"$listing") entries in order, owned by $owners, dated $times, modes $modes;" \
    "${name%.gz}.xz the same stream"
done
for host in $(host_names); do
  deb="$dist/$(deb_name "$host")"
  listing="$work/${deb##*/}.list"
  for part in --ctrl-tarfile --fsys-tarfile; do
    dpkg-deb "$part" "$deb" | tar -tv --full-time --quoting-style=literal
  done >"$listing" || { fail "${deb##*/}: cannot list it"; continue; }
  owners=$(awk '{ print $2 }' "$listing" | sort -u | paste -sd' ')
  [ "$owners" = root/root ] || fail "${deb##*/}: owners $owners, not root/root"
  times=$(awk '{ print $4 " " $5 }' "$listing" | sort -u)
  [ "$times" = "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" ] ||
    fail "${deb##*/}: its times are not the one of the commit: $(echo "$times" | head -n 3 | paste -sd,)"
  echo "  ${deb##*/}: $(wc -l <"$listing") entries, owned by $owners, dated $times"
done

# The sums of every make dist, in the format sha256sum -c reads.
for dir in "$dist" "$work/again" "$work/other"; do
  (cd "$dir" && sha256sum --strict -c SHA256SUMS) >"$work/sums.log" 2>&1 ||
    { cat "$work/sums.log"; fail "SHA256SUMS in $dir"; }
  listed=$(awk '{ print $2 }' "$dir/SHA256SUMS" | sort | paste -sd' ')
  expected=$(for t in "${packed[@]}"; do echo "${t##*/}"; done | sort | paste -sd' ')
  [ "$listed" = "$expected" ] || fail "SHA256SUMS in $dir lists $listed"
done
echo "  SHA256SUMS: $(paste -sd' ' <<<"$(awk '{ print $2 }' "$dist/SHA256SUMS")") check out"
[ -z "$(find "$dist" "$work/again" -name '.dist.*')" ] || fail "make dist left its scratch folder"

finish reproducible
