#!/bin/sh
# The tree's strip by the name that configure finds for
# --host=mipsel-unknown-elf (bin/bin/mipsel-unknown-elf-strip, zor-strip),
# as install-strip and CMake's and Meson's strip run it, on what a
# firmware build installs: a static library of bitcode and native members
# (one with a long name, two with the same name), a bitcode object and a
# native object. For each of strip's usual option sets, in place and with
# -o: nothing said and status 0; the native members stripped as the
# tree's strip strips them alone; the bitcode members and objects the same
# bytes; the members in their order; the index lists every member's
# symbols, and firmware links against the library; the library keeps its
# mode. The tree's plain strip, on the same library, complains of each
# bitcode member and drops its symbols from the index.
#
# usage: strip_test.sh TREE
set -u
tree=$1
. "$(dirname "$0")/../shell_checks.sh"
. "$(dirname "$0")/firmware_checks.sh"
dir="$work/a firmware build"
mkdir -p "$dir/dup"
cd "$dir" || exit 1
cc="$tree/bin/bin/zor-cc" ar="$tree/bin/bin/zor-ar" nm="$tree/bin/bin/zor-nm"
strip="$tree/bin/bin/mipsel-unknown-elf-strip"

cat >bit.c <<'C'
int from_bitcode(int x) { return x * 3; }
C
cat >native.c <<'C'
int from_native(int x) { return x + 5; }
C
cat >dup.c <<'C'
int dup_native(int x) { return x - 1; }
C
cat >dup-bit.c <<'C'
int dup_bitcode(int x) { return x ^ 9; }
C
cat >main.c <<'C'
int from_bitcode(int), from_native(int), dup_native(int), dup_bitcode(int);
int main(void) { return from_bitcode(1) + from_native(2) + dup_native(3) + dup_bitcode(4); }
void _start(void) { main(); for (;;) {} }
C
"$cc" -O2 -flto -c bit.c -o a_bitcode_member_with_a_long_name.o &&
  "$cc" -O2 -g -c native.c &&
  "$cc" -O2 -g -c dup.c &&
  "$cc" -O2 -flto -c dup-bit.c -o dup/dup.o &&
  "$ar" rcs lib.a a_bitcode_member_with_a_long_name.o native.o dup.o &&
  "$ar" q lib.a dup/dup.o && "$tree/bin/bin/zor-ranlib" lib.a || stop strip "making the library"
chmod 640 lib.a
is_bitcode a_bitcode_member_with_a_long_name.o && is_bitcode dup/dup.o || stop strip "the bitcode members are not bitcode"
tree_readelf -S native.o | grep -q '\.debug_info' || stop strip "native.o has no debug information"

# index LIBRARY: its index, "SYMBOL MEMBER" lines, sorted.
index() {
  "$nm" -s "$1" 2>/dev/null | awk '/^Archive index:/ { on = 1; next } NF == 0 { on = 0 } on { print $1, $3 }' | sort
}
members="$("$ar" t lib.a | paste -sd' ')"
[ "$members" = "a_bitcode_member_with_a_long_name.o native.o dup.o dup.o" ] || stop strip "the library holds $members"

# The counter-case: the tree's strip alone.
cp lib.a plain.a
"$tree/ulmatra/bin/strip" --strip-debug plain.a 2>plain.err
grep -q 'file format not recognized' plain.err || { cat plain.err; fail "the tree's strip read the bitcode members"; }
index plain.a | grep -q from_bitcode && fail "the tree's strip kept the bitcode symbols in the index"

