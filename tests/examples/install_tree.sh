#!/bin/sh
# The installation tree that the example tests build against: this build
# installed as a packager installs it (with the target's tools and the
# plugin), then moved to TREE, whose path should contain a space, so that
# the tree is used away from where it was installed.
#
# usage: install_tree.sh CMAKE BUILD_DIR TREE
set -u
cmake=$1 build=$2 tree=$3
. "$(dirname "$0")/../shell_checks.sh"

rm -rf "$tree"
"$cmake" --install "$build" --prefix "$work/staged" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAILED: install"; exit 1; }
mkdir -p "$(dirname "$tree")"
mv "$work/staged" "$tree"
for part in bin/bin/zor-ar bin/bin/zor-ranlib ulmatra/bin/ld \
    bin/bin/zor/ulmatra/4.8.3/liblto_plugin.so ulmatra/lib/caretnames.o; do
  [ -e "$tree/$part" ] || {
    echo "FAILED: the installed tree has no $part; the build must be configured" \
      "with ZOR_PACKAGE_TOOLS_DIR and ZOR_PACKAGE_PLUGIN (as make check does)"
    exit 1
  }
done
finish install_tree
