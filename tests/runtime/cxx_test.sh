#!/bin/sh
# C++ firmware (cxx_firmware.cc) built by the tree's zor-c++ with
# -fno-exceptions -fno-rtti, with and without -flto, linked by ld and by
# ld.lld, and run on the microcontroller core (M14Kc); built by CMake with
# project(NAME C CXX) and by Meson with project(NAME, 'c', 'cpp') through
# the tree's toolchain and cross files, it runs the same. A throw fails to
# link, naming what a C++ library would have given.
#
# usage: cxx_test.sh TREE QEMU_MIPSEL CMAKE MESON
set -u
tree=$1 qemu=$2 cmake=$3 meson=$4
. "$(dirname "$0")/../shell_checks.sh"
here=$(cd "$(dirname "$0")" && pwd)
out="$work/c++ firmware"
mkdir -p "$out"
cat >"$out/expected" <<'END'
constructed: 1000003
quotient: 347557429739520000
rectangle area x1000: 10000
circle area x1000: 3141
folded: 6090
END

# runs NAME IMAGE: the image prints the expected lines on the core.
runs() {
  if "$qemu" -cpu M14Kc "$2" >"$out/got" 2>&1 && cmp -s "$out/expected" "$out/got"; then
    echo "  $1: runs on M14Kc"
  else
    cat "$out/got"
    fail "$1: the firmware's run"
  fi
}

for lto in "" -flto; do
  for linker in "" -fuse-ld=lld; do
    name="zor-c++ -O2${lto:+ $lto}${linker:+ $linker}"
    if "$tree/bin/bin/zor-c++" -O2 -Wall -Wextra -Werror -fno-exceptions -fno-rtti $lto $linker \
        -o "$out/fw.elf" "$here/cxx_firmware.cc"; then
      runs "$name" "$out/fw.elf"
    else
      fail "$name: the build"
    fi
  done
done

# CMake and Meson projects with C++ sources, written as a user writes them.
project="$work/a project"
mkdir -p "$project"
cp "$here/cxx_firmware.cc" "$project/"
cat >"$project/CMakeLists.txt" <<'END'
cmake_minimum_required(VERSION 3.16)
project(firmware C CXX)
add_compile_options(-O2 -fno-exceptions -fno-rtti)
add_executable(fw.elf cxx_firmware.cc)
END
if "$cmake" -S "$project" -B "$work/cmake build" -DCMAKE_TOOLCHAIN_FILE="$tree/share/zor/toolchain.cmake" \
    -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON >"$out/cmake.log" 2>&1 &&
    "$cmake" --build "$work/cmake build" >>"$out/cmake.log" 2>&1; then
  runs "CMake" "$work/cmake build/fw.elf"
else
  cat "$out/cmake.log"
  fail "CMake: the build"
fi
cat >"$project/meson.build" <<'END'
project('firmware', 'c', 'cpp', default_options: ['cpp_std=c++17'])
executable('fw.elf', 'cxx_firmware.cc', cpp_args: ['-O2', '-fno-exceptions', '-fno-rtti'])
END
printf "[constants]\nzor = '%s'\n" "$tree" >"$work/zor.ini"
if "$meson" setup "$work/meson build" "$project" --cross-file "$work/zor.ini" \
    --cross-file "$tree/share/zor/meson-cross.ini" -Db_lto=true >"$out/meson.log" 2>&1 &&
    "$meson" compile -C "$work/meson build" >>"$out/meson.log" 2>&1; then
  runs "Meson" "$work/meson build/fw.elf"
else
  cat "$out/meson.log"
  fail "Meson: the build"
fi

for linker in "" -fuse-ld=lld; do
  if "$tree/bin/bin/zor-c++" -O2 ${linker} -o "$out/throws.elf" "$here/throws.cc" 2>"$out/throws.err"; then
    fail "a throw${linker:+ ($linker)} linked"
  else
    for symbol in __cxa_allocate_exception __cxa_throw "typeinfo for int"; do
      grep -q "$symbol" "$out/throws.err" || { cat "$out/throws.err"; fail "a throw: the link does not name $symbol"; }
    done
  fi
done
finish cxx
