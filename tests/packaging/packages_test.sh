#!/bin/bash
# How the trees' scripts take files from Debian packages. A package's
# links are followed inside the package, as if it were the machine's
# root, never into this machine's own files. A pinned .deb is fetched
# into a cache of its own: one whose SHA-256 differs from the pin is
# refused and not kept; a pinned version that Debian does not serve is
# refused too, or, with ZOR_PINS=fallback, replaced by today's with a
# notice.
#
# usage: packages_test.sh SRC
set -u
src=$1
. "$(dirname "$0")/../shell_checks.sh"
. "$(dirname "$0")/tree_checks.sh"

# A package as dpkg -x unpacks it, with links of every kind. This
# machine's own /usr/lib/os-release and /etc/os-release exist; the
# package has neither.
root="$work/a package"
mkdir -p "$root/usr/lib/zor-a" "$root/usr/lib/real" "$root/etc"
touch "$root/usr/lib/real/libx.so.1" "$root/etc/hostname"
ln -s /usr/lib/real/libx.so.1 "$root/usr/lib/zor-a/libabs.so.1"
ln -s ../real/libx.so.1 "$root/usr/lib/zor-a/librel.so.1"
ln -s ../../../../../../usr/lib/real/libx.so.1 "$root/usr/lib/zor-a/libup.so.1"
ln -s /usr/lib "$root/usr/lib/zor-folder"
ln -s /usr/lib/os-release "$root/usr/lib/zor-a/libhost.so.1"
ln -s /etc "$root/usr/lib/zor-etc"
ln -s loop "$root/usr/lib/loop"
# CASE PATH RESOLVED: PATH of the package leads to RESOLVED in it.
while read -r case path resolved; do
  got=$(in_root "$root" "$path")
  [ "$got" = "$root$resolved" ] || fail "$case: $path leads to ${got#"$root"}, not $resolved"
done <<'EOF'
absolute      /usr/lib/zor-a/libabs.so.1                 /usr/lib/real/libx.so.1
relative      /usr/lib/zor-a/librel.so.1                 /usr/lib/real/libx.so.1
above-root    /usr/lib/zor-a/libup.so.1                  /usr/lib/real/libx.so.1
folder        /usr/lib/zor-folder/real/libx.so.1         /usr/lib/real/libx.so.1
host-file     /usr/lib/zor-a/libhost.so.1                /usr/lib/os-release
host-folder   /usr/lib/zor-etc/os-release                /etc/os-release
EOF
# A library found is one of the package's own; a link to a file that only
# this machine has finds nothing.
[ "$(find_library zor-a libabs.so.1 "$root")" = "$root/usr/lib/real/libx.so.1" ] ||
  fail "find_library: libabs.so.1 is not the package's libx.so.1"
find_library zor-a libhost.so.1 "$root" >/dev/null &&
  fail "find_library took libhost.so.1 from this machine's /usr/lib/os-release"
(trees_fail() { echo "$*"; exit 1; }; in_root "$root" /usr/lib/loop) >"$work/loop.log" 2>&1 &&
  fail "a link to itself resolved"
grep -q 'too many links' "$work/loop.log" || { cat "$work/loop.log"; fail "a link to itself: no message"; }
echo "  links inside a package: followed inside it"

# The pins of one small package of this machine's architecture.
arch=$(host_field "$(native_host)" arch)
package=libmd0:$arch
read -r version file sha <<<"${pins[$package]:-}"
[ -n "$version" ] || fail "packaging/pins has no $package"

# fetched CASE MODE PIN [CACHE]: package_root for the package, in a cache
# of its own (or that of the case CACHE), with a pins file of PIN
# ("VERSION FILE SHA256") and ZOR_PINS=MODE; its messages go to CASE.log,
# and CASE.root holds its answer.
fetched() {
  printf '# %s\n%s %s\n' "$1" "$package" "$3" >"$work/$1.pins"
  (
    export ZOR_PINS_FILE="$work/$1.pins" ZOR_PINS=$2
    . "$src/scripts/trees.sh"
    packages_dir="$work/${4:-$1} packages"
    package_root "$arch" "${package%%:*}" >"$work/$1.root"
  ) 2>"$work/$1.log"
}

# The pin as it is: fetched, checked, unpacked; the cache is keyed by the
# .deb's file name.
if fetched pinned exact "$version $file $sha"; then
  [ "$(cat "$work/pinned.root")" = "$work/pinned packages/${file%.deb}" ] ||
    fail "the package's folder is $(cat "$work/pinned.root"), not one named after $file"
  [ -f "$work/pinned packages/${file%.deb}/usr/share/doc/libmd0/copyright" ] ||
    fail "the pinned package is not unpacked"
  [ "$(sha256sum "$work/pinned packages/$file" | cut -d' ' -f1)" = "$sha" ] || fail "the cached $file is not the pinned one"
else
  cat "$work/pinned.log"
  fail "the pinned $package $version"
fi

# The cached .deb is checked at every use: with a pin of all zeros it is
# not taken from the cache, and Debian's is refused.
zeros=$(printf '%064d' 0)
if fetched cached-zeros exact "$version $file $zeros" pinned; then
  fail "a cached .deb was taken with a pin of all zeros"
