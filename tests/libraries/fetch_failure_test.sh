#!/bin/sh
# A source package that cannot be fetched stops the library tests with
# its name, and leaves nothing in the cache that a later run would take
# for it.
#
# usage: fetch_failure_test.sh PACKAGE
#   PACKAGE  a source package, NAME=VERSION, of a version that no archive has
set -u
package=$1
. "$(dirname "$0")/../shell_checks.sh"

cache="$work/source cache"
if sh "$(dirname "$0")/fetch_sources.sh" "$cache" "$package" >"$work/out" 2>&1; then
  fail "fetch_sources.sh succeeded for $package"
fi
grep -qF "cannot fetch the source package $package" "$work/out" ||
  { cat "$work/out"; fail "no message naming $package"; }
[ -z "$(find "$cache" -name .complete)" ] || fail "the failed fetch is marked complete"
finish fetch_failure
