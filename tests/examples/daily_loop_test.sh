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
# - Meson's compile commands name only zor-cc; with the .clangd fragment
#   that the tree's README writes, clangd checks its sources as cleanly.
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

# CMake's compile commands.
# commands_words DB: each compile command's words as the shell splits
# them, one line per command, tab-separated.
command_words() {
  python3 -c '
import json, shlex, sys
for entry in json.load(open(sys.argv[1])):
    print("\t".join(shlex.split(entry["command"])))' "$1"
}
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
  commands=0
  while IFS= read -r words; do
    commands=$((commands + 1))
    case $words in
      "$tree/bin/bin/zor-cc	$core	"*) ;;
      *) fail "CMake, $float-float: a compile command without the core's options after zor-cc: $words" ;;
    esac
  done < <(command_words "$build/compile_commands.json")
  [ $commands -ge 4 ] || fail "CMake, $float-float: only $commands compile commands"
  errors=0
  while IFS= read -r file; do
    "$clangd" --compile-commands-dir="$build" --check="$file" >"$build.clangd" 2>&1
    grep -q 'All checks completed, 0 errors$' "$build.clangd" ||
      { grep '^E\[' "$build.clangd"; fail "CMake, $float-float: clangd finds errors in $file"; errors=1; }
  done < <(sources "$build/compile_commands.json")
  echo "  CMake, $float-float: $commands compile commands with the core's options; clangd: $([ $errors = 0 ] && echo 0 errors)"
done

# Meson, with the fragment.
(cd "$copy/firmware-meson" && printf "[constants]\nzor = '%s'\n" "$tree" >zor.ini &&
  printf "[binaries]\nc = 'cc'\nar = 'ar'\n" >native.ini &&
  "$meson" setup build --native-file native.ini --cross-file zor.ini --cross-file "$tree/share/zor/meson-cross.ini") \
  >"$work/meson.log" 2>&1 || { cat "$work/meson.log"; stop daily_loop "meson setup"; }
db="$copy/firmware-meson/build/compile_commands.json"
grep -q -- '-march=mips32r2' "$db" && fail "Meson's compile commands carry the core's options themselves"
# The fragment in the folder above the sources (those of ../firmware too).
(cd "$copy" && { printf 'CompileFlags:\n  Add:\n'
  "$tree/bin/bin/zor-cc" -print-core-options | sed 's/["\\]/\\&/g; s/.*/    - "&"/'; } >.clangd)
checked=0
while IFS= read -r file; do
  "$clangd" --compile-commands-dir="$copy/firmware-meson/build" --check="$file" >"$work/meson.clangd" 2>&1
  grep -q 'All checks completed, 0 errors$' "$work/meson.clangd" ||
    { grep '^E\[' "$work/meson.clangd"; fail "Meson: clangd finds errors in $file"; }
  checked=$((checked + 1))
done < <(sources "$db")
[ $checked -ge 7 ] || fail "Meson: only $checked sources checked"
echo "  Meson: clangd checked $checked sources with the fragment"

finish daily_loop
