#!/bin/sh
# The CMake example project built as a user builds it, with the toolchain
# file of the installation tree TREE (whose path may contain spaces), once
# per case of the table below, and each image run on its emulated core.
# The builds take their folders outside the sources, but for the one with
# the Makefiles generator, which builds inside the example's folder in a
# copy and must leave nothing there that git would list.
#
# usage: firmware_cmake_test.sh TREE SOURCE_DIR QEMU_MIPSEL CMAKE
set -u
tree=$1 src=$2 qemu=$3 cmake=$4
. "$(dirname "$0")/../shell_checks.sh"
. "$(dirname "$0")/firmware_checks.sh"

toolchain="$tree/share/zor/toolchain.cmake"
cc="\"$tree/bin/bin/zor-cc\""
ar="\"$tree/bin/bin/zor-ar\""
ranlib="\"$tree/bin/bin/zor-ranlib\""

# build_case NAME SOURCE GENERATOR OBJECTS ARCHIVE IMAGE CPU RESULTS [cmake options...]:
# configures and builds the example in SOURCE with GENERATOR in
# $work/NAME (SOURCE/build when SOURCE is a copy), and checks that
#   - configuring writes nothing to standard error, building no warning;
#   - the cache holds the tree's tools;
#   - no build command runs or names a program outside the tree (with
#     Ninja, whose log shows every command);
#   - the objects are OBJECTS (bitcode or elf); for the microcontroller
#     core, handlers.c's is the GNU assembler's, with compact
#     exception-index entries;
#   - the archive command is the tree's zor-ar followed by ARCHIVE (a
#     shell pattern), the library then indexed by the tree's zor-ranlib,
#     and has a symbol index by which the link took the board's members;
#   - the compile and link commands are the tree's zor-cc's;
#   - the image is an executable for the float ABI of CPU, without PIC,
#     with its flat binary beside it and its size shown;
#   - IMAGE runs on CPU and reports RESULTS results, all of them right
#     (those of the microcontroller core's firmware include the search in
#     the index that ld built for the handlers).
build_case() {
  name=$1 source=$2 generator=$3 objects=$4 archive=$5 image=$6 cpu=$7 results=$8
  shift 8
  if [ "$source" = "$src/examples/firmware-cmake" ]; then dir="$work/$name"; else dir="$source/build"; fi
  log="$work/$name.log"
  if ! "$cmake" -G "$generator" -S "$source" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" "$@" \
      >"$log" 2>"$work/$name.err"; then
    cat "$log" "$work/$name.err"
    fail "$name: configure"
    return
  fi
  [ ! -s "$work/$name.err" ] || { cat "$work/$name.err"; fail "$name: configuring wrote to standard error"; }
  "$cmake" --build "$dir" -v >"$log" 2>&1 || { cat "$log"; fail "$name: build"; return; }
  ! grep -i "warning:" "$log" || fail "$name: the build warned"

  for entry in AR:bin/bin/zor-ar RANLIB:bin/bin/zor-ranlib NM:bin/bin/zor-nm \
      C_COMPILER_AR:bin/bin/zor-ar C_COMPILER_RANLIB:bin/bin/zor-ranlib LINKER:ulmatra/bin/ld \
      OBJCOPY:ulmatra/bin/objcopy OBJDUMP:ulmatra/bin/objdump READELF:ulmatra/bin/readelf \
      STRIP:bin/bin/zor-strip ADDR2LINE:ulmatra/bin/addr2line; do
    grep -qxF "CMAKE_${entry%%:*}:FILEPATH=$tree/${entry#*:}" "$dir/CMakeCache.txt" ||
      fail "$name: CMAKE_${entry%%:*} is not the tree's ${entry#*:}"
  done
  if [ "$generator" = Ninja ]; then
    foreign=$(foreign_programs "$log" "$tree" "$dir")
    [ -z "$foreign" ] || fail "$name: build commands run or name programs outside the tree: $foreign"
  fi

  object=$(find "$dir" -name console.c.obj)
  if [ "$objects" = bitcode ]; then
    is_bitcode "$object" || fail "$name: console.c.obj is not bitcode"
  else
    ! is_bitcode "$object" || fail "$name: console.c.obj is bitcode"
  fi
  if [ "$image" = firmware.elf ]; then
    has_index_entries "$(find "$dir" -name handlers.c.obj)" ||
      fail "$name: handlers.c.obj has no compact exception-index entries"
  fi

  commands=$(grep -F "$ar " "$log")
  case $commands in
    *"$ar "$archive*) ;;
    *) echo "$commands"; fail "$name: no archive command $ar $archive" ;;
  esac
  library=${archive#* }
  library=${library%% *}
  grep -qF "$ranlib $library" "$log" || fail "$name: $library not indexed by the tree's zor-ranlib"
  has_index "$dir/$library" || fail "$name: $library has no symbol index"
  grep -q "^$library(console.c.obj)" "$dir/${image%.elf}.map" ||
    fail "$name: console.c.obj not taken from $library"
  grep -qF "$cc " "$log" || fail "$name: not compiled by the tree's zor-cc"
  grep -F -- "$cc " "$log" | grep -qF -- "-o $image " || fail "$name: not linked by the tree's zor-cc"
  image_marks "$dir/$image" "$cpu" || fail "$name: $image has the wrong marks for $cpu"
  [ -s "$dir/${image%.elf}.bin" ] || fail "$name: no flat binary ${image%.elf}.bin"
  grep -qE "^[[:space:]]*([0-9a-f]+[[:space:]]+){5}.*/$image\$" "$log" || fail "$name: the image's size not shown"

  run_image "$dir/$image" "$cpu" "${image%.elf}" "$results"
}

