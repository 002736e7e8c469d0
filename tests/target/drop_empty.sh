#!/bin/sh
# The step that finishes the target objects drops the empty .text, .data
# and .bss that the tools add; given a small object whose section to drop
# holds something, it must stop with a message naming the object and the
# section, and write no object (nor leave an old one in place).
#
# usage: drop_empty.sh STEP AS READELF OBJCOPY
set -u
step=$1 as=$2 readelf=$3 objcopy=$4
. "$(dirname "$0")/../shell_checks.sh"

# run_step CASE SECTIONS SOURCE: assembles SOURCE, puts a stale CASE.o where
# the step writes, and runs the step; its standard error is in CASE.err.
run_step() {
  printf '%b' "$3" >"$work/$1.s"
  "$as" -march=mips32r2 -mabi=32 -EL -mno-pdr -o "$work/$1.raw.o" "$work/$1.s" ||
    { fail "$1: assemble"; return 2; }
  echo stale >"$work/$1.o"
  sh "$step" "$readelf" "$objcopy" "$work/$1.raw.o" "$work/$1.o" "$2" 2>"$work/$1.err"
}

# refused CASE SECTIONS SOURCE MESSAGE...: the step fails with exactly
# these lines on standard error and leaves no object.
refused() {
  name=$1 drop=$2 source=$3
  shift 3
  run_step "$name" "$drop" "$source"
  rc=$?
  [ "$rc" -ne 2 ] || return
  [ "$rc" -ne 0 ] || fail "$name: the step succeeded"
  printf '%s\n' "$@" >"$work/$name.want"
  cmp -s "$work/$name.want" "$work/$name.err" ||
    { diff "$work/$name.want" "$work/$name.err"; fail "$name: message"; }
  [ ! -e "$work/$name.o" ] || fail "$name: an object is left"
}

# The assembler pads each section to a multiple of 16 bytes.
lose=dropping\ it\ would\ lose\ what\ it\ holds
refused data .text,.data,.bss '\t.data\n\t.word 1, 2, 3, 4\n' \
  "error: data.o: section .data is not empty (size 16); $lose"
refused bss .data,.bss '\t.bss\n\t.space 32\n' \
  "error: bss.o: section .bss is not empty (size 32); $lose"
refused text .text,.data,.bss '\t.text\n\tnop\n\tnop\n\tnop\n\tnop\n' \
  "error: text.o: section .text is not empty (size 16); $lose"
refused both .text,.data,.bss '\t.data\n\t.byte 1\n\t.bss\n\t.space 2\n\t.section .rodata\n\t.word 5\n' \
  "error: both.o: section .data is not empty (size 16); $lose" \
  "error: both.o: section .bss is not empty (size 16); $lose"

# Empty ones are dropped, silently, and the rest is kept.
if run_step empty .text,.data,.bss '\t.section .rodata\n\t.word 5\n\t.data\n\t.bss\n'; then
  [ ! -s "$work/empty.err" ] || { cat "$work/empty.err"; fail "empty: the step said something"; }
  left=$("$readelf" -S -W "$work/empty.o" | awk '/^ *\[ *[0-9]+\]/ { sub(/^ *\[ *[0-9]+\] */, ""); print $1 }' |
    grep -E '^\.(text|data|bss|rodata)$' | tr '\n' ' ')
  [ "$left" = ".rodata " ] || fail "empty: sections left [$left], want [.rodata ]"
else
  cat "$work/empty.err"
  fail "empty: the step failed"
fi

finish drop_empty
