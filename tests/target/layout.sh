#!/bin/sh
# Checks the ELF layout of the four target objects: header flags, float ABI
# marks, sections and their flags, symbols, relocations and, for the
# display table, the contents that the relocations point into.
#
# usage: layout.sh READELF OBJCOPY OBJECTS_DIR
set -u
readelf=$1 objcopy=$2 dir=$3
. "$(dirname "$0")/../shell_checks.sh"

# same WHAT GOT WANT
same() {
  [ "$2" = "$3" ] || fail "$1: got [$2], want [$3]"
}

# e_flags without EF_MIPS_NOREORDER (bit 0), which says only how the
# assembler treated delay slots.
header_flags() {
  flags=$("$readelf" -h "$1" | sed -n 's/^ *Flags: *\(0x[0-9a-f]*\).*/\1/p')
  printf '0x%08x' $((flags & ~1))
}

# One line per section: name type size flags align.
sections() {
  "$readelf" -S -W "$1" | awk '
    function hex(t,   v, i) {
      for (i = 1; i <= length(t); i++) v = v * 16 + index("0123456789abcdef", substr(t, i, 1)) - 1
      return v
    }
    /^ *\[ *[0-9]+\]/ {
      sub(/^ *\[ *[0-9]+\] */, "")
      if ($1 == "NULL") next
      flg = NF == 10 ? $7 : "-"
      printf "%s %s %d %s %s\n", $1, $2, hex($5), flg, $NF
    }'
}

# One line per symbol: name type bind vis other section-index value size.
symbols() {
  "$readelf" -s -W "$1" | awk '
    $1 ~ /^[0-9]+:$/ {
      other = "0x00"; ndx = $7; name = $8
      if ($7 == "[<other:") { other = $8; sub(/>\]/, "", other); ndx = $9; name = $10 }
      if (name == "") name = "-"
      printf "%s %s %s %s %s %s %s %s\n", name, $4, $5, $6, other, ndx, $2, $3
    }'
}

# One line per relocation: section offset type symbol.
relocations() {
  "$readelf" -r -W "$1" | awk '
    /^Relocation section/ { sec = $3; gsub(/\047/, "", sec); next }
    sec != "" && $1 ~ /^[0-9a-f]+$/ && NF >= 4 { printf "%s %s %s %s\n", sec, $1, $3, $5 }'
}

# Hex bytes of a section, space-separated.
section_bytes() {
  rm -f "$work/bytes"
  "$objcopy" --dump-section "$2=$work/bytes" "$1" "$work/copy.o" 2>/dev/null ||
    { echo "(no section $2)"; return; }
  od -An -v -tx1 "$work/bytes" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'
}

# check_common OBJECT FLAGS FP-ABI ASES ATTRIBUTE-VALUE CPR1-SIZE
# ATTRIBUTE-VALUE "none": no .gnu.attributes at all, so no float-ABI tag.
check_common() {
  o=$1
  same "$o: ELF class and data" \
    "$("$readelf" -h "$dir/$o" | awk -F: '/Class|Data:|Type|Machine/ {gsub(/^ +/, "", $2); printf "%s;", $2}')" \
    "ELF32;2's complement, little endian;REL (Relocatable file);MIPS R3000;"
  same "$o: e_flags (mips32r2, o32, no PIC)" "$(header_flags "$dir/$o")" "$2"
  abi=$("$readelf" -A "$dir/$o")
  same "$o: ISA" "$(echo "$abi" | sed -n 's/^ISA: //p')" "MIPS32r2"
  same "$o: FP ABI" "$(echo "$abi" | sed -n 's/^FP ABI: //p')" "$3"
  same "$o: ASEs" "$(echo "$abi" | sed -n 's/^ASEs: //p')" "$4"
  same "$o: CPR1 size" "$(echo "$abi" | sed -n 's/^CPR1 size: //p')" "$6"
  # Tag_GNU_MIPS_ABI_FP (4): 1 double precision, 3 soft-float.
  if [ "$5" = none ]; then
    same "$o: .gnu.attributes" "$(section_bytes "$dir/$o" .gnu.attributes)" "(no section .gnu.attributes)"
  else
    same "$o: .gnu.attributes" "$(section_bytes "$dir/$o" .gnu.attributes)" \
      "41 0f 00 00 00 67 6e 75 00 01 07 00 00 00 04 0$5"
  fi
  # Nothing writable, nothing mergeable, no small data.
  sections "$dir/$o" | while read -r name type size flg al; do
    case $flg in *W* | *M* | *S*)
      echo "FAILED: $o: section $name has flags $flg" ;; esac
    case $name in .sdata* | .sbss* | .got* | .rel.pdr | .pdr | .eh_frame*)
      echo "FAILED: $o: unexpected section $name" ;; esac
  done >"$work/bad"
  if [ -s "$work/bad" ]; then cat "$work/bad"; failures=$((failures + 1)); fi
}

# Sections that hold something, without the MIPS bookkeeping ones.
loaded_sections() {
  sections "$1" | awk '$4 ~ /A/ && $1 != ".reginfo" && $1 != ".MIPS.abiflags" {
    printf "%s %s %s %s|", $1, $3, $4, $5 }'
}

