#!/bin/bash
# The debugger and the editor's language server of one host's tree, used
# as a firmware developer uses them on that host: from the tarball that
# make dist packed, unpacked under a path with a space, run with nothing of
# this machine but the host's C library (the emulated cores are this
# machine's).
#
# gdb: its Python is the tree's, whatever PYTHONHOME and PYTHONPATH say,
# with the standard library that scripts use; gdb -tui finds the tree's
# terminal descriptions. It debugs -g -O0 images on the emulated cores
# through the emulator's debugger stub: on the microcontroller core a
# breakpoint stops with the arguments, a local and a global print,
# the backtrace reaches the caller, finish shows the value returned, the
# code at $pc disassembles, and the next stop comes; on the core with an
# FPU the same with doubles; in microMIPS code, where the stub stops at no
# breakpoint, the program's own stops (SIGTRAP) with backtrace, printing,
# disassembly and the next stop.
#
# clangd: with the core's options as zor-cc prints them, in a .clangd
# fragment written by the command that the tree's README gives, it finds
# no error in the example's sources, nor in a file that compiles only as
# code for the core (soft-float, and hard-float with -mhard-float), and
# reports a real type error.
#
# usage: daily_tools_test.sh SRC DIST_DIR HOST QEMU_MIPSEL
set -u
src=$1 dist=$2 host=$3 qemu=$4
. "$(dirname "$0")/../shell_checks.sh"
. "$(dirname "$0")/tree_checks.sh"

[ -f "$dist/$(tree_name "$host").tar.gz" ] || missing_part "no $dist/$(tree_name "$host").tar.gz: make dist packs it"
command -v script >/dev/null || missing_part "no script (util-linux) to give gdb -tui a terminal"
tree=$(unpack "$dist/$(tree_name "$host").tar.gz" "$work/unpacked here") || { finish "$host tools"; exit 1; }
libc_root=$(package_root "$(host_field "$host" arch)" "$(host_lines libc "$host")")
share_network=1
host_runner "$host" "$tree" "$work"
cd "$work" || exit 1
# The fixtures, where the sandbox sees them.
fixture="$work/fixture"
cp -R "$src/tests/packaging/fixture" "$fixture"
gdb="$tree/bin/bin/mipsel-unknown-elf-gdb"

# with SETTINGS COMMAND...: sets `command_line` to COMMAND as the host
# runs it, with the environment variables SETTINGS (NAME=VALUE,
# blank-separated) set; the sandbox also has a /dev with terminals.
with() {
  local settings=$1 setting
  shift
  if [ "$(host_field "$host" runner)" = - ]; then
    command_line=(bwrap "${sandbox_args[@]}" --dev /dev)
    for setting in $settings; do command_line+=(--setenv "${setting%%=*}" "${setting#*=}"); done
    command_line+=(--chdir "$PWD" "$@")
  else
    command_line=(env -i QEMU_LD_PREFIX="$libc_root" $settings "$@")
  fi
}

# Python: the tree's, also with a user's PYTHONHOME and PYTHONPATH that
# lead elsewhere; the modules that gdb's and users' scripts import.
mkdir -p "$work/elsewhere"
echo 'raise SystemExit("the user'"'"'s PYTHONPATH was read")' >"$work/elsewhere/json.py"
with "PYTHONHOME=$work/elsewhere PYTHONPATH=$work/elsewhere HOME=$work" "$gdb" -batch -nx \
  -ex 'python print(6*7)' -ex 'python import sys; print(sys.prefix)' \
  -ex 'python import json, ctypes, decimal, dataclasses, enum, struct, hashlib, re, textwrap, datetime, zlib, pickle, collections, itertools, functools, shlex, lzma, bz2, uuid; print("modules:", json.dumps([1, 2]))' \
  -ex 'python import gdb.printing, gdb.types; print("gdb modules")'
"${command_line[@]}" >"$work/python.out" 2>&1
sed 's/^/  python: /' "$work/python.out"
grep -qx 42 "$work/python.out" || fail "python print(6*7) did not print 42"
grep -qxF "$tree/ulmatra" "$work/python.out" || fail "sys.prefix is not the tree's ulmatra"
grep -qxF 'modules: [1, 2]' "$work/python.out" || fail "the standard library's modules"
grep -qx 'gdb modules' "$work/python.out" || fail "gdb's own Python modules"
! grep -q 'PYTHONPATH was read\|Traceback\|Error' "$work/python.out" || fail "Python's errors"