sources_before=$(cd "$src/examples" && find . | sort)
copy="$work/copy"
copy_examples "$copy" firmware-cmake

ipo=-DCMAKE_INTERPROCEDURAL_OPTIMIZATION
example="$src/examples/firmware-cmake"
build_case ninja "$example" Ninja bitcode 'cr libfw.a *CMakeFiles/*' firmware.elf M14Kc 19 $ipo=ON
# CMake marks the variable unused, though the generator reads it.
build_case response-file "$example" Ninja bitcode 'cr libfw.a *@CMakeFiles/fw.rsp*' firmware.elf M14Kc 19 \
  $ipo=ON -DCMAKE_NINJA_FORCE_RESPONSE_FILE=ON --no-warn-unused-cli
build_case makefiles "$copy/firmware-cmake" "Unix Makefiles" bitcode 'cr libfw.a *CMakeFiles/*' \
  firmware.elf M14Kc 19 $ipo=ON
build_case hard-float "$example" Ninja bitcode 'cr libfw-fpu.a *CMakeFiles/*' firmware-fpu.elf 24Kf 6 \
  $ipo=ON -DZOR_HARD_FLOAT=ON
build_case without-ipo "$example" Ninja elf 'qc libfw.a *CMakeFiles/*' firmware.elf M14Kc 19 $ipo=OFF
# A user's flags add to the core's options and drop none of them, of
# either float ABI.
build_case user-flags "$example" Ninja bitcode 'cr libfw.a *CMakeFiles/*' firmware.elf M14Kc 19 \
  $ipo=ON "-DCMAKE_C_FLAGS=-g -DUSER_FLAGS" "-DCMAKE_EXE_LINKER_FLAGS=-Wl,--gc-sections"
build_case user-flags-hard-float "$example" Ninja bitcode 'cr libfw-fpu.a *CMakeFiles/*' firmware-fpu.elf \
  24Kf 6 $ipo=ON -DZOR_HARD_FLOAT=ON "-DCMAKE_C_FLAGS=-g" "-DCMAKE_EXE_LINKER_FLAGS=-Wl,--gc-sections"

[ "$(cd "$src/examples" && find . | sort)" = "$sources_before" ] || fail "a build wrote into the source folder"
[ -z "$(untracked "$copy")" ] ||
  { untracked "$copy"; fail "the build inside the example's folder left files that git lists"; }

finish firmware_cmake
