#!/bin/sh
# zor-cc of the installation tree TREE with the tree's real clang and
# linkers: what the build machine's environment holds changes no object;
# the options of clang's table that take a separate value, a long command
# line and the options of the compile alone work on a link with sources as
# in one clang run, whose side outputs it puts where clang does; a
# function that nobody defines fails the link, as a configure check needs,
# while firmware whose entry is _start links; -print-prog-name=ar names
# the tree's zor-ar.
#
# usage: tree_test.sh TREE
set -u
tree=$1
. "$(dirname "$0")/../shell_checks.sh"
cc="$tree/bin/bin/zor-cc"
dir="$work/a project"
tmp="$work/t m p"
mkdir -p "$dir" "$tmp"
cd "$dir" || exit 1
export TMPDIR="$tmp"

# tmp_is_empty WHAT: nothing of a run is left in TMPDIR.
tmp_is_empty() {
  [ -z "$(ls -A "$tmp")" ] || { ls -lA "$tmp"; fail "$1: files left in TMPDIR"; rm -rf "$tmp"/*; }
}

printf '#include <stdint.h>\n#include <stddef.h>\nuint32_t step(uint32_t x) { return x * 3u + (uint32_t)sizeof(size_t); }\n' \
  >step.c
printf 'void _start(void) { for (;;) {} }\n' >start.c

# The environment of the build machine: folders of headers that stop a
# compile that reads them, and an assembler that fails, on PATH and
# COMPILER_PATH under both of clang's names for it.
mkdir -p "$work/bad headers" "$work/bad programs"
for header in stdint.h stddef.h; do
  printf '#error "%s of the build machine"\n' "$header" >"$work/bad headers/$header"
done
for program in as mipsel-unknown-elf-as mipsel-linux-gnu-as; do
  printf '#!/bin/sh\necho "the build machine'"'"'s assembler ran" >&2\nexit 1\n' >"$work/bad programs/$program"
  chmod +x "$work/bad programs/$program"
done
for language in c c++ objective-c; do
  "$cc" -O2 -x "$language" -c step.c -o "plain-$language.o" || stop driver_tree "a plain compile as $language"
done
if [ -x "$tree/ulmatra/bin/as" ]; then
  "$cc" -O2 -fno-integrated-as -c step.c -o plain-as.o || fail "a compile through the tree's assembler"
fi
for variable in CPATH C_INCLUDE_PATH CPLUS_INCLUDE_PATH OBJC_INCLUDE_PATH; do
  for language in c c++ objective-c; do
    env "$variable=$work/bad headers" "$cc" -O2 -x "$language" -c step.c -o "$variable.o" &&
      cmp -s "plain-$language.o" "$variable.o" || fail "$variable changes the object of $language"
  done
  env "$variable=$work/bad headers" "$cc" -O2 -o "$variable.elf" step.c start.c ||
    fail "$variable changes a link's compile"
done
if [ -x "$tree/ulmatra/bin/as" ]; then
  PATH="$work/bad programs:$PATH" COMPILER_PATH="$work/bad programs" \
    "$cc" -O2 -fno-integrated-as -c step.c -o env-as.o && cmp -s plain-as.o env-as.o ||
    fail "an assembler on PATH or COMPILER_PATH changes the object"
elif PATH="$work/bad programs:$PATH" "$cc" -O2 -fno-integrated-as -c step.c -o env-as.o 2>as.log ||
    ! grep -q "Cannot find binary 'as'" as.log; then
  fail "a tree without an assembler takes one from PATH"
fi
tmp_is_empty "the compiles"

# Options with a separate value on a link with sources, as clang's table
# has them: none is taken for an input.
mkdir -p inc
printf '#define STEP_SCALE 3u\n' >inc/scale.h
printf 'typedef unsigned step_t;\n' >pre.h
"$cc" -x c-header pre.h -o pre.pch || fail "a precompiled header"
printf '#include "scale.h"\nstep_t scaled(step_t x) { return x * STEP_SCALE; }\n' >scaled.c
"$cc" --output "values fw" -B "$tree/ulmatra/bin" --include-directory inc -include-pch pre.pch \
  -iwithsysroot /include scaled.c start.c || fail "options with a separate value on a link with sources"
[ -f "values fw" ] || fail "the link with separate values made no image"
tmp_is_empty "the link with separate values"

# A response file of 3 MB on a link with sources.
i=0
while [ $i -lt 1000 ]; do
  printf -- '-DLONG_NAME_OF_A_DEFINITION_%d=1 ' $(seq $((i * 100)) $((i * 100 + 99)))
  i=$((i + 1))
done >long.rsp
[ "$(wc -c <long.rsp)" -gt 3000000 ] || fail "the response file is not long"
"$cc" -O2 @long.rsp -o long.elf step.c start.c || fail "a link with sources and a long response file"
tmp_is_empty "the long link"

# Options of the compile alone do not fail the link.
"$cc" -O2 -Werror -mllvm -enable-misched=false -o werror.elf step.c start.c ||
  fail "-Werror -mllvm on a link with sources"
"$cc" -O2 -flto -Werror -mllvm -enable-misched=false -o werror-lto.elf step.c start.c ||
  fail "-Werror -mllvm on an -flto link with sources"

# Side outputs where one clang run puts them.
mkdir -p "out dir"
"$cc" -O2 -c start.c -o start.o && "$cc" -MD -O2 -o "out dir/fw" step.c start.o || fail "a link with -MD"
[ -f "out dir/fw.d" ] || fail "-MD: no out dir/fw.d"
head -n 1 "out dir/fw.d" | grep -q '^out\\ dir/fw: step.c' || fail "-MD: the dependency file names another target"
grep -q 'stdint.h' "out dir/fw.d" || fail "-MD: the dependency file names no header"
"$cc" -save-temps=obj -O2 -o "out dir/fw" step.c start.c 2>/dev/null || fail "a link with -save-temps=obj"
for kept in step.i step.bc step.s step.o start.o; do
  [ -f "out dir/$kept" ] || fail "-save-temps=obj: no out dir/$kept"
done
"$cc" -g -gsplit-dwarf -O2 -o "out dir/split" step.c start.c || fail "a link with -gsplit-dwarf"
[ -f step.dwo ] && [ -f start.dwo ] || fail "-gsplit-dwarf: no step.dwo and start.dwo here"
"$tree/ulmatra/bin/readelf" --debug-dump=info "out dir/split" | grep -q 'DW_AT_dwo_name.*: step.dwo$' ||
  fail "-gsplit-dwarf: the image names another file of debug information"
rm -f step.dwo start.dwo
"$cc" -g -gsplit-dwarf -save-temps=obj -O2 -o "out dir/split" step.c start.c 2>/dev/null ||
  fail "a link with -gsplit-dwarf -save-temps=obj"
[ -s "out dir/step.dwo" ] || fail "-gsplit-dwarf -save-temps=obj: no out dir/step.dwo"
"$tree/ulmatra/bin/readelf" --debug-dump=info "out dir/split" | grep -q 'DW_AT_dwo_name.*: out dir/step.dwo$' ||
  fail "-gsplit-dwarf -save-temps=obj: the image names another file of debug information"
[ -e step.dwo ] && fail "-gsplit-dwarf -save-temps=obj: a second step.dwo"
tmp_is_empty "the side outputs"

# No file outside the work folder and TMPDIR: the links and compiles with
# side outputs, in a sandbox whose /tmp is its own, which must stay empty
# but for the way to the work folder.
if command -v bwrap >/dev/null; then
  as_too=
  [ -x "$tree/ulmatra/bin/as" ] && as_too=-fno-integrated-as
  bwrap --bind / / --tmpfs /tmp --ro-bind "$tree" "$tree" --bind "$work" "$work" --dev /dev --proc /proc \
    --chdir "$dir" \
    sh -c '"$1" -MD -g -gsplit-dwarf -O2 -o "out dir/fw" step.c start.c &&
      "$1" -flto -save-temps=obj -O2 -o "out dir/fw" step.c start.c 2>/dev/null &&
      "$1" -O2 $2 -c step.c -o step-as.o &&
      find /tmp -mindepth 1' sh "$cc" "$as_too" >sandbox.log 2>&1 || { cat sandbox.log; fail "the sandboxed links"; }
  while IFS= read -r made; do
    case "$work/" in "$made"/*) continue ;; esac
    case "$tree/" in "$made"/*) continue ;; esac
    case "$made" in "$tree"/*) continue ;; esac
    case "$made" in "$work"/*) continue ;; esac
    fail "a file outside the work folder and TMPDIR: $made"
  done <sandbox.log
  tmp_is_empty "the sandboxed links"
else
  echo "skipped: no bwrap for the check of files made outside the work folder"
fi

# A function that nobody defines fails the link, whatever reaches main; a
# firmware whose entry is _start links.
printf 'char nanosleep(void);\nint main(void) { return nanosleep(); }\n' >probe.c
"$cc" -O2 -c start.c -o start.o || fail "start.o"
"$cc" -O2 -flto -c probe.c -o probe-lto.o && "$cc" -O2 -c probe.c -o probe.o || fail "the probe's objects"
root="$work/libc root"
mkdir -p "$root/usr/lib"
printf 'int main(void);\nvoid _start(void) { main(); for (;;) {} }\n' >crt0.c
"$cc" -O2 -c crt0.c -o "$root/usr/lib/crt0.o" || fail "the start file"
printf 'int abs(int x) { return x < 0 ? -x : x; }\n' >abs.c
"$cc" -O2 -c abs.c -o abs.o && "$tree/bin/bin/zor-ar" rcs "$root/usr/lib/libc.a" abs.o || fail "the C library"
for linker in "" -fuse-ld=lld; do
  for lto in "" -flto; do
    for sysroot in "" "--sysroot=$root"; do
      what="probe ${linker:-ld} ${lto:-without -flto} ${sysroot:+with a start file}"
      if "$cc" -O2 $linker $lto ${sysroot:+"$sysroot"} -o probe.elf probe.c >probe.log 2>&1; then
        fail "$what: a function that nobody defines linked"
      fi
      grep -q 'nanosleep' probe.log || { cat probe.log; fail "$what: the link fails otherwise"; }
      "$cc" -O2 $linker $lto ${sysroot:+"$sysroot"} -o probe.elf "probe${lto:+-lto}.o" >probe.log 2>&1 &&
        fail "$what: from an object, a function that nobody defines linked"
      "$cc" -O2 $linker $lto -o fw.elf start.c || fail "${linker:-ld} ${lto:-without -flto}: firmware of _start"
    done
  done
done
# A relocatable link makes an object that asks for no main.
"$cc" -O2 -c step.c -o step.o && "$cc" -r -o joined.o step.o start.o || fail "a relocatable link"
"$tree/bin/bin/zor-nm" joined.o | grep -q ' main$' && fail "the relocatable link asks for main"
tmp_is_empty "the probes"

# The archiver of this compiler's objects.
[ "$("$cc" -print-prog-name=ar)" = "$tree/bin/bin/zor-ar" ] || fail "-print-prog-name=ar names another tool"

finish driver_tree
