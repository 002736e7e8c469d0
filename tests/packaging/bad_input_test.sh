#!/bin/bash
# make dist stops on what it cannot make a tree of, with a message naming
# it, and writes no tarball: a package that cannot be fetched, and a
# library that a program loads but no package named gives.
#
# usage: bad_input_test.sh SRC
set -u
src=$1
. "$(dirname "$0")/../shell_checks.sh"
. "$(dirname "$0")/tree_checks.sh"

# refused NAME MESSAGE SED: make dist with the hosts file edited by SED
# fails, says MESSAGE, and leaves its output folder without a tarball.
refused() {
  sed -E "$3" "$hosts_file" >"$work/$1.hosts"
  cmp -s "$hosts_file" "$work/$1.hosts" && { fail "$1: the edit changed nothing"; return; }
  mkdir -p "$work/$1"
  if ZOR_HOSTS_FILE="$work/$1.hosts" bash "$src/scripts/dist" "$work/$1" >"$work/$1.log" 2>&1; then
    fail "$1: make dist succeeded"
  fi
  grep -qF "$2" "$work/$1.log" || { cat "$work/$1.log"; fail "$1: no message \"$2\""; }
  [ -z "$(ls -A "$work/$1")" ] || fail "$1: left $(ls -A "$work/$1")"
}

native=$(native_host)
last=$(host_names | tail -n 1)
# The last host fails only after the others' parts were made.
refused unfetchable "cannot fetch the package zor-no-such-package" \
  "s/^(part $last ulmatra\/bin\/ar) [^ ]+/\1 zor-no-such-package/"
refused unlisted "libzstd.so.1, which ulmatra/bin/as loads, is in none of the packages" \
  "/^libs $native /s/ libzstd1//"

finish bad_input
