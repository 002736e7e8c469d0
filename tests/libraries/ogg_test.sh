#!/bin/sh
# libogg, Debian's source package, built both ways its users build it,
# for the core, static, with link-time optimisation, by the tree TREE
# (whose path has a space): ./configure and make with libtool, and CMake
# with the tree's toolchain file. Checked:
#   - configure's check of the command that parses nm output is "ok", and
#     libtool's symbol pipe lists the bitcode symbols through zor-nm, none
#     through the tree's plain nm;
#   - libogg's own self-test programs, which its make builds and links
#     (with the test's C library), pass on the emulated M14Kc;
#   - each libogg.a has an index of every global symbol its members
#     define; both builds give the same archive: the same members (by
#     their sources), the same index, and the same bitcode apart from the
#     source's name; a second CMake build gives the same bytes;
#   - firmware calling the library, linked with either archive, passes
#     its known-answer checks on M14Kc.
#
# usage: ogg_test.sh TREE SOURCES PACKAGE QEMU_MIPSEL CMAKE LLVM_DIS
#   SOURCES  the folder that fetch_sources.sh fetched PACKAGE into
#   PACKAGE  libogg's source package, NAME=VERSION
#   LLVM_DIS LLVM 14's llvm-dis, which shows bitcode as text
set -u
tree=$1 sources=$2 package=$3 qemu=$4 cmake=$5 llvm_dis=$6
. "$(dirname "$0")/../shell_checks.sh"
. "$(dirname "$0")/../examples/firmware_checks.sh"
. "$(dirname "$0")/library_checks.sh"

root="$build/sysroot"
sysroot "$root" >"$work/sysroot.log" 2>&1 || { cat "$work/sysroot.log"; fail "the C library"; finish ogg; exit; }

# ThinLTO, as CMake's interprocedural optimisation compiles, so that the
# two builds can be compared; libogg's configure puts -O2 -fsigned-char
# before the user's CFLAGS.
configure_options=--disable-shared
cflags="-flto=thin"
make_dirs="src include"

# cmake_build NAME: libogg's CMake build in $build/NAME from the source
# unpacked in $build/cmake-source, installed into $build/NAME-prefix.
# The project asks for CMake 2.8.12, so that interprocedural
# optimisation is ignored unless policy CMP0069 is set; the flags are
# those that libogg's configure chooses.
cmake_build() {
  "$cmake" -G Ninja -S "$build/cmake-source" -B "$build/$1" \
    -DCMAKE_TOOLCHAIN_FILE="$tree/share/zor/toolchain.cmake" -DCMAKE_SYSROOT="$root" \
    -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON -DCMAKE_POLICY_DEFAULT_CMP0069=NEW \
    -DCMAKE_C_FLAGS="-O2 -fsigned-char" -DBUILD_TESTING=OFF -DINSTALL_DOCS=OFF \
    -DCMAKE_INSTALL_PREFIX="$build/$1-prefix" >"$work/$1.log" 2>"$work/$1.err" ||
    { cat "$work/$1.log" "$work/$1.err"; fail "$1: cmake"; return 1; }
  [ ! -s "$work/$1.err" ] || { cat "$work/$1.err"; fail "$1: cmake wrote to standard error"; }
  "$cmake" --build "$build/$1" -v >"$work/$1.build.log" 2>&1 &&
    "$cmake" --install "$build/$1" >>"$work/$1.build.log" 2>&1 ||
    { cat "$work/$1.build.log"; fail "$1: build"; return 1; }
}

# check_firmware NAME PREFIX: the firmware, linked with the libogg
# installed in PREFIX, passes on M14Kc.
check_firmware() {
  if link_firmware "$1" "$root" "$build/$1.elf" "$firmware/ogg_main.c" -I"$2/include" \
      -L"$2/lib" -logg; then
    run_image "$build/$1.elf" M14Kc libogg 8
    echo "firmware with the libogg.a of $1:"
    cat "$build/$1.elf.out"
  fi
}

unpack "$package" "$build/cmake-source"
build_library autotools &
cmake_build cmake &
wait

autotools="$build/autotools-prefix/lib/libogg.a"
if built autotools; then
  grep -qx 'checking command to parse zor-nm output from zor-cc object... ok' \
    "$work/autotools.configure.log" || fail "configure's check of the nm command is not ok"
  check_symbol_pipe libogg "$build/autotools/libtool" "$build/autotools/src/framing.o" \
    ogg_stream_init ogg_page_checksum_set
  check_index autotools "$autotools"
  for program in test_bitwise test_framing; do
    "$qemu" -cpu M14Kc "$build/autotools/src/$program" >"$work/$program.out" 2>&1 ||
      { cat "$work/$program.out"; fail "libogg's $program on M14Kc: exit $?"; }
    echo "libogg's $program on M14Kc: $(grep -c 'ok\.' "$work/$program.out") cases ok"
  done
  check_firmware autotools "$build/autotools-prefix"
fi

cmake_library="$build/cmake-prefix/lib/libogg.a"
if [ -f "$cmake_library" ]; then
  commands=$(grep -F "$tree/bin/bin/zor-ar\" " "$work/cmake.build.log")
  case $commands in
    *"zor-ar\" cr libogg.a "*"zor-ranlib\" libogg.a"*) ;;
    *) echo "$commands"; fail "cmake: libogg.a not made by the tree's zor-ar and zor-ranlib" ;;
  esac
  check_index cmake "$cmake_library"
  check_firmware cmake "$build/cmake-prefix"

  if cmake_build cmake-again; then
    cmp "$cmake_library" "$build/cmake-again-prefix/lib/libogg.a" || fail "a second CMake build made another libogg.a"
  fi
fi

# The same archive from both: members, index and bitcode.
if [ -f "$autotools" ] && [ -f "$cmake_library" ]; then
  # CMake names an object after its source with .c.obj, libtool with .o.
  sed 's/\.c\.obj$/.o/' "$work/cmake.index" | sort >"$work/cmake.index.o"
  cmp -s "$work/autotools.index" "$work/cmake.index.o" ||
    { diff "$work/autotools.index" "$work/cmake.index.o"; fail "the two builds' indexes differ"; }
  mkdir "$work/autotools.members" "$work/cmake.members"
  (cd "$work/autotools.members" && zor-ar x "$autotools") && (cd "$work/cmake.members" && zor-ar x "$cmake_library") ||
    fail "extracting the members"
  for member in "$work/autotools.members"/*.o; do
    name=${member##*/}
    other="$work/cmake.members/${name%.o}.c.obj"
    [ -f "$other" ] || { fail "the CMake build has no member for $name"; continue; }
    # The module's name, its source's name and the summary that hashes
    # them are all that may differ.
    for m in "$member" "$other"; do
      "$llvm_dis" "$m" -o - | grep -v -e '^; ModuleID = ' -e '^source_filename = ' -e '^\^' >"$m.ll"
    done
    cmp -s "$member.ll" "$other.ll" || { diff "$member.ll" "$other.ll" | head -n 20; fail "$name: the builds' bitcode differs"; }
  done
  [ "$(ls "$work/cmake.members" | grep -c '\.obj$')" -eq "$(ls "$work/autotools.members" | grep -c '\.o$')" ] ||
    fail "the builds have different members"
  echo "libogg.a: $(ls "$work/cmake.members" | grep -c '\.obj$') members; $(wc -l <"$work/cmake.index")" \
    "index entries, the same from configure and from CMake"
fi

finish ogg
