#!/bin/bash
# The record of the build machine's own packages that went into a tree,
# held to packaging/build-machine, with the build of this machine's host
# that make dist made, read under the trees' lock: as recorded, it
# passes; a package whose version differs, one that the record lacks and
# one that it has in excess stop make dist's mode (ZOR_PINS=exact),
# naming the package, and give a notice in make check's (fallback), where
# the tree then records the machine as it is.
#
# usage: build_machine_test.sh SRC
set -u
src=$1
. "$(dirname "$0")/../shell_checks.sh"
. "$(dirname "$0")/tree_checks.sh"

host=$(native_host)
# The build is read, and its links run again, while no staging, make dist
# or other packaging test changes it; once: the cases below take what it
# found.
lock_trees
[ -f "$build/hosts/$host/CMakeCache.txt" ] || missing_part "no build in $build/hosts/$host: make dist makes one"
build_machine_packages "$host" >"$work/installed" || stop build_machine "the build machine's packages"
exec 8>&-
grep -q "^$host " "$build_machine_file" || fail "${build_machine_file#"$top/"} records nothing for $host"
build_machine_packages() { cat "$work/installed"; }

# recorded CASE MODE: build_machine_record in CASE's folder, with
# CASE.record as the record and ZOR_PINS=MODE; messages in CASE.log.
recorded() {
  (
    build_machine_file="$work/$1.record" pins_mode=$2
    trees_fail() { echo "$*" >&2; exit 1; }
    build_machine_record "$host" "$work/$1"
  ) >"$work/$1.log" 2>&1
}

cp "$build_machine_file" "$work/same.record"
if recorded same exact; then
  [ ! -s "$work/same.log" ] || { cat "$work/same.log"; fail "as recorded: a message"; }
  [ "$(awk '{ print $1 ":" $3, $2 }' "$work/same/packages" | sort)" = \
    "$(awk -v host="$host" '$1 == host { print $2, $3 }' "$build_machine_file" | sort)" ] ||
    fail "as recorded: the tree's list is not the record's"
  for name in $(awk '{ print $1 }' "$work/same/packages"); do
    cmp -s "$work/same/copyright/$name" "$(realpath -m "/usr/share/doc/$name")/copyright" ||
      fail "as recorded: the notice of $name is not the installed package's"
  done
  echo "  as recorded: $(wc -l <"$work/same/packages") packages, with their notices"
else
  cat "$work/same.log"
  fail "the build machine as recorded was refused"
fi

# The package of the first line for the host, its version changed; the
# last, left out; one that no build uses, added.
read -r changed_package version < <(awk -v host="$host" '$1 == host { print $2, $3; exit }' "$build_machine_file")
dropped=$(awk -v host="$host" '$1 == host { p = $2 } END { print p }' "$build_machine_file")
# CASE|EDIT|TEXT: the record edited by the sed script EDIT; TEXT, with
# the record's path for @RECORD@, must be in the refusal and the notice.
while IFS='|' read -r case edit text; do
  sed "$edit" "$build_machine_file" >"$work/$case.record"
  if recorded "$case" exact; then
    fail "$case: make dist's mode took it"
  else
    want=${text//@RECORD@/$work/$case.record}
    grep -qF -- "trees: $host: $want" "$work/$case.log" && grep -qF "differs from its record" "$work/$case.log" ||
      { cat "$work/$case.log"; fail "$case: the refusal does not say '$want'"; }
  fi
  cp "$work/$case.record" "$work/$case-fallback.record"
  if recorded "$case-fallback" fallback; then
    want=${text//@RECORD@/$work/$case-fallback.record}
    grep -qF "trees: notice: $host: $want" "$work/$case-fallback.log" ||
      { cat "$work/$case-fallback.log"; fail "$case: no notice '$want'"; }
    cmp -s "$work/$case-fallback/packages" "$work/same/packages" ||
      fail "$case: with a notice, the tree does not record the machine as it is"
  else
    cat "$work/$case-fallback.log"
    fail "$case: make check's mode refused it"
  fi
  echo "  $case: refused, or a notice: ${text//@RECORD@/the record}"
done <<EOF_CASES
version|s/^\($host ${changed_package//./\\.} \).*/\10:0.0-zor1/|the build machine's ${changed_package%%:*} (${changed_package#*:}) is $version, where @RECORD@ records 0:0.0-zor1
missing|/^$host ${dropped//./\\.} /d|the build machine's ${dropped%%:*} $(awk -v host="$host" -v p="$dropped" '$1 == host && $2 == p { print $3 }' "$build_machine_file") (${dropped#*:}) went into the tree, and @RECORD@ does not record it
excess|\$a $host zor-unused:all 1.0|@RECORD@ records the build machine's zor-unused 1.0 (all), which no longer goes into the tree
EOF_CASES

finish build_machine
