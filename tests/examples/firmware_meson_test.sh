#!/bin/sh
# The Meson example project built as a user builds it, with link-time
# optimisation and the cross file of the installation tree TREE (whose
# path may contain spaces), named by a first cross file of the user's; the
# image run on the microcontroller core. The first cross file and the
# build folder lie inside the example's folder, in a copy, which must keep
# nothing there that git would list.
#
# usage: firmware_meson_test.sh TREE SOURCE_DIR QEMU_MIPSEL MESON
set -u
tree=$1 src=$2 qemu=$3 meson=$4
. "$(dirname "$0")/../shell_checks.sh"
. "$(dirname "$0")/firmware_checks.sh"

copy="$work/copy"
copy_examples "$copy" firmware-meson
example="$copy/firmware-meson"
build="$example/build"
printf "[constants]\nzor = '%s'\n" "$tree" >"$example/zor.ini"
# Meson also sets up the build machine's own compiler and archiver; named
# here, it looks for no others.
printf "[binaries]\nc = 'cc'\nar = 'ar'\n" >"$work/native.ini"

if ! (cd "$example" && "$meson" setup build --native-file "$work/native.ini" --cross-file zor.ini \
        --cross-file "$tree/share/zor/meson-cross.ini" -Db_lto=true) >"$work/setup.log" 2>&1; then
  cat "$work/setup.log"
  stop firmware_meson "meson setup"
fi
"$meson" compile -C "$build" -v >"$work/build.log" 2>&1 || { cat "$work/build.log"; stop firmware_meson "meson compile"; }
! grep -i "warning:" "$work/build.log" || fail "the build warned"

# Meson found the tree's compiler, named with the core's options, and the
# tree's ld behind it.
grep -q "^C compiler for the host machine: '\?$tree/bin/bin/zor-cc'\? --target=mipsel-unknown-elf .* (clang 14\." \
    "$work/setup.log" &&
  grep -q "^C linker for the host machine: '\?$tree/bin/bin/zor-cc'\? --target=mipsel-unknown-elf .* ld.bfd " \
    "$work/setup.log" ||
  { cat "$work/setup.log"; fail "Meson did not find the tree's zor-cc and ld"; }
foreign=$(foreign_programs "$work/build.log" "$tree" "$build")
[ -z "$foreign" ] || fail "build commands run or name programs outside the tree: $foreign"

# Meson asks the archiver for its options (ar -h): D, deterministic
# archives, is one of them.
grep -qF "'$tree/bin/bin/zor-ar' csrD" "$work/build.log" ||
  { grep -F libfw.a "$work/build.log"; fail "libfw.a not made by the tree's zor-ar with D"; }
is_bitcode "$(find "$build" -name '*console.c.o')" || fail "console.c.o is not bitcode"
has_index "$build/libfw.a" || fail "zor-ar made libfw.a without a symbol index"
has_index_entries "$(find "$build" -name '*handlers.c.o')" ||
  fail "handlers.c.o has no compact exception-index entries"
grep -F -- "-o firmware.elf " "$work/build.log" | grep -qF "'$tree/bin/bin/zor-cc'" ||
  fail "firmware.elf not linked by the tree's zor-cc"
image_marks "$build/firmware.elf" M14Kc || fail "firmware.elf has the wrong marks for the core"
[ -s "$build/firmware.bin" ] || fail "no flat binary firmware.bin"
grep -qE "^[[:space:]]*([0-9a-f]+[[:space:]]+){5}firmware.elf\$" "$build/firmware.size" ||
  { cat "$build/firmware.size"; fail "firmware.size does not show the image's size"; }

# 15 results, and 4 of the search in the index that ld built.
run_image "$build/firmware.elf" M14Kc firmware 19

# The cross file names zor-cc with the core's options, which zor-cc adds
# itself: the same build with zor-cc named alone makes the same files, to
# the byte.
grep -q "^c = \[zor / 'bin/bin/zor-cc', '--target=mipsel-unknown-elf', " "$tree/share/zor/meson-cross.ini" ||
  fail "the cross file does not name zor-cc with the core's options"
sed "s|^c = \[\([^,]*\),.*|c = \1|" "$tree/share/zor/meson-cross.ini" >"$work/alone.ini"
built() {
  (cd "$1" && find . -type f \( -name '*.o' -o -name '*.a' -o -name '*.elf' -o -name '*.bin' \) | sort)
}
mv "$build" "$work/with core options"
if (cd "$example" && "$meson" setup build --native-file "$work/native.ini" --cross-file zor.ini \
      --cross-file "$work/alone.ini" -Db_lto=true && "$meson" compile -C build) >"$work/alone.log" 2>&1; then
  files=$(built "$build")
  [ "$(built "$work/with core options")" = "$files" ] && [ "$(printf '%s\n' "$files" | wc -l)" -ge 10 ] ||
    fail "the builds with and without the core's options made other files"
  for file in $files; do
    cmp -s "$build/$file" "$work/with core options/$file" || fail "$file differs with the core's options"
  done
else
  cat "$work/alone.log"
  fail "the build with zor-cc named alone"
fi

[ -z "$(untracked "$copy")" ] ||
  { untracked "$copy"; fail "the build inside the example's folder left files that git lists"; }

finish firmware_meson