# CASE|INDEX|OPTIONS: each run on a copy of the library, in place or with
# -o; INDEX, the symbols that its index must list after. Options with a
# value, in each of their forms, whose value is no file.
while IFS='|' read -r case want options; do
  for how in in-place output; do
    name="$case, $how"
    rm -f copy.a out.a
    cp -p lib.a copy.a
    if [ $how = in-place ]; then target=copy.a; set -- copy.a; else target=out.a; set -- -o out.a copy.a; fi
    # An -o that ends a group of options: the letters ahead of it still count.
    given=$options
    case $how:$options in output:-g) given= && set -- -go out.a copy.a ;; esac
    # shellcheck disable=SC2086
    "$strip" $given "$@" >out.log 2>&1 || { cat out.log; fail "$name: status $?"; continue; }
    [ ! -s out.log ] || { cat out.log; fail "$name: strip said something"; }
    [ "$("$ar" t "$target" | paste -sd' ')" = "$members" ] || fail "$name: the members are $("$ar" t "$target" | paste -sd' ')"
    [ "$(stat -c %a "$target")" = 640 ] || fail "$name: the mode is $(stat -c %a "$target")"
    rm -rf x && mkdir x && (cd x && "$ar" x "../$target" a_bitcode_member_with_a_long_name.o native.o) ||
      { fail "$name: extracting"; continue; }
    cmp -s x/a_bitcode_member_with_a_long_name.o a_bitcode_member_with_a_long_name.o ||
      fail "$name: the bitcode member changed"
    # The second dup.o is the bitcode one.
    mkdir x/second && (cd x/second && "$ar" xN 2 "../../$target" dup.o) && cmp -s x/second/dup.o dup/dup.o ||
      fail "$name: the bitcode dup.o changed"
    # The native member as the tree's strip strips it on its own.
    cp native.o x/alone.o
    # shellcheck disable=SC2086
    "$tree/ulmatra/bin/strip" $options x/alone.o
    cmp -s x/native.o x/alone.o || fail "$name: native.o is not stripped as strip strips it"
    tree_readelf -S x/native.o | grep -q '\.debug_info' && fail "$name: native.o kept its debug information"
    for symbol in from_bitcode dup_bitcode; do
      index "$target" | grep -q "^$symbol " || fail "$name: the index lacks $symbol"
    done
    [ "$(index "$target" | cut -d' ' -f1 | paste -sd' ')" = "$want" ] ||
      fail "$name: the index is $(index "$target" | paste -sd,)"
    if [ "$want" = "dup_bitcode dup_native from_bitcode from_native" ]; then
      "$cc" -O2 -flto -nostartfiles main.c "$target" -o fw.elf >link.log 2>&1 || { cat link.log; fail "$name: the link"; }
    fi
    if [ $how = output ]; then cmp -s copy.a lib.a || fail "$name: the input changed"; fi
  done
done <<'CASES'
strip-debug|dup_bitcode dup_native from_bitcode from_native|--strip-debug
g|dup_bitcode dup_native from_bitcode from_native|-g
strip-unneeded|dup_bitcode dup_native from_bitcode from_native|--strip-unneeded
strip-all|dup_bitcode from_bitcode|--strip-all
s|dup_bitcode from_bitcode|-s
remove-section|dup_bitcode dup_native from_bitcode from_native|-R .comment --strip-debug
keep-symbol|dup_bitcode from_bitcode from_native|-s -K from_native
keep-symbol-joined|dup_bitcode from_bitcode from_native|-sKfrom_native
keep-symbol-long|dup_bitcode from_bitcode from_native|--strip-all --keep-symbol from_native
keep-symbol-equals|dup_bitcode from_bitcode from_native|--strip-all --keep-symbol=from_native
keep-symbol-abbreviated|dup_bitcode from_bitcode from_native|--strip-all --keep-sym from_native
CASES
echo "  a library of bitcode and native members: stripped quietly, bitcode kept, index whole"

# Objects: bitcode kept, native stripped.
cp a_bitcode_member_with_a_long_name.o b.o && cp native.o n.o
"$strip" --strip-debug b.o n.o >objects.log 2>&1 || { cat objects.log; fail "objects: status $?"; }
[ ! -s objects.log ] || { cat objects.log; fail "objects: strip said something"; }
cmp -s b.o a_bitcode_member_with_a_long_name.o || fail "the bitcode object changed"
tree_readelf -S n.o | grep -q '\.debug_info' && fail "the native object kept its debug information"
"$strip" -o b-out.o b.o && cmp -s b-out.o b.o || fail "the bitcode object with -o: not copied as it is"
"$strip" --strip-debug missing.o 2>missing.log && fail "a missing file: status 0"
grep -q "missing.o" missing.log || { cat missing.log; fail "a missing file: strip did not name it"; }
echo "  objects: bitcode kept, native stripped, a missing file reported by strip"

finish strip
