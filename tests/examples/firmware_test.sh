#!/bin/sh
# The example firmware project built as a user builds it, against the
# installation tree TREE (whose path may contain spaces), with make -C and
# its output outside the example's folder; the images, of either float ABI
# and in microMIPS code, run on their emulated cores, and come out as flat
# binaries too. The soft-float firmware is linked once more by ld.lld,
# which builds no compact exception index: it links and runs all the same,
# and says that there is no index to search. A copy of the project, built
# in its own folder, keeps its git status clean. Then the counter-case: the
# same library made by the tree's own ar alone has no symbol index, and the
# firmware link fails for want of one.
#
# usage: firmware_test.sh TREE SOURCE_DIR QEMU_MIPSEL
set -u
tree=$1 src=$2 qemu=$3
. "$(dirname "$0")/../shell_checks.sh"
. "$(dirname "$0")/firmware_checks.sh"

example="$src/examples/firmware"
mkdir -p "$work/elsewhere"
# build OUT [make arguments...]: runs the example's Makefile in its folder,
# from a directory of its own, with its output in OUT.
build() {
  dir=$1
  shift
  (cd "$work/elsewhere" && make --no-print-directory -C "$example" ZOR="$tree" O="$dir" "$@")
}

sources_before=$(cd "$example" && find . | sort)
out="$work/out"
if build "$out" >"$work/make.log" 2>"$work/make.err"; then
  # Any warning of the compiler or of either linker shows here.
  [ ! -s "$work/make.err" ] || { cat "$work/make.err"; fail "the build wrote to standard error"; }
else
  cat "$work/make.log" "$work/make.err"
  stop firmware "make: $(head -n 1 "$work/make.err")"
fi
[ "$(cd "$example" && find . | sort)" = "$sources_before" ] || fail "the build wrote into the source folder"

has_index "$out/libfw.a" || fail "zor-ar made libfw.a without a symbol index"
# The members came out of the library by its index.
for member in console libc libm; do
  grep -q "^$out/libfw.a($member.o)" "$out/firmware.map" || fail "libfw.a($member.o) not in firmware.elf"
done
# The comparisons that ulmat_w_sqrt.o calls came from the tree's runtime.
grep -q "^$tree/ulmatra/lib/soft-float/libclang_rt.builtins.a(comparedf2.c.obj)" "$out/firmware.map" ||
  fail "__ltdf2 in firmware.elf is not the runtime's"

# 15 results, and 4 of the search in the index that ld built.
for image in firmware:M14Kc:19 firmware-micromips:M14Kc:19 firmware-fpu:24Kf:6 firmware-fpu-lld:24Kf:6; do
  name=${image%%:*} cpu=${image#*:}
  cpu=${cpu%:*}
  image_marks "$out/$name.elf" "$cpu" || fail "$name.elf has the wrong marks for $cpu"
  [ -s "$out/$name.bin" ] || fail "no flat binary $name.bin"
  grep -qE "^[[:space:]]*([0-9a-f]+[[:space:]]+){5}$out/$name.elf\$" "$work/make.log" ||
    fail "the size of $name.elf not shown"
  tally=${name%-micromips}
  run_image "$out/$name.elf" "$cpu" "${tally%-lld}" "${image##*:}"
done
"$tree/ulmatra/bin/readelf" -h "$out/firmware-micromips.elf" | grep -q '^ *Flags:.* micromips' ||
  fail "firmware-micromips.elf is not marked as microMIPS code"

# Built as the Makefile's header shows, from its own folder without O=:
# the output goes to build/ there, which the project's .gitignore names, so
# that a copy of the folder under git shows nothing untracked afterwards.
copy="$work/in place"
if copy_examples "$copy" firmware; then
  if (cd "$copy/firmware" && make --no-print-directory ZOR="$tree") >"$work/in-place.log" 2>&1; then
    [ -f "$copy/firmware/build/firmware.elf" ] || fail "make without O= made no build/firmware.elf"
    [ -z "$(untracked "$copy")" ] ||
      fail "make without O= left files that git does not ignore: $(untracked "$copy")"
  else
    cat "$work/in-place.log"
    fail "make without O="
  fi

  # The Makefile finds its sources by the path that make was given for it,
  # here one with a space: as the folder of -C, or as the folder make runs
  # in, with -f naming the Makefile by a relative path.
  for case in dash-C:"$work/elsewhere" dash-f:"$copy"; do
    name=${case%%:*} from=${case#*:}
    if [ $name = dash-C ]; then set -- -C "$copy/firmware"; else set -- -f firmware/Makefile; fi
    if (cd "$from" && make --no-print-directory "$@" ZOR="$tree" O="$work/$name") >"$work/$name.log" 2>&1; then
      for image in firmware firmware-fpu firmware-fpu-lld; do
        [ -f "$work/$name/$image.elf" ] || fail "make $*: made no $image.elf"
      done
    else
      cat "$work/$name.log"
      fail "make $* from $from"
    fi
  done
  # Given with -f, a path with a space reaches the Makefile split at the
  # space: it stops at once and says how to call it.
  if (cd "$work/elsewhere" && make --no-print-directory -f "$copy/firmware/Makefile" ZOR="$tree" \
      O="$work/split") >"$work/split.log" 2>&1; then
    fail "make -f with a space in the Makefile's path: no error"
  elif ! grep -qF 'no sources in "place/firmware", taken from this Makefile'"'"'s path' "$work/split.log" ||
      ! grep -qF 'make -C FOLDER' "$work/split.log" || [ -e "$work/split" ]; then
    cat "$work/split.log"
    fail "make -f with a space in the Makefile's path: not stopped with the way to call it"
  fi
  [ -z "$(untracked "$copy")" ] ||
    fail "the builds from elsewhere left files that git does not ignore: $(untracked "$copy")"
fi

lld="$work/lld"
if build "$lld" LDFLAGS="-fuse-ld=lld -Wl,--fatal-warnings" "$lld/firmware.elf" >"$work/lld.log" \
    2>"$work/lld.err"; then
  [ ! -s "$work/lld.err" ] || { cat "$work/lld.err"; fail "the ld.lld build wrote to standard error"; }
  run_image "$lld/firmware.elf" M14Kc firmware 15
  grep -q '^      ld index none at __GNU_EH_FRAME_HDR: the linker built no compact index' \
    "$lld/firmware.elf.out" || fail "firmware.elf linked by ld.lld: no word of the missing index"
else
  cat "$work/lld.log" "$work/lld.err"
  fail "firmware.elf linked by ld.lld"
fi

# Make splits a command at the spaces in the tree's path: the names are
# quoted inside the values, as the Makefile's own are.
alone="$work/alone"
build "$alone" AR="\"$tree/ulmatra/bin/ar\"" RANLIB="\"$tree/ulmatra/bin/ranlib\"" \
  "$alone/firmware.elf" >"$work/alone.log" 2>"$work/alone.err" &&
  fail "firmware.elf linked from a library without a symbol index"
if [ ! -f "$alone/libfw.a" ] || has_index "$alone/libfw.a"; then
  fail "the tree's ar alone did not make libfw.a without an index"
fi
grep -q "libfw.a: error adding symbols: archive has no index; run ranlib to add one" "$work/alone.err" ||
  { cat "$work/alone.err"; fail "the link did not fail for want of an index"; }

finish firmware
