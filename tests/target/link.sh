#!/bin/sh
# Links the target objects into images with ld.lld and with the GNU
# linker, runs the images, and checks what section garbage collection
# keeps of the display tables. Every link is silent but the one that mixes
# float ABIs on purpose. The inputs are copied first into a folder whose
# path has a space, as a user's paths may.
#
# usage: link.sh LLD GNU_LD READELF QEMU RUNTIME LINK_MAIN USE_NAMES USE_LENGTHS
#                RUNTIME_HARD HARD_MAIN OBJECTS_DIR
set -u
lld=$1 gnu_ld=$2 readelf=$3 qemu=$4 runtime=$5 link_main=$6 use_names=$7 use_lengths=$8
runtime_hard=$9 hard_main=${10} dir=${11}
. "$(dirname "$0")/../shell_checks.sh"

# link NAME LINKER ARGS...: links $work/NAME, reporting a failed link.
link() {
  name=$1 linker=$2
  shift 2
  "$linker" -static --entry=_start -o "$work/$name" "$@" >"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log"; fail "$name: link"; return 1; }
}

# silent NAME: the link of NAME said nothing, not even a warning.
silent() {
  [ ! -s "$work/$1.log" ] || { cat "$work/$1.log"; fail "$1: the linker warned"; }
}

# run NAME CPU: runs an image; its own checks set the exit status.
run() {
  "$qemu" -cpu "$2" "$work/$1" || fail "$1: run on $2"
}

# defined IMAGE SYMBOL: whether the image defines the symbol.
defined() {
  "$readelf" -s -W "$work/$1" | awk -v s="$2" '$NF == s && $(NF - 1) != "UND" { found = 1 } END { exit !found }'
}

inputs="$work/link inputs"
mkdir "$inputs" && cp -R "$dir" "$inputs/objects" &&
  cp "$runtime" "$inputs/runtime.o" && cp "$link_main" "$inputs/link_main.o" &&
  cp "$use_names" "$inputs/use_names.o" && cp "$use_lengths" "$inputs/use_lengths.o" &&
  cp "$runtime_hard" "$inputs/runtime_hard.o" && cp "$hard_main" "$inputs/hard_main.o" ||
  stop link "copying the inputs into $inputs"
dir="$inputs/objects" runtime="$inputs/runtime.o" link_main="$inputs/link_main.o"
use_names="$inputs/use_names.o" use_lengths="$inputs/use_lengths.o"
runtime_hard="$inputs/runtime_hard.o" hard_main="$inputs/hard_main.o"

# The soft-float objects, in the positional parameters.
set -- "$dir/caretnames.o" "$dir/ehsearch.o" "$dir/ulmat_w_sqrt.o"

# The soft-float objects in one image, with either linker.
for linker in lld:"$lld" gnu:"$gnu_ld"; do
  tag=${linker%%:*} tool=${linker#*:}
  link soft-$tag "$tool" "$runtime" "$link_main" "$@" || continue
  silent soft-$tag
  run soft-$tag M14Kc
done

# Hard-float firmware: the display table carries no float ABI, so either
# linker puts it beside double-float code without a word, and the image
# keeps the double-float mark. The image shows the texts of a few bytes.
cat >"$work/hard.want" <<'EOF'
00 2 ^@
09 2 ^I
1b 2 ^[
1c 2 ^\
1e 2 ^~
1f 2 ^_
20 1  
41 1 A
5c 1 \
7e 1 ~
7f 2 ^?
80 4 0x80
a5 4 0xa5
ff 4 0xff
hard_main: 3 checks, 0 failed
EOF
for linker in lld:"$lld" gnu:"$gnu_ld"; do
  tag=${linker%%:*} tool=${linker#*:}
  link hard-$tag "$tool" "$runtime_hard" "$hard_main" "$dir/caretnames.o" "$dir/sqrtfd.o" || continue
  silent hard-$tag
  fp_abi=$("$readelf" -A "$work/hard-$tag" | sed -n 's/^FP ABI: //p')
  [ "$fp_abi" = "Hard float (double precision)" ] || fail "hard-$tag: FP ABI [$fp_abi]"
  "$qemu" -cpu 24Kf "$work/hard-$tag" >"$work/hard-$tag.out" || fail "hard-$tag: run on 24Kf"
  cmp -s "$work/hard.want" "$work/hard-$tag.out" ||
    { diff "$work/hard.want" "$work/hard-$tag.out"; fail "hard-$tag: texts shown"; }
done

# All four: the GNU linker puts double-float code among soft-float code (it
# warns); ld.lld refuses the mix, which shows the float-ABI marks at work.
if link all-gnu "$gnu_ld" "$runtime" "$link_main" "$@" "$dir/sqrtfd.o"; then
  grep -q 'sqrtfd.o uses -mhard-float' "$work/all-gnu.log" ||
    fail "all-gnu: no float-ABI warning"
  for s in _sqrtfd _sqrtx __caretnames __caretnameslen _Unwind_Search_Compact_eh_hdr; do
    defined all-gnu $s || fail "all-gnu: $s not in the image"
  done
  run all-gnu M14Kc
fi
if "$lld" -static --entry=_start -o "$work/all-lld" "$runtime" "$link_main" \
     "$@" "$dir/sqrtfd.o" >"$work/all-lld.log" 2>&1; then
  fail "all-lld: ld.lld linked double-float code among soft-float code"
elif ! grep -q "sqrtfd.o: floating point ABI '-mdouble-float' is incompatible" "$work/all-lld.log"; then
  cat "$work/all-lld.log"
  fail "all-lld: not refused for the float ABI"
fi

# Each display table lies in a section of its own: a link that drops
# unreferenced sections keeps the used one and drops the other.
for linker in lld:"$lld" gnu:"$gnu_ld"; do
  tag=${linker%%:*} tool=${linker#*:}
  for use in names:"$use_names" lengths:"$use_lengths"; do
    what=${use%%:*} program=${use#*:}
    image=gc-$what-$tag
    link $image "$tool" --gc-sections "$runtime" "$program" "$dir/caretnames.o" || continue
    silent $image
    run $image M14Kc
    if [ "$what" = names ]; then keep=__caretnames drop=__caretnameslen
    else keep=__caretnameslen drop=__caretnames; fi
    defined $image $keep || fail "$image: $keep dropped"
    ! defined $image $drop || fail "$image: $drop kept"
  done
done

finish link
