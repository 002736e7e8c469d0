#!/bin/sh
# The Debian source packages that the library tests build, fetched once
# with apt-get source --download-only into CACHE, a folder per package
# and version, and reused from there by later runs. The versions are
# named: only the main archive serves sources, so a package whose
# security update is current is named by the main archive's version. A
# source that cannot be fetched stops the tests with its name.
#
# usage: fetch_sources.sh CACHE NAME=VERSION...
set -u
cache=$1
shift
. "$(dirname "$0")/../shell_checks.sh"

for source in "$@"; do
  dir="$cache/$(echo "$source" | tr = _)"
  [ -f "$dir/.complete" ] && continue
  rm -rf "$dir"
  mkdir -p "$dir"
  # apt runs the download as its own user, who needs to write there.
  chmod 0777 "$dir"
  if (cd "$dir" && apt-get source --download-only -q "$source") >"$dir.log" 2>&1 &&
      [ -n "$(find "$dir" -name '*.dsc')" ]; then
    chmod 0755 "$dir"
    touch "$dir/.complete"
  else
    sed -n 's/^E: /  /p' "$dir.log"
    fail "cannot fetch the source package $source (are deb-src entries configured? make deps adds them)"
  fi
done
finish fetch_sources
