#!/bin/sh
# The programs' manual pages as the build made them: the linter has no
# warning for any of them, and each is the page of its own program (its
# title, its name, and the leading-dash rule in zor-ar's page alone). Fails
# when the linter is missing, rather than passing unchecked.
#
# usage: man_pages.sh MANDOC PAGE...
set -u
mandoc=$1
shift
. "$(dirname "$0")/../shell_checks.sh"

if [ ! -x "$mandoc" ]; then
  echo "man_pages: the linter mandoc is missing ($mandoc); scripts/install-deps installs it"
  exit 1
fi
[ $# -eq 4 ] || fail "$# pages, want 4 (zor-ar, zor-nm, zor-ranlib, zor-cc)"

for page in "$@"; do
  name=${page##*/}
  name=${name%.1}
  "$mandoc" -Tlint -W warning "$page" || fail "$name: the linter warned"
  title=$(sed -n 's/^\.TH \([^ ]*\) .*/\1/p' "$page")
  [ "$title" = "$(echo "$name" | tr a-z- A-Z-)" ] || fail "$name: title [$title]"
  text=$("$mandoc" -Tascii -O width=1000 "$page" | col -b | tr -s " ")
  if [ "$name" = zor-cc ]; then
    summary="zor-cc, zor-c++ - compile and link C and C++ for the ulmatra microcontroller core"
  else
    summary="$name - run the ulmatra target's ${name#zor-} with the LTO plugin"
  fi
  echo "$text" | grep -qxF " $summary" || fail "$name: NAME section"
  dash=no
  echo "$text" | grep -q 'puts a - in front of a first argument' && dash=yes
  want=no
  [ "$name" = zor-ar ] && want=yes
  [ "$dash" = "$want" ] || fail "$name: leading-dash rule shown: $dash, want $want"
  ! echo "$text" | grep -Eq "@[A-Za-z_]+@" || fail "$name: a setting is not filled in"
done

finish man_pages
