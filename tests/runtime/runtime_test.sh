#!/bin/sh
# The tree's compiler runtime, as zor-cc links it: the table of known
# answers (known_answers.c), built by the build machine's compiler and run
# here, is the reference; built by the tree's zor-cc for each core and run
# on it, with and without -flto, linked by ld and by ld.lld, it must print
# the same lines, byte for byte. Each variant's archive holds native
# objects of its own float ABI and encoding, which -print-libgcc-file-name
# names for the core options. microMIPS code with an FPU links (no
# emulated core runs it: qemu's microMIPS cores have no FPU, and its P5600
# runs only images of the 2008 NaN encoding). A firmware's own routine takes precedence over
# the runtime's, and -nostdlib and -nodefaultlibs leave the runtime out.
#
# usage: runtime_test.sh TREE QEMU_MIPSEL HOST_CC
set -u
tree=$1 qemu=$2 host_cc=$3
. "$(dirname "$0")/../shell_checks.sh"
here=$(cd "$(dirname "$0")" && pwd)
zor_cc="$tree/bin/bin/zor-cc"
out="$work/with space"
mkdir -p "$out"

"$host_cc" -std=c11 -O2 -o "$out/reference" "$here/host_main.c" "$here/known_answers.c" ||
  stop runtime "the build machine's compiler cannot build the table"
"$out/reference" >"$out/reference.txt" || stop runtime "the reference table did not run"
lines=$(wc -l <"$out/reference.txt")

# Each variant's archive: native objects (ELF, not bitcode) of its float
# ABI and encoding, none of them abicalls or PIC code.
for variant in soft-float hard-float micromips-soft-float micromips-hard-float; do
  archive="$tree/ulmatra/lib/$variant/libclang_rt.builtins.a"
  members=$("$tree/ulmatra/bin/ar" t "$archive" | wc -l)
  "$tree/ulmatra/bin/readelf" -h -A "$archive" >"$out/$variant.headers" 2>&1 || fail "$variant: readelf"
  [ "$members" -gt 100 ] || fail "$variant: $members members"
  [ "$(grep -c '^ *Flags:' "$out/$variant.headers")" = "$members" ] || fail "$variant: not every member is ELF"
  grep -E '^ *Flags:.*(pic|cpic)' "$out/$variant.headers" && fail "$variant: PIC or abicalls code"
  case $variant in *hard-float) abi='Hard float (double precision)' ;; *) abi='Soft float' ;; esac
  [ "$(grep -c "FP ABI: $abi\$" "$out/$variant.headers")" = "$members" ] || fail "$variant: not every member is $abi"
  # The members with code (noreorder) are microMIPS code in those
  # variants, and in no other.
  code=$(grep -c '^ *Flags:.*noreorder' "$out/$variant.headers")
  micromips=$(grep -c '^ *Flags:.*noreorder.*micromips' "$out/$variant.headers")
  case $variant in micromips-*) want=$code ;; *) want=0 ;; esac
  [ "$code" -gt 50 ] && [ "$micromips" = "$want" ] ||
    fail "$variant: $micromips of its $code members with code are microMIPS code"
  echo "  $variant: $members native members, $abi"
done

# -print-libgcc-file-name names the archive of the core options.
for variant in "soft-float" "hard-float -mhard-float" "micromips-soft-float -mmicromips" \
    "micromips-hard-float -mmicromips -mhard-float"; do
  folder=${variant%% *} options=${variant#"$folder"}
  printed=$("$zor_cc" $options -print-libgcc-file-name) || fail "$folder: -print-libgcc-file-name"
  [ "$(realpath "$printed")" = "$(realpath "$tree/ulmatra/lib/$folder/libclang_rt.builtins.a")" ] ||
    fail "-print-libgcc-file-name${options}: $printed"
done

# CORE OPTIONS: each core with the options that select its runtime.
for variant in "M14Kc soft-float" "24Kf -mhard-float" "M14Kc -mmicromips"; do
  cpu=${variant%% *} options=${variant#* }
  [ "$options" = soft-float ] && options=
  for lto in "" -flto; do
    for linker in ld lld; do
      name="$cpu${options:+ $options}${lto:+ $lto} $linker"
      image="$out/$(echo "$name" | tr ' ' _).elf"
      use_ld=
      [ "$linker" = ld ] || use_ld=-fuse-ld=lld
      if ! "$zor_cc" $options -std=c11 -O2 -Wall -Wextra -Werror $lto $use_ld -o "$image" \
          "$here/start.c" "$here/known_answers.c" 2>"$out/link.err"; then
        cat "$out/link.err"
        fail "$name: the table does not link"
        continue
      fi
      "$qemu" -cpu "$cpu" "$image" >"$out/core.txt" 2>&1 || fail "$name: the table's run failed"
      if cmp -s "$out/reference.txt" "$out/core.txt"; then
        echo "  $name: $lines lines, the build machine's"
      else
        diff "$out/reference.txt" "$out/core.txt" | head -n 10
        fail "$name: $(diff "$out/reference.txt" "$out/core.txt" | grep -c '^<') of $lines lines differ"
      fi
    done
  done
done

"$zor_cc" -mmicromips -mhard-float -std=c11 -O2 -flto -o "$out/micromips-fpu.elf" \
  "$here/start.c" "$here/known_answers.c" || fail "microMIPS code with an FPU does not link"

# The firmware's own __udivdi3 wins: the table's first unsigned quotient
# is 42, that of the runtime 0.
"$zor_cc" -O2 -o "$out/own.elf" "$here/start.c" "$here/known_answers.c" "$here/own_routine.c" ||
  fail "a firmware with its own __udivdi3 does not link"
"$qemu" -cpu M14Kc "$out/own.elf" | grep -qx 'udiv 0 1 = 0x000000000000002a' ||
  fail "the firmware's own __udivdi3 was not the one linked"

for option in -nostdlib -nodefaultlibs; do
  if "$zor_cc" -O2 $option -o "$out/none.elf" "$here/start.c" "$here/known_answers.c" 2>"$out/none.err"; then
    fail "$option: the table linked without the runtime"
  else
    grep -q "undefined reference to \`__udivdi3'" "$out/none.err" ||
      { cat "$out/none.err"; fail "$option: the link failed, but not for the runtime's routines"; }
  fi
done
finish runtime
