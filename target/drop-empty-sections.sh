#!/bin/sh
# Finishes a target object with llvm-objcopy: drops the sections that the
# tools add but the object must leave empty (.text, .data, .bss), and
# applies the other objcopy arguments. A section to drop that holds
# anything stops the build instead, since its contents would be lost from
# the firmware without a word; the output is then not written.
#
# usage: drop-empty-sections.sh READELF OBJCOPY INPUT OUTPUT SECTIONS [OBJCOPY_ARGS...]
#   SECTIONS  the sections to drop, separated by ","; a missing one is fine
set -u
readelf=$1 objcopy=$2 input=$3 output=$4 drop=$5
shift 5
object=${output##*/}
rm -f "$output"

table=$("$readelf" -S -W "$input") || exit 1
# One line per section: name size (hex).
sizes=$(echo "$table" | awk '
  /^ *\[ *[0-9]+\]/ { sub(/^ *\[ *[0-9]+\] */, ""); print $1, $5 }')

failed=0
for name in $(echo "$drop" | tr ',' ' '); do
  for size in $(echo "$sizes" | awk -v n="$name" '$1 == n { print $2 }'); do
    bytes=$((0x$size))
    if [ "$bytes" -ne 0 ]; then
      echo "error: $object: section $name is not empty (size $bytes); dropping it would lose what it holds" >&2
      failed=1
    fi
  done
  set -- "$@" --remove-section="$name"
done
[ "$failed" -eq 0 ] || exit 1
exec "$objcopy" "$@" "$input" "$output"
