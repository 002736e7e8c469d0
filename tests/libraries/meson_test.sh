#!/bin/sh
# A library built with Meson for the core, as the README's Meson recipe
# for a C library says: a first cross file of the user's names the tree
# TREE (whose path has a space) and gives zor-cc the system root of the
# test's C library for compiles and links; the tree's cross and native
# files, with DEB_HOST_MULTIARCH set. Checked: Meson's checks of headers
# and functions answer from that C library, yes for what it has and no for
# what it lacks; the build machine's compilers never run; the firmware,
# linked with the library, passes on the emulated M14Kc.
#
# usage: meson_test.sh TREE QEMU_MIPSEL MESON
set -u
tree=$1 qemu=$2 meson=$3
. "$(dirname "$0")/../shell_checks.sh"
. "$(dirname "$0")/../examples/firmware_checks.sh"
. "$(dirname "$0")/library_checks.sh"
project="$(cd "$(dirname "$0")" && pwd)/meson"

root="$work/system root"
sysroot "$root" >"$work/sysroot.log" 2>&1 || { cat "$work/sysroot.log"; fail "the C library"; finish meson; exit; }

# The build machine's compilers, first on PATH, each noting that it ran.
machine="$work/build machine"
compiler_traps "$machine"

cat >"$work/zor.ini" <<INI
[constants]
zor = '$tree'
sysroot = '$root'

[built-in options]
c_args = ['--sysroot=' + sysroot]
c_link_args = ['--sysroot=' + sysroot]
INI
out="$work/build"
if PATH="$machine:$PATH" DEB_HOST_MULTIARCH=mipsel-unknown-elf "$meson" setup "$out" "$project" \
    --native-file "$tree/share/zor/meson-native.ini" --cross-file "$work/zor.ini" \
    --cross-file "$tree/share/zor/meson-cross.ini" -Db_lto=true >"$work/setup.log" 2>&1 &&
  PATH="$machine:$PATH" DEB_HOST_MULTIARCH=mipsel-unknown-elf "$meson" compile -C "$out" -v >"$work/build.log" 2>&1; then
  for answer in 'Has header "stdio.h" : YES' 'Checking for function "strtoull" : YES' \
      'Checking for function "nanosleep" : NO'; do
    grep -qF "$answer" "$work/setup.log" || { cat "$work/setup.log"; fail "Meson's checks: no '$answer'"; }
  done
  run_image "$out/firmware.elf" M14Kc meson 4
  echo "Meson's checks against the system root:"
  grep -E '^(Has header|Checking for function)' "$work/setup.log" | sed 's/^/  /'
else
  cat "$work/setup.log" "$work/build.log" 2>/dev/null
  fail "the Meson build"
fi
[ ! -f "$machine/ran" ] || { cat "$machine/ran"; fail "Meson ran the build machine's compilers"; }

finish meson
