#!/bin/bash
# How the trees' scripts take the source package that the compiler runtime
# is built from: the pinned version of the tree's clang, refused when the
# pin names another version than the clang's or one that Debian does not
# serve; with ZOR_PINS=fallback, as staging and make check run, the
# source of the clang's own version instead, with a notice. The source
# package is fetched once into build/sources/, which the cases share.
#
# usage: runtime_source_test.sh SRC
set -u
src=$1
. "$(dirname "$0")/../shell_checks.sh"
. "$(dirname "$0")/tree_checks.sh"

read -r name version _ <<<"$(runtime_source_lines | head -n 1)"
[ -n "$version" ] || stop runtime_source "packaging/source-pins names no version"
unserved=1:0.0.1-1

# fetched CASE MODE PIN_VERSION CLANG_VERSION: fetch_runtime_source with
# source pins of PIN_VERSION (the pinned files otherwise) and
# ZOR_PINS=MODE, for a tree whose clang is CLANG_VERSION; its messages go
# to CASE.log, and CASE.dir holds its answer.
fetched() {
  { echo "# $1"; runtime_source_lines | awk -v v="$3" '{ $2 = v; print }'; } >"$work/$1.pins"
  (
    trees_fail() { echo "$*" >&2; exit 1; }
    source_pins_file="$work/$1.pins" pins_mode=$2
    fetch_runtime_source "$4" >"$work/$1.dir"
  ) 2>"$work/$1.log"
}

if fetched pinned exact "$version" "$version"; then
  dir=$(cat "$work/pinned.dir")
  [ "$dir" = "$build/sources/${name}_${version#*:}" ] || fail "the pinned source is in $dir"
  [ -n "$(find "$dir" -name '*.orig.tar.*')" ] || fail "no .orig tarball in $dir"
  [ ! -s "$work/pinned.log" ] || { cat "$work/pinned.log"; fail "the pinned source: messages"; }
else
  cat "$work/pinned.log"
  fail "the pinned source $name $version"
fi

# CASE MODE PIN_VERSION FAILS TEXT: the message that the case gives.
while read -r case mode pin fails text; do
  [ "$pin" = unserved ] && pin=$unserved
  text=${text//@UNSERVED@/$unserved}
  text=${text//@VERSION@/$version}
  if fetched "$case" "$mode" "$pin" "$version"; then
    [ "$fails" = no ] || fail "$case: taken"
    [ "$(cat "$work/$case.dir")" = "$build/sources/${name}_${version#*:}" ] ||
      fail "$case: the source of the clang's version is not the one taken, but $(cat "$work/$case.dir")"
  else
    [ "$fails" = yes ] || { cat "$work/$case.log"; fail "$case: refused"; }
  fi
  grep -qF "$text" "$work/$case.log" || { cat "$work/$case.log"; fail "$case: no message \"$text\""; }
done <<'EOF_CASES'
other-exact exact unserved yes pins llvm-toolchain-14 @UNSERVED@, but the tree's clang is @VERSION@; refresh the pins
other-fallback fallback unserved no pins llvm-toolchain-14 @UNSERVED@, but the tree's clang is @VERSION@; using the source of the tree's clang, @VERSION@
EOF_CASES

# A pinned version that Debian does not serve, for a clang of that version.
if fetched unserved exact "$unserved" "$unserved"; then
  fail "a source package that Debian does not serve was taken"
else
  grep -qF "cannot fetch the source package $name $unserved, the version that" "$work/unserved.log" ||
    { cat "$work/unserved.log"; fail "an unserved source: no message"; }
fi
finish runtime_source