# gdb -tui on a terminal: the tree's description of xterm-256color, and a
# plain refusal for a terminal that nothing describes.
tui() {
  with "TERM=$1 HOME=$work" "$gdb" -nx -ex 'tui enable' -ex 'tui disable' -ex 'echo tui-done\n' -ex quit
  printf '%q ' "${command_line[@]}" >"$work/tui.sh"
  timeout 60 script -qec "bash '$work/tui.sh'" /dev/null </dev/null 2>&1 | tr -d '\r'
}
tui xterm-256color >"$work/tui.out"
grep -aqF '[ No Source Available ]' "$work/tui.out" && grep -aq 'tui-done' "$work/tui.out" ||
  { cat -v "$work/tui.out" | tail -n 5; fail "gdb -tui on xterm-256color"; }
tui nosuch-terminal >"$work/tui-none.out"
grep -aqF 'Cannot enable the TUI: error opening terminal [TERM=nosuch-terminal]' "$work/tui-none.out" ||
  { cat -v "$work/tui-none.out" | tail -n 5; fail "gdb -tui on an unknown terminal"; }
echo "  gdb -tui: the tree's xterm-256color; unknown terminals refused"

# session NAME CPU SCRIPT COMPILE-OPTIONS...: the fixture compiled -g -O0
# by the tree's zor-cc, run under the emulator with its debugger stub, and
# the tree's gdb through SCRIPT (PORT standing for the stub's port); the
# session's output in $work/NAME.out.
listening() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v port=":$hex" '$2 ~ port "$" && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp
}
session() {
  local name=$1 cpu=$2 script=$3 port tries qemu_pid
  shift 3
  (cd "$work" && run_in_host "$tree/bin/bin/zor-cc" -g -O0 -ffreestanding "$@" -o "$work/$name.elf" \
    "$fixture/debugged.c") || { fail "$name: zor-cc -g -O0"; return 1; }
  for tries in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 20000))
    listening "$port" && continue
    "$qemu" -cpu "$cpu" -g "$port" "$work/$name.elf" >"$work/$name.qemu" 2>&1 &
    qemu_pid=$!
    for _ in $(seq 100); do
      listening "$port" && break
      kill -0 "$qemu_pid" 2>/dev/null || break
      sleep 0.05
    done
    listening "$port" && break
    wait "$qemu_pid"
    qemu_pid=
  done
  [ -n "$qemu_pid" ] || { cat "$work/$name.qemu"; fail "$name: the emulator's stub listens on no port"; return 1; }
  sed "s/PORT/$port/" "$script" >"$work/$name.gdb"
  with "HOME=$work" "$gdb" -batch -nx -x "$work/$name.gdb" "$work/$name.elf"
  (cd "$work" && timeout 120 "${command_line[@]}") >"$work/$name.out" 2>&1
  kill "$qemu_pid" 2>/dev/null
  wait "$qemu_pid" 2>/dev/null
  sed "s|$work|\$work|g; s/^/  $name: /" "$work/$name.out"
}
# expect NAME PATTERN...: each extended regular expression matches a line
# of the session's output.
expect() {
  local name=$1 pattern
  shift
  for pattern in "$@"; do
    grep -qE -- "$pattern" "$work/$name.out" || fail "$name: no line matches: $pattern"
  done
}

cat >"$work/m14kc.script" <<'END'
set pagination off
target remote 127.0.0.1:PORT
break scale
continue
next
print product
print calls
backtrace
finish
disassemble $pc,+8
continue
delete
continue
END
session m14kc M14Kc "$work/m14kc.script"
expect m14kc '^Breakpoint 1, scale \(value=1, factor=7\) at .*debugged\.c:[0-9]+$' '^\$1 = 7$' '^\$2 = 0$' \
  '^#0  scale \(value=1, factor=7\) at ' '^#1  0x[0-9a-f]+ in _start \(\) at .*debugged\.c:[0-9]+$' \
  '^Value returned is \$3 = 8$' '^=> 0x[0-9a-f]*[048c] <_start\+[0-9]+>:'$'\t''[a-z]' \
  '^Breakpoint 1, scale \(value=2, factor=7\) at ' '^\[Inferior 1 \(process [0-9]+\) exited with code 055\]$'

