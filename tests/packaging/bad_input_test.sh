#!/bin/bash
# make dist stops on what it cannot make a tree of, with a message naming
# it, and writes no tarball: a fault in packaging/hosts, a package without
# a pin, a pinned version that Debian does not serve, and a library that
# a program loads but no package named gives. Nor does a run stopped
# while it packs.
#
# usage: bad_input_test.sh SRC
set -u
src=$1
. "$(dirname "$0")/../shell_checks.sh"
. "$(dirname "$0")/tree_checks.sh"

# refused NAME FILE PATTERN SED: make dist, with FILE (hosts or pins)
# edited by SED and the pins held to, fails, says what the extended
# regular expression PATTERN matches, and leaves its output folder
# without a tarball.
refused() {
  local name=$1 which=$2 pattern=$3 edit=$4 original
  case $which in hosts) original=$hosts_file ;; pins) original=$pins_file ;; esac
  sed -E "$edit" "$original" >"$work/$name.$which"
  cmp -s "$original" "$work/$name.$which" && { fail "$name: the edit changed nothing"; return; }
  mkdir -p "$work/$name"
  if env ZOR_PINS=exact "ZOR_${which^^}_FILE=$work/$name.$which" \
      bash "$src/scripts/dist" "$work/$name" >"$work/$name.log" 2>&1; then
    fail "$name: make dist succeeded"
  fi
  grep -qE "$pattern" "$work/$name.log" || { cat "$work/$name.log"; fail "$name: no message matching $pattern"; }
  [ -z "$(ls -A "$work/$name")" ] || fail "$name: left $(ls -A "$work/$name")"
  echo "  $name: $(grep -E "$pattern" "$work/$name.log" | head -n 1)"
}

native=$(native_host)
arch=$(host_field "$native" arch)
last=$(host_names | tail -n 1)
refused outside hosts "hosts: .*:[0-9]+: the path \.\./ar is not inside the tree" \
  "s/^(part $last) ulmatra\/bin\/ar /\1 ..\/ar /"
refused unpinned hosts "the package zor-no-such-package \(.*\) has no pin in .*refresh the pins: make pins" \
  "s/^(part $last ulmatra\/bin\/ar) [^ ]+/\1 zor-no-such-package/"
refused unserved pins "cannot fetch libmd0 0\.0\.0-zor1 \($arch\), the version that .* names.*Refresh the pins: make pins" \
  "s/^(libmd0:$arch) [^ ]+ [^ ]+/\1 0.0.0-zor1 libmd0_0.0.0-zor1_$arch.deb/"
refused unlisted hosts "libzstd\.so\.1, which ulmatra/bin/as loads, is in none of the packages" \
  "/^libs $native /s/ libzstd1//"

# A run stopped while it packs leaves its output folder as it was: no
# tarball, whole or cut short, and no scratch folder.
mkdir -p "$work/stopped"
bash "$src/scripts/dist" "$work/stopped" >"$work/stopped.log" 2>&1 &
dist_pid=$!
for i in $(seq 1200); do
  compgen -G "$work/stopped/.dist.*/*.tar.gz" >/dev/null && break
  kill -0 $dist_pid 2>/dev/null || break
  sleep 0.1
done
if compgen -G "$work/stopped/.dist.*/*.tar.gz" >/dev/null; then
  kill -TERM $dist_pid
  wait $dist_pid && fail "stopped: make dist exited 0 after SIGTERM"
  [ -z "$(ls -A "$work/stopped")" ] || fail "stopped: left $(ls -A "$work/stopped")"
  echo "  stopped while packing: nothing left in its folder"
else
  wait $dist_pid
  cat "$work/stopped.log"
  fail "stopped: make dist packed no tarball in a scratch folder inside its output folder"
fi

finish bad_input
