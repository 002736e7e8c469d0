#!/bin/sh
# The installation tree that the example tests build against: a copy of
# the staged tree (make stages it, as make dist packs it) at TREE, whose
# path should contain a space, so that the tree is used away from where it
# was made. It copies under the lock that staging holds (LOCK, the
# scripts' build/trees.lock), so that it never copies a tree half staged.
#
# usage: install_tree.sh STAGED TREE LOCK
set -u
staged=$1 tree=$2 lock=$3
. "$(dirname "$0")/../shell_checks.sh"

mkdir -p "$(dirname "$lock")"
exec 8>>"$lock"
flock -s 8

[ -d "$staged" ] || stop install_tree "no tree at $staged; make stages one"
for part in bin/bin/zor-ar bin/bin/zor-ranlib ulmatra/bin/ld \
    bin/bin/zor/ulmatra/4.8.3/liblto_plugin.so ulmatra/lib/caretnames.o share/zor/toolchain.cmake \
    share/zor/bazel/BUILD.tree; do
  [ -e "$staged/$part" ] || fail "the tree $staged has no $part; make stages a complete one"
done
rm -rf "$tree"
mkdir -p "$(dirname "$tree")"
cp -R "$staged" "$tree" || stop install_tree "copying $staged"
finish install_tree