cat >"$work/24kf.script" <<'END'
set pagination off
target remote 127.0.0.1:PORT
break halve
continue
next
print half
print x
print calls
backtrace
finish
disassemble $pc,+8
continue
END
session 24kf 24Kf "$work/24kf.script" -mhard-float
expect 24kf '^Breakpoint 1, halve \(x=5\) at .*debugged\.c:[0-9]+$' '^\$1 = 2\.5$' '^\$2 = 5$' '^\$3 = 3$' \
  '^#1  0x[0-9a-f]+ in _start \(\) at ' '^Value returned is \$4 = 2\.5$' \
  $'\ttrunc\\.w\\.d\t' '^\[Inferior 1 \(process [0-9]+\) exited with code 057\]$'

cat >"$work/micromips.script" <<'END'
set pagination off
target remote 127.0.0.1:PORT
continue
backtrace
up
print value
print calls
disassemble $pc,+6
continue
up
print value
END
session micromips M14Kc "$work/micromips.script" -mmicromips -DSTOP_BY_SIGNAL
expect micromips '^Program received signal SIGTRAP, Trace/breakpoint trap\.$' \
  '^#1  0x[0-9a-f]+ in scale \(value=1, factor=7\) at ' '^#2  0x[0-9a-f]+ in _start \(\) at ' \
  '^\$1 = 1$' '^\$2 = 0$' '^=> 0x[0-9a-f]*[13579bdf] <scale\+[0-9]+>:' '^\$3 = 2$'

# clangd. The command of the tree's README writes the fragment; the
# example's sources and the fixtures are checked as the editor does.
fragment() {
  { printf 'CompileFlags:\n  Add:\n'
    run_in_host "$tree/bin/bin/zor-cc" "$@" -print-core-options | sed 's/["\\]/\\&/g; s/.*/    - "&"/'; }
}
check() {
  local name=$1 file=$2 log="$work/clangd-${1//\//-}.log"
  (cd "$(dirname "$file")" && run_in_host "$tree/ulmatra/bin/clangd" --check="$file") >"$log" 2>&1
  sed -n 's/^[IE]\[[0-9:.]*\] //; /^All checks completed/p; /^\[[a-z_]*\] /p' "$log" | sed "s|^|  clangd $name: |"
}
cp -R "$src/examples/firmware" "$work/project"
# A project without a compilation database: the fragment with the
# project's own flags after the core's, as the Makefile compiles.
{ fragment; printf '    - "%s"\n' -std=c11 -ffreestanding "-I$work/project/include"; } >"$work/project/.clangd"
for file in src/main.c src/display.c src/tasks.c src/handlers.c board/console.c board/libc.c board/libm.c; do
  check "$file" "$work/project/$file"
  grep -q '^I\[.*\] All checks completed, 0 errors$' "$work/clangd-${file//\//-}.log" ||
    fail "clangd finds errors in $file"
done
mkdir -p "$work/soft" "$work/hard"
fragment >"$work/soft/.clangd"
fragment -mhard-float >"$work/hard/.clangd"
printf '    - "-DHARD"\n' >>"$work/hard/.clangd"
cp "$fixture/core_macros.c" "$fixture/type_error.c" "$work/soft/"
cp "$fixture/core_macros.c" "$work/hard/"
check soft-core "$work/soft/core_macros.c"
grep -q 'All checks completed, 0 errors$' "$work/clangd-soft-core.log" || fail "clangd: the core's macros, soft-float"
check hard-core "$work/hard/core_macros.c"
grep -q 'All checks completed, 0 errors$' "$work/clangd-hard-core.log" || fail "clangd: the core's macros, hard-float"
check type-error "$work/soft/type_error.c"
grep -qF "initializing 'struct point' with an expression of incompatible type 'struct point *'" \
  "$work/clangd-type-error.log" &&
  grep -q 'All checks completed, 1 errors$' "$work/clangd-type-error.log" || fail "clangd: the type error"
# Without the fragment, the same file is parsed for another machine.
rm "$work/soft/.clangd"
check no-fragment "$work/soft/core_macros.c"
grep -q 'All checks completed, 0 errors$' "$work/clangd-no-fragment.log" &&
  fail "clangd without the core's options finds no fault in the core's file"

finish "$host tools"
