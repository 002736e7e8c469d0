#!/bin/sh
# The examples of the programs' manual pages, as the installation tree TREE
# (whose path may contain spaces) ships them, typed as a user types them:
# with the tree's bin/bin on PATH, in a folder with the sources they name,
# each page's commands in order. Every command must succeed.
#
# usage: man_examples_test.sh TREE
set -u
tree=$1
. "$(dirname "$0")/../shell_checks.sh"

# Sources of the kind the examples compile: they include the compiler's
# own headers, and the program has the entry point that links need.
mkdir -p "$work/sources"
for name in uart crc ring; do
  printf '#include <stdint.h>\n#include <stddef.h>\nuint32_t %s_step(uint32_t x) { return x * 3u + (uint32_t)sizeof(size_t); }\n' \
    "$name" >"$work/sources/$name.c"
done
printf '#include <stdint.h>\nuint32_t uart_step(uint32_t);\nuint32_t crc_step(uint32_t);\nvolatile uint32_t out;\nvoid _start(void) { out = uart_step(1) + crc_step(2); for (;;) {} }\n' \
  >"$work/sources/main.c"

ZOR=$tree
export ZOR
pages=0
for page in "$tree"/share/man/man1/zor-*.1; do
  name=${page##*/}
  name=${name%.1}
  dir="$work/$name"
  cp -R "$work/sources" "$dir"
  # The page's own copy of its program, for the example of a program that
  # lies outside the tree.
  cp "$tree/bin/bin/$name" "$dir/"
  # The lines between .EX and .EE, unescaped; the tree of the examples,
  # /opt/toolchain, is this one.
  sed -n '/^\.EX$/,/^\.EE$/p' "$page" | sed -e '/^\.E[XE]$/d' -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" \
    -e 's|/opt/toolchain|"$ZOR"|g' >"$dir/commands"
  [ -s "$dir/commands" ] || fail "$name: the page has no examples"
  while IFS= read -r command; do
    if ! (cd "$dir" && PATH="$tree/bin/bin:/usr/bin:/bin" sh -c "$command") >"$dir/out" 2>&1; then
      cat "$dir/out"
      fail "$name: $command"
    fi
  done <"$dir/commands"
  echo "  $name: $(wc -l <"$dir/commands") example commands ran"
  pages=$((pages + 1))
done
[ $pages -eq 5 ] || fail "$pages pages with examples in the tree, want 5"

finish man_examples