else
  grep -qF "the cached $file has the SHA-256 $sha, not the $zeros recorded for it" "$work/cached-zeros.log" &&
    grep -qF "refused $file: Debian serves it with the SHA-256 $sha, not the $zeros" "$work/cached-zeros.log" ||
    { cat "$work/cached-zeros.log"; fail "a cached .deb against a pin of all zeros: no message"; }
fi
# A cached .deb that was damaged, and its folder: fetched and unpacked again.
cp -R "$work/pinned packages" "$work/damaged packages"
printf 'x' | dd of="$work/damaged packages/$file" bs=1 seek=100 conv=notrunc 2>/dev/null
rm -f "$work/damaged packages/${file%.deb}/usr/share/doc/libmd0/copyright"
if fetched damaged exact "$version $file $sha"; then
  [ "$(sha256sum "$work/damaged packages/$file" | cut -d' ' -f1)" = "$sha" ] ||
    fail "a damaged cached .deb was kept"
  [ -f "$work/damaged packages/${file%.deb}/usr/share/doc/libmd0/copyright" ] ||
    fail "the folder of a damaged cached .deb was kept"
  grep -qF "the cached $file has the SHA-256" "$work/damaged.log" ||
    { cat "$work/damaged.log"; fail "a damaged cached .deb: no notice"; }
else
  cat "$work/damaged.log"
  fail "a damaged cached .deb was not fetched again"
fi
echo "  the cached .deb: checked against its pin at every use"

# A .deb whose SHA-256 differs from its pin.
other_sha=$(printf '%064d' 0)
if fetched wrong-sha exact "$version $file $other_sha"; then
  fail "a .deb whose SHA-256 is not the pinned one was taken"
else
  grep -qF "refused $file: Debian serves it with the SHA-256 $sha, not the $other_sha" "$work/wrong-sha.log" ||
    { cat "$work/wrong-sha.log"; fail "wrong SHA-256: no message"; }
fi
[ ! -e "$work/wrong-sha packages/$file" ] && [ ! -e "$work/wrong-sha packages/${file%.deb}" ] ||
  fail "the refused .deb was kept in the cache"

# A version that Debian does not serve: refused, or today's with a notice.
gone="0.0.0-zor1 libmd0_0.0.0-zor1_$arch.deb $sha"
if fetched gone exact "$gone"; then
  fail "a version that Debian does not serve was taken"
else
  grep -qF "cannot fetch libmd0 0.0.0-zor1 ($arch), the version that" "$work/gone.log" &&
    grep -qF "Refresh the pins: make pins" "$work/gone.log" || { cat "$work/gone.log"; fail "gone: no message"; }
fi
if fetched gone-fallback fallback "$gone"; then
  grep -qE "notice: cannot fetch libmd0 0\.0\.0-zor1 \($arch\).*using today's [^ ]+ \(refresh the pins: make pins" \
    "$work/gone-fallback.log" || { cat "$work/gone-fallback.log"; fail "fallback: no notice"; }
  [ -f "$(cat "$work/gone-fallback.root")/usr/share/doc/libmd0/copyright" ] ||
    fail "fallback: today's package is not unpacked"
  sed 's/^/  /' "$work/gone-fallback.log"
else
  cat "$work/gone-fallback.log"
  fail "fallback: today's libmd0 was not taken"
fi

# A version with an epoch, 1:14.0.6-12: apt-get download writes its colon
# as %3a in the .deb's file name, which names the cache's folder; pinned,
# and as today's package lists name it.
package=clang-14:$arch
read -r version file sha <<<"${pins[$package]:-}"
case $version in
  *:*) ;;
  *) fail "the pin of $package, $version, has no epoch" ;;
esac
want_file="clang-14_${version/:/%3a}_$arch.deb"
[ "$file" = "$want_file" ] || fail "the pin of $package names the file $file, not $want_file"
if fetched epoch exact "$version $file $sha"; then
  [ "$(cat "$work/epoch.root")" = "$work/epoch packages/${want_file%.deb}" ] &&
    [ -f "$work/epoch packages/$want_file" ] && [ -x "$work/epoch packages/${want_file%.deb}/usr/lib/llvm-14/bin/clang" ] ||
    fail "epoch: $(cat "$work/epoch.root") is not the unpacked $want_file"
  [ "$(package_of "$(cat "$work/epoch.root")")" = clang-14 ] || fail "epoch: the folder is not taken for clang-14's"
else
  cat "$work/epoch.log"
  fail "epoch: the pinned $package $version"
fi
if fetched epoch-today today "" epoch; then
  today_root=$(cat "$work/epoch-today.root")
  case ${today_root##*/} in
    clang-14_*%3a*_"$arch") echo "  an epoch in the version: $file pinned, ${today_root##*/} today" ;;
    *) fail "epoch, today's: the folder ${today_root##*/} has no %3a for the epoch" ;;
  esac
else
  cat "$work/epoch-today.log"
  fail "epoch: today's $package"
fi

finish packages
