#!/bin/bash
# The firmware developer's loop beside the build, with the installation
# tree TREE (whose path may contain spaces) as the example projects use it:
#
# - make debug in the example: the debugging image under the emulator's
#   debugger stub and the tree's gdb connected to it, driven by a session
#   file through GDBFLAGS: a breakpoint in display.c stops with the
#   arguments shown, the backtrace reaches main.c's caller, and the
#   firmware runs on to its end with all its results right;
# - the compile commands that CMake exports carry the core's options as
#   zor-cc prints them, in its order, for either float ABI, and clangd
#   checks every source of the project with them without an error;
# - so do Meson's, from the tree's cross file (hard float from a cross
#   file of the user's), and clangd checks every source with them, and a
#   file that compiles only as the core's code, without an error.
#
# usage: daily_loop_test.sh TREE SOURCE_DIR QEMU_MIPSEL CMAKE MESON
set -u
tree=$1 src=$2 qemu=$3 cmake=$4 meson=$5
. "$(dirname "$0")/../shell_checks.sh"
. "$(dirname "$0")/firmware_checks.sh"
clangd="$tree/ulmatra/bin/clangd"
copy="$work/the examples"
copy_examples "$copy" firmware-cmake
cp -R "$src/examples/firmware-meson" "$copy/"

# make debug. A port that another program holds makes the stub fail; the
# session is then run again on another.
cat >"$work/session.gdb" <<'END'
set pagination off
break check_display
continue
backtrace
delete
continue
END
for tries in 1 2 3; do
  port=$((20000 + RANDOM % 20000))
  timeout 300 make --no-print-directory -C "$copy/firmware" ZOR="$tree" O="$work/debug" PORT=$port \
    GDBFLAGS="-batch -x '$work/session.gdb'" debug >"$work/debug.log" 2>&1 && break
done
sed -n '/^Breakpoint 1, /p; /^#[0-9]/p; /^firmware:/p; /^\[Inferior/p' "$work/debug.log" | cut -c1-150 | sed 's/^/  make debug: /'
for pattern in '^Breakpoint 1, check_display \(bytes=0x[0-9a-f]+ .*, size=39, expected=0x[0-9a-f]+ .*\) at src/display\.c:[0-9]+$' \
    '^#1  0x[0-9a-f]+ in check_display_table \(\) at src/main\.c:[0-9]+$' \
    '^firmware: 19 results, 0 wrong$' '^\[Inferior 1 \(process [0-9]+\) exited normally\]$'; do
  grep -qE "$pattern" "$work/debug.log" || { cat "$work/debug.log"; fail "make debug: no line matches $pattern"; }
done
readelf -S "$work/debug/firmware-debug.elf" | grep -q '\.debug_info' || fail "firmware-debug.elf has no debug information"

# sources DB: the C sources of the compile commands, one a line, absolute.
sources() {
  python3 -c '
import json, os, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith(".c"):
        print(os.path.join(entry["directory"], entry["file"]))' "$1"
}

# commands_words DB: each compile command's words as the shell splits
# them, one line per command, tab-separated.
command_words() {
  python3 -c '
import json, shlex, sys
for entry in json.load(open(sys.argv[1])):
    print("\t".join(shlex.split(entry["command"])))' "$1"
}
# check_commands NAME DB CORE FLOAT: each compile command of DB names
# zor-cc with the words CORE (tab-separated) right after it, and
# -mhard-float when FLOAT is hard, else not; sets commands to their number.
check_commands() {
  local words abi
  commands=0
  while IFS= read -r words; do
    commands=$((commands + 1))
    case $words in
      "$tree/bin/bin/zor-cc	$3	"*) ;;
      *) fail "$1: a compile command without the core's options after zor-cc: $words" ;;
    esac
    abi=soft
    case "	$words	" in *"	-mhard-float	"*) abi=hard ;; esac
    [ $abi = "$4" ] || fail "$1: a compile command for $abi-float code: $words"
  done < <(command_words "$2")
}
# check_sources NAME BUILD [FILE]: clangd checks every C source of BUILD's
# compile commands, and FILE, without an error; sets checked to their
# number and clean to 0 errors, or to nothing.
check_sources() {
  local file
  checked=0 clean="0 errors"
  while IFS= read -r file; do
    "$clangd" --compile-commands-dir="$2" --check="$file" >"$2.clangd" 2>&1
    grep -q 'All checks completed, 0 errors$' "$2.clangd" ||
      { grep '^E\[' "$2.clangd"; fail "$1: clangd finds errors in $file"; clean=; }
    checked=$((checked + 1))
  done < <(sources "$2/compile_commands.json"; [ $# -lt 3 ] || echo "$3")
}

# CMake's compile commands.
for float in soft hard; do
  build="$work/cmake-$float"
  options=()
  [ $float = soft ] || options=(-DZOR_HARD_FLOAT=ON)
  "$cmake" -G Ninja -S "$copy/firmware-cmake" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$tree/share/zor/toolchain.cmake" \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "${options[@]}" >"$build.log" 2>&1 ||
    { cat "$build.log"; fail "CMake, $float-float: configure"; continue; }
  float_option=()
  [ $float = soft ] || float_option=(-mhard-float)
  core=$("$tree/bin/bin/zor-cc" "${float_option[@]}" -print-core-options | paste -sd '\t')
  [ -n "$core" ] || fail "zor-cc -print-core-options printed nothing"
  check_commands "CMake, $float-float" "$build/compile_commands.json" "$core" $float
  [ $commands -ge 4 ] || fail "CMake, $float-float: only $commands compile commands"
  check_sources "CMake, $float-float" "$build"
  echo "  CMake, $float-float: $commands compile commands with the core's options; clangd: $clean"
done

# Meson's compile commands, from the tree's cross file, for soft-float code
# and for hard-float code (-mhard-float in c_args and c_link_args of a
# cross file of the user's, after the tree's, and -DHARD for the core's
# file). clangd checks every C source with them, and the core's file,
# which compiles only as the core's code, beside them: its command clangd
# takes from theirs.
cp "$src/tests/packaging/fixture/core_macros.c" "$copy/firmware/src/"
printf "[constants]\nzor = '%s'\n" "$tree" >"$work/zor.ini"
printf "[binaries]\nc = 'cc'\nar = 'ar'\n" >"$work/native.ini"
printf "[built-in options]\nc_args = ['-mhard-float', '-DHARD']\nc_link_args = ['-mhard-float']\n" >"$work/hard.ini"
core=$("$tree/bin/bin/zor-cc" -print-core-options | paste -sd '\t')
for float in soft hard; do
  build="$work/meson-$float"
  options=()
  [ $float = soft ] || options=(--cross-file "$work/hard.ini")
  "$meson" setup "$build" "$copy/firmware-meson" --native-file "$work/native.ini" --cross-file "$work/zor.ini" \
    --cross-file "$tree/share/zor/meson-cross.ini" "${options[@]}" >"$build.log" 2>&1 ||
    { cat "$build.log"; fail "Meson, $float-float: setup"; continue; }
  check_commands "Meson, $float-float" "$build/compile_commands.json" "$core" $float
  [ $commands -ge 7 ] || fail "Meson, $float-float: only $commands compile commands"
  check_sources "Meson, $float-float" "$build" "$copy/firmware/src/core_macros.c"
  echo "  Meson, $float-float: $commands compile commands with the core's options; clangd: $checked files, $clean"
done

finish daily_loop