globals() {
  symbols "$1" | awk '$3 != "LOCAL" { printf "%s %s %s %s %s|", $1, $2, $3, $4, $5 }'
}

# Local symbols other than section and file symbols.
plain_locals() {
  symbols "$1" | awk '$3 == "LOCAL" && $2 != "SECTION" && $2 != "FILE" && $1 != "-" {
    printf "%s %s %s|", $1, $2, $5 }'
}

# --- caretnames -------------------------------------------------------------
# Data only, so no float ABI: it links beside soft-float and hard-float
# code alike.
o=caretnames.o
check_common $o 0x70001000 "Hard or soft float" "None" none 0
# version 0, MIPS32 release 2, 32-bit GPRs, no FPU registers, fp_abi 0
# (any), no extension, no ASE, flags1 ODDSPREG, flags2 0.
same "$o: .MIPS.abiflags" "$(section_bytes "$dir/$o" .MIPS.abiflags)" \
  "00 00 20 02 01 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00"
same "$o: all sections" "$(sections "$dir/$o" | awk '{ printf "%s %s %s|", $1, $2, $4 }')" \
  ".reginfo MIPS_REGINFO A|.MIPS.abiflags MIPS_ABIFLAGS A|.mdebug.abi32 PROGBITS -|.rodata PROGBITS AX|.rodata.__caretnames.__caretnames PROGBITS AX|.rel.rodata.__caretnames.__caretnames REL I|.rodata.__caretnameslen.__caretnameslen PROGBITS AX|.note.GNU-stack PROGBITS -|.symtab SYMTAB -|.strtab STRTAB -|.shstrtab STRTAB -|"
same "$o: sections" "$(loaded_sections "$dir/$o")" \
  ".rodata 1536 AX 4|.rodata.__caretnames.__caretnames 1024 AX 4|.rodata.__caretnameslen.__caretnameslen 256 AX 4|"
# The two tables and the one section symbol that the relocations refer to;
# no file symbol, no other section symbol.
same "$o: all symbols" "$(symbols "$dir/$o" | awk '{ printf "%s %s %s|", $1, $2, $3 }')" \
  "- NOTYPE LOCAL|.rodata SECTION LOCAL|__caretnames OBJECT GLOBAL|__caretnameslen OBJECT GLOBAL|"
same "$o: global symbols" "$(globals "$dir/$o")" \
  "__caretnames OBJECT GLOBAL DEFAULT 0x00|__caretnameslen OBJECT GLOBAL DEFAULT 0x00|"
