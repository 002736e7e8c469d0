#!/bin/bash
# The tarballs depend on nothing but the commit: make dist run again in
# this source tree, and in a copy of it at another path with a build of
# its own, packs the same bytes as the tarballs in DIST_DIR.
#
# usage: reproducible_test.sh SRC DIST_DIR
set -u
src=$1 dist=$2
. "$(dirname "$0")/../shell_checks.sh"
. "$(dirname "$0")/tree_checks.sh"

tarballs=()
for host in $(host_names); do
  tarball="$dist/$(tree_name "$host").tar.gz"
  [ -f "$tarball" ] || missing_part "no $tarball: make dist packs it"
  tarballs+=("$tarball")
done

# compare DIR WHAT: DIR holds the same tarballs as DIST_DIR.
compare() {
  for tarball in "${tarballs[@]}"; do
    if cmp -s "$tarball" "$1/${tarball##*/}"; then
      echo "  ${tarball##*/}: the same bytes from $2"
    else
      fail "${tarball##*/} from $2 differs"
    fi
  done
}

epoch=$(git -C "$src" log -1 --format=%ct) || missing_part "$src is not a git checkout"
# The two runs go on at the same time.
bash "$src/scripts/dist" "$work/again" >"$work/again.log" 2>&1 &
again=$!

# The copy holds the source's files as they are, changes not yet committed
# included, and dates them by the same commit.
other="$work/another checkout"
mkdir -p "$other"
(cd "$src" && git ls-files -z --cached --others --exclude-standard |
  tar --null -T - -cf -) | tar -xf - -C "$other" || fail "copying the source"
if SOURCE_DATE_EPOCH=$epoch bash "$other/scripts/dist" "$work/other" >"$work/other.log" 2>&1; then
  compare "$work/other" "a build at another path"
else
  cat "$work/other.log"
  fail "make dist in $other: $(tail -n 1 "$work/other.log")"
fi

if wait $again; then
  compare "$work/again" "a second run"
else
  cat "$work/again.log"
  fail "make dist, a second time: $(tail -n 1 "$work/again.log")"
fi

finish reproducible
