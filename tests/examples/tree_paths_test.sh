#!/bin/sh
# The tree's CMake toolchain file and Meson cross file from tree paths with
# the characters that build files and shells treat specially: the example
# builds and runs where the character can be carried, and CMake refuses
# the path by the character where it cannot. The tree is reached through
# a link at each such path, which is what the build files name.
#
# usage: tree_paths_test.sh TREE SOURCE_DIR QEMU_MIPSEL CMAKE MESON
set -u
tree=$1 src=$2 qemu=$3 cmake=$4 meson=$5
. "$(dirname "$0")/../shell_checks.sh"

# at NAME: the tree, reached at $work/NAME/zor; prints that path.
at() {
  mkdir -p "$work/$1"
  ln -sfn "$tree" "$work/$1/zor"
  printf '%s' "$work/$1/zor"
}

# cmake_case NAME GENERATOR REFUSAL: the CMake example with the tree at
# $work/NAME: built and run, or, with a REFUSAL, refused with it.
cmake_case() {
  name=$1 generator=$2 refusal=$3
  path=$(at "$name")
  build="$work/cmake-$(printf '%s%s' "$name" "$generator" | tr -c 'a-zA-Z0-9' _)"
  if "$cmake" -G "$generator" -S "$src/examples/firmware-cmake" -B "$build" \
      -DCMAKE_TOOLCHAIN_FILE="$path/share/zor/toolchain.cmake" >"$build.log" 2>&1 &&
      "$cmake" --build "$build" -v >>"$build.log" 2>&1; then
    [ -z "$refusal" ] || { fail "$generator, tree at $name: not refused"; return; }
    grep -qxF "CMAKE_AR:FILEPATH=$path/bin/bin/zor-ar" "$build/CMakeCache.txt" ||
      fail "$generator, tree at $name: the build names the tree otherwise"
    "$qemu" -cpu M14Kc "$build/firmware.elf" | tail -n 1 | grep -q ', 0 wrong$' ||
      fail "$generator, tree at $name: the firmware"
  elif [ -z "$refusal" ]; then
    cat "$build.log"
    fail "$generator, tree at $name"
  else
    tr -s ' \n' '  ' <"$build.log" | grep -qF "$refusal" ||
      { cat "$build.log"; fail "$generator, tree at $name: not refused with \"$refusal\""; }
  fi
}

cmake_case 'a,comma' Ninja ""
cmake_case 'a$HOME' "Unix Makefiles" ""
cmake_case 'a`true`tick' "Unix Makefiles" ""
cmake_case 'a$HOME' Ninja "The zor tree's path holds a '\$', which CMake's Ninja generator cannot carry"
cmake_case 'a`true`tick' Ninja "The zor tree's path holds a '\`', which CMake's Ninja generator cannot carry"
cmake_case 'a"quote' Ninja "The zor tree's path holds a '\"', which CMake cannot carry"
cmake_case 'a;semicolon' "Unix Makefiles" "The zor tree's path holds a ';', which CMake cannot carry"

# Meson: the characters it carries in a machine file's string, with the
# tree named by the user's first cross file.
printf "[binaries]\nc = 'cc'\nar = 'ar'\n" >"$work/native.ini"
for name in 'a,comma' 'a"quote' 'a`true`tick' 'a;semicolon'; do
  path=$(at "$name")
  build="$work/meson-$(printf '%s' "$name" | tr -c 'a-zA-Z0-9' _)"
  printf "[constants]\nzor = '%s'\n" "$path" >"$build.ini"
  if "$meson" setup "$build" "$src/examples/firmware-meson" --native-file "$work/native.ini" \
      --cross-file "$build.ini" --cross-file "$path/share/zor/meson-cross.ini" -Db_lto=true \
      >"$build.log" 2>&1 && "$meson" compile -C "$build" >>"$build.log" 2>&1; then
    "$qemu" -cpu M14Kc "$build/firmware.elf" | tail -n 1 | grep -q ', 0 wrong$' ||
      fail "Meson, tree at $name: the firmware"
  else
    cat "$build.log"
    fail "Meson, tree at $name"
  fi
done

finish tree_paths