# Each table alone at the start of its own section, with its full size.
for t in __caretnames:1024 __caretnameslen:256; do
  name=${t%:*} size=${t#*:}
  idx=$("$readelf" -S -W "$dir/$o" | sed -n "s/^ *\[ *\([0-9]*\)\] \.rodata\.$name\.$name .*/\1/p")
  same "$o: $name placement" "$(symbols "$dir/$o" | awk -v n="$name" '$1 == n { print $6, $7, $8 }')" \
    "$idx 00000000 $size"
done
same "$o: relocations" "$(relocations "$dir/$o" | awk '
  { n++; want = sprintf("%08x", 4 * (n - 1))
    if ($1 != ".rel.rodata.__caretnames.__caretnames" || $2 != want || $3 != "R_MIPS_32" || $4 != ".rodata")
      bad = bad " " $0 }
  END { print n, bad }')" "256 "
# REL: the slot offsets are the addends, stored in the table's words.
"$objcopy" --dump-section ".rodata.__caretnames.__caretnames=$work/names" "$dir/$o" "$work/copy.o"
same "$o: addends in place" "$(od -An -v -tu4 "$work/names" | awk '
  { for (i = 1; i <= NF; i++) { want = c < 128 ? 4 * c : 512 + 8 * (c - 128)
      if ($i != want) bad = bad " " c; c++ } }
  END { print c, bad }')" "256 "
# The strings, slot by slot, zero-padded.
same "$o: .rodata contents" "$(section_bytes "$dir/$o" .rodata)" "$(awk '
  function digit(v) { return sprintf("%02x", v < 10 ? 48 + v : 87 + v) }
  BEGIN {
    for (c = 0; c < 256; c++) {
      if (c == 30) t = "5e 7e"
      else if (c < 32) t = sprintf("5e %02x", 64 + c)
      else if (c < 127) t = sprintf("%02x", c)
      else if (c == 127) t = "5e 3f"
      else t = "30 78 " digit(int(c / 16)) " " digit(c % 16)
      slot = c < 128 ? 4 : 8
      for (k = split(t, parts, " "); k < slot; k++) t = t " 00"
      out = out (c ? " " : "") t
    }
    print out
  }')"
same "$o: __caretnameslen contents" "$(section_bytes "$dir/$o" .rodata.__caretnameslen.__caretnameslen)" \
  "$(awk 'BEGIN { for (c = 0; c < 256; c++) printf "%s%s", c ? " " : "", c < 32 || c == 127 ? "02" : c < 127 ? "01" : "04"; print "" }')"

# --- ehsearch -----------------------------------------------------------------
o=ehsearch.o
check_common $o 0x72001000 "Soft float" "microMIPS" 3 0
same "$o: sections" "$(loaded_sections "$dir/$o")" ".text $(sections "$dir/$o" | awk '$1 == ".text" { print $3 }') AX 16|"
same "$o: global symbols" "$(globals "$dir/$o")" \
  "_Unwind_Search_Compact_eh_hdr FUNC GLOBAL HIDDEN 0x82|"
# The search's code size is held at what it is (scripts/target-figures
# prints it): at most 128 bytes. Only a deliberate change raises the
# figure. The function starts .text and fills it up to the section's
# 16-byte alignment, so its size is its code.
search_max=128
set -- $(symbols "$dir/$o" | awk '$1 == "_Unwind_Search_Compact_eh_hdr" { print $7, $8 }') 0 0
search_size=$2 text_size=$(sections "$dir/$o" | awk '$1 == ".text" { print $3 }')
[ "$search_size" -gt 0 ] && [ "$search_size" -le $search_max ] ||
  fail "$o: _Unwind_Search_Compact_eh_hdr is $search_size bytes, more than $search_max (or none)"
same "$o: search at the start of .text" "$1" "00000000"
same "$o: .text holds only the search" "$text_size" "$(( (search_size + 15) / 16 * 16 ))"
# Every code label carries the microMIPS mark; none is a function of its own
# that could be called from outside.
same "$o: local labels" "$(symbols "$dir/$o" | awk '$3 == "LOCAL" && $2 != "SECTION" && $2 != "FILE" && $1 != "-" &&
    !($2 == "NOTYPE" && $5 == "0x80" && $1 ~ /^\.L/) { print }')" ""
# Branches to its own labels only (kept by the assembler for linker
# relaxation); no call, no absolute reference.
same "$o: relocations" "$(relocations "$dir/$o" | awk '
  $1 != ".rel.text" || ($3 != "R_MICROMIPS_PC7_S1" && $3 != "R_MICROMIPS_PC10_S1" && $3 != "R_MICROMIPS_PC16_S1") || $4 !~ /^\.L/ { print }')" ""
same "$o: undefined symbols" "$(symbols "$dir/$o" | awk '$6 == "UND" && $1 != "-" { print $1 }')" ""

# --- ulmat_w_sqrt -----------------------------------------------------------
o=ulmat_w_sqrt.o
check_common $o 0x70001000 "Soft float" "None" 3 0
same "$o: sections" "$(loaded_sections "$dir/$o" | sed 's/\(\.text\._sqrtx\) [0-9]*/\1/')" ".text._sqrtx AX 4|"
same "$o: global symbols" "$(globals "$dir/$o")" \
  "_sqrtx FUNC GLOBAL DEFAULT 0x00|__ieee754_sqrt NOTYPE GLOBAL DEFAULT 0x00|__unorddf2 NOTYPE GLOBAL DEFAULT 0x00|__ltdf2 NOTYPE GLOBAL DEFAULT 0x00|__kernel_standard NOTYPE GLOBAL DEFAULT 0x00|"
same "$o: undefined symbols" "$(symbols "$dir/$o" | awk '$6 == "UND" && $1 != "-" { printf "%s ", $1 }')" \
  "__ieee754_sqrt __unorddf2 __ltdf2 __kernel_standard "
same "$o: other local symbols" "$(plain_locals "$dir/$o")" ""
# Direct absolute calls, in the order of the algorithm.
same "$o: relocations" "$(relocations "$dir/$o" | sort -k2 | awk '{ printf "%s %s %s|", $1, $3, $4 }')" \
  ".rel.text._sqrtx R_MIPS_26 __ieee754_sqrt|.rel.text._sqrtx R_MIPS_26 __unorddf2|.rel.text._sqrtx R_MIPS_26 __ltdf2|.rel.text._sqrtx R_MIPS_26 __kernel_standard|"

# --- sqrtfd -------------------------------------------------------------------
o=sqrtfd.o
check_common $o 0x70001000 "Hard float (double precision)" "None" 1 32
same "$o: sections" "$(loaded_sections "$dir/$o" | sed 's/\(\.text\) [0-9]*/\1/')" ".text AX 16|"
same "$o: global symbols" "$(globals "$dir/$o")" \
  "_sqrtfd FUNC GLOBAL DEFAULT 0x00|errno NOTYPE GLOBAL DEFAULT 0x00|"
same "$o: undefined symbols" "$(symbols "$dir/$o" | awk '$6 == "UND" && $1 != "-" { printf "%s ", $1 }')" "errno "
same "$o: other local symbols" "$(plain_locals "$dir/$o")" ""
# errno by its full 32-bit address.
same "$o: relocations" "$(relocations "$dir/$o" | sort -k2 | awk '{ printf "%s %s %s|", $1, $3, $4 }')" \
  ".rel.text R_MIPS_HI16 errno|.rel.text R_MIPS_LO16 errno|"

finish layout
