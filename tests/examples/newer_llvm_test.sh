#!/bin/sh
# What a user sees with objects of a newer LLVM than the tree's (Debian's
# clang-16 here), whose bitcode the tree's plugin, LLVM 14's, cannot read:
# zor-ar says so and makes an archive whose index lists nothing of it, and
# links through either linker fail with the reason. Objects of the tree's
# own zor-cc, compiled alike, archive and link.
#
# usage: newer_llvm_test.sh TREE CLANG_16
set -u
tree=$1 clang16=$2
. "$(dirname "$0")/../shell_checks.sh"

cat >"$work/fw.c" <<'SOURCE'
volatile int ticks;
void _start(void) { for (;;) ++ticks; }
SOURCE
reason="Producer: 'LLVM16.0.6' Reader: 'LLVM 14.0.6'"
cd "$work" || exit 1

"$clang16" --target=mipsel-unknown-elf -march=mips32r2 -mno-abicalls -fno-pic -G0 -msoft-float \
  -O2 -flto -c fw.c -o new.o || fail "clang-16 compiles"
"$tree/bin/bin/zor-cc" -O2 -flto -c fw.c -o own.o || fail "zor-cc compiles"

# zor-ar: the plugin's complaint, an exit status of 0, and an index without
# the object's symbols.
"$tree/bin/bin/zor-ar" rcs new.a new.o >ar.out 2>&1 || fail "zor-ar rcs new.a: exit $?"
grep -qF "LLVM gold plugin has failed to create LTO module" ar.out && grep -qF "$reason" ar.out ||
  { cat ar.out; fail "zor-ar did not say why it cannot read new.o"; }
"$tree/bin/bin/zor-nm" -s new.a >nm.out 2>&1
! grep -q '_start in new.o' nm.out || fail "new.a's index lists _start"
"$tree/bin/bin/zor-ar" rcs own.a own.o >own-ar.out 2>&1 && [ ! -s own-ar.out ] ||
  { cat own-ar.out; fail "zor-ar rcs own.a"; }
"$tree/bin/bin/zor-nm" -s own.a | grep -q '^_start in own.o$' || fail "own.a's index lacks _start"

# The links: the same reason, and a failure.
for linker in ld lld; do
  option=
  [ $linker = ld ] || option=-fuse-ld=lld
  if "$tree/bin/bin/zor-cc" $option -o new-$linker.elf new.o >link-$linker.out 2>&1; then
    fail "the $linker link of new.o succeeded"
  fi
  grep -qF "$reason" link-$linker.out || { cat link-$linker.out; fail "the $linker link did not say why"; }
  "$tree/bin/bin/zor-cc" $option -o own-$linker.elf own.o || fail "the $linker link of own.o"
done
echo "  zor-ar and the links of clang-16's objects say: $reason"

finish newer_llvm
