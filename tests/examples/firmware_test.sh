#!/bin/sh
# The example firmware project built as a user builds it: this build
# installed as a packager installs it (with the target's tools and the
# plugin), the tree moved under a path with spaces, the example's Makefile
# run from outside its source folder; both images run on their emulated
# cores. The soft-float firmware is linked once more by ld.lld, which
# builds no compact exception index: it links and runs all the same, and
# says that there is no index to search. Then the counter-case: the same
# library made by the tree's own ar alone has no symbol index, and the
# firmware link fails for want of one.
#
# usage: firmware_test.sh CMAKE BUILD_DIR SOURCE_DIR QEMU_MIPSEL
set -u
cmake=$1 build=$2 src=$3 qemu=$4
. "$(dirname "$0")/../shell_checks.sh"

"$cmake" --install "$build" --prefix "$work/staged" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAILED: install"; exit 1; }
tree="$work/moved tree/zor"
mkdir -p "$work/moved tree"
mv "$work/staged" "$tree"
for part in bin/bin/zor-ar bin/bin/zor-ranlib ulmatra/bin/ld \
    bin/bin/zor/ulmatra/4.8.3/liblto_plugin.so ulmatra/lib/caretnames.o; do
  [ -e "$tree/$part" ] || {
    echo "FAILED: the installed tree has no $part; the build must be configured" \
      "with ZOR_PACKAGE_TOOLS_DIR and ZOR_PACKAGE_PLUGIN (as make check does)"
    exit 1
  }
done

example="$src/examples/firmware"
mkdir -p "$work/elsewhere"
# build OUT [make arguments...]: runs the example's Makefile from a
# directory of its own, with its output in OUT.
build() {
  dir=$1
  shift
  (cd "$work/elsewhere" &&
    make --no-print-directory -f "$example/Makefile" ZOR="$tree" O="$dir" "$@")
}

# has_index ARCHIVE: whether the archive starts with a symbol index.
has_index() {
  [ "$(head -c 24 "$1" | tail -c 16)" = "/               " ]
}

sources_before=$(cd "$example" && find . | sort)
out="$work/out"
if build "$out" >"$work/make.log" 2>"$work/make.err"; then
  # Any warning of the compiler or of either linker shows here.
  [ ! -s "$work/make.err" ] || { cat "$work/make.err"; fail "the build wrote to standard error"; }
else
  cat "$work/make.log" "$work/make.err"
  fail "make"
fi
[ "$(cd "$example" && find . | sort)" = "$sources_before" ] || fail "the build wrote into the source folder"

has_index "$out/libfw.a" || fail "zor-ar made libfw.a without a symbol index"
# The members came out of the library by its index.
for member in console libc libm softfloat; do
  grep -q "^$out/libfw.a($member.o)" "$out/firmware.map" || fail "libfw.a($member.o) not in firmware.elf"
done

# run IMAGE CPU NAME RESULTS: the image exits with 0 after RESULTS results,
# all of them right; its output is in IMAGE.out.
run() {
  "$qemu" -cpu "$2" "$1" >"$1.out" 2>&1
  rc=$?
  tally=$(tail -n 1 "$1.out")
  if [ $rc -ne 0 ] || [ "$tally" != "$3: $4 results, 0 wrong" ]; then
    cat "$1.out"
    fail "${1#$work/} on $2: exit $rc"
  fi
}
# 15 results, and 4 of the search in the index that ld built.
run "$out/firmware.elf" M14Kc firmware 19
run "$out/firmware-fpu.elf" 24Kf firmware-fpu 6
run "$out/firmware-fpu-lld.elf" 24Kf firmware-fpu 6

lld="$work/lld"
if build "$lld" LD=ld.lld "$lld/firmware.elf" >"$work/lld.log" 2>"$work/lld.err"; then
  [ ! -s "$work/lld.err" ] || { cat "$work/lld.err"; fail "the ld.lld build wrote to standard error"; }
  run "$lld/firmware.elf" M14Kc firmware 15
  grep -q '^      ld index none at __GNU_EH_FRAME_HDR: the linker built no compact index' \
    "$lld/firmware.elf.out" || fail "firmware.elf linked by ld.lld: no word of the missing index"
else
  cat "$work/lld.log" "$work/lld.err"
  fail "firmware.elf linked by ld.lld"
fi

# Make splits a command at the spaces in the tree's path: the names are
# quoted inside the values, as the Makefile's own are.
alone="$work/alone"
build "$alone" AR="\"$tree/ulmatra/bin/ar\"" RANLIB="\"$tree/ulmatra/bin/ranlib\"" \
  "$alone/firmware.elf" >"$work/alone.log" 2>"$work/alone.err" &&
  fail "firmware.elf linked from a library without a symbol index"
if [ ! -f "$alone/libfw.a" ] || has_index "$alone/libfw.a"; then
  fail "the tree's ar alone did not make libfw.a without an index"
fi
grep -q "libfw.a: error adding symbols: archive has no index; run ranlib to add one" "$work/alone.err" ||
  { cat "$work/alone.err"; fail "the link did not fail for want of an index"; }

finish firmware
