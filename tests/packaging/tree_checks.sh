# Shared by the packaging tests: what packaging/hosts says of each host
# (through the scripts' own functions), unpacking a tree, and running a
# host's programs as that host would: in a sandbox that holds nothing of
# this machine but the C library's package, or through the emulator that
# binfmt_misc registers for them, with a root of nothing but the host's C
# library.
#
# The sourcing test sets src (the source tree) first, and sources
# ../shell_checks.sh.
top=$src
build="$top/build"
. "$top/scripts/trees.sh"
. "$top/tests/examples/firmware_checks.sh"

# The packaging scripts end with exit on failure: here that ends the test.
trees_fail() {
  stop "$(basename "$0" .sh)" "$*"
}

# A part that make check's set-up installs is a failure when missing;
# elsewhere the test is skipped (exit 77) with the reason.
missing_part() {
  [ -z "${ZOR_TEST_REQUIRE_ALL_PARTS:-}" ] || stop "$(basename "$0" .sh)" "$*"
  echo "skipped: $*"
  exit 77
}

# unpack TARBALL DIR: the tarball unpacked in DIR, which must then hold
# exactly one folder; prints it.
unpack() {
  mkdir -p "$2"
  tar -xzf "$1" -C "$2" || { fail "cannot unpack $1"; return 1; }
  set -- "$2"/*
  [ $# -eq 1 ] && [ -d "$1" ] || { fail "the tarball unpacks into more than one folder: $*"; return 1; }
  echo "$1"
}

# use_binfmt NAME: the binfmt_misc entry NAME is registered and enabled,
# as Debian's qemu-user-binfmt registers it at boot from its
# /usr/lib/binfmt.d file; registered here when it is missing.
use_binfmt() {
  local name=$1 dir=/proc/sys/fs/binfmt_misc
  local conf="/usr/lib/binfmt.d/$name.conf"
  if [ -f "$dir/$name" ] && head -n 1 "$dir/$name" | grep -qx enabled; then
    return 0
  fi
  [ -f "$conf" ] || missing_part "no $conf (Debian's qemu-user-binfmt) to register $name from"
  [ "$(id -u)" -eq 0 ] || missing_part "$name is not registered with binfmt_misc, and only root can register it"
  if [ ! -f "$dir/register" ]; then
    mount -t binfmt_misc binfmt_misc "$dir" || trees_fail "cannot mount binfmt_misc on $dir"
  fi
  [ ! -f "$dir/$name" ] || echo -1 >"$dir/$name"
  grep -v '^[#;]' "$conf" >"$dir/register" || trees_fail "cannot register $name from $conf"
  head -n 1 "$dir/$name" | grep -qx enabled || trees_fail "$name is registered but not enabled"
}

# host_runner HOST TREE WORK: sets up how this machine runs HOST's programs
# and sets `runner` to the command that runs one, as that host would with
# nothing of this machine: a sandbox whose root is only the C library's
# package, with the tree read-only, WORK and a /tmp; or, for an emulated
# host, the binfmt_misc entry and an empty environment but for the C
# library's package as the emulator's root (QEMU_LD_PREFIX). The emulator
# takes what that root lacks from this machine's own root, so a machine
# with libraries of the host's architecture cannot test such a tree. With
# share_network set the sandbox keeps this machine's network, for a
# debugger that connects to an emulator on 127.0.0.1.
host_runner() {
  local host=$1 tree=$2 work=$3 entry libc_root triplet d
  entry=$(host_field "$host" runner)
  triplet=$(host_field "$host" triplet)
  libc_root=$(package_root "$(host_field "$host" arch)" "$(host_lines libc "$host")")
  runner="$work/run in host"
  if [ "$entry" = - ]; then
    command -v bwrap >/dev/null || missing_part "no bwrap (bubblewrap) for the sandbox"
    # The tree lies inside the work folder: its read-only bind comes after
    # the work folder's. The dynamic loader finds $ORIGIN through
    # /proc/self/exe, as on any Linux host.
    sandbox_args=(--die-with-parent --unshare-all --clearenv --setenv PATH /usr/bin:/bin
                  --proc /proc --tmpfs /tmp
                  --bind "$work" "$work" --ro-bind "$tree" "$tree")
    [ -z "${share_network:-}" ] || sandbox_args+=(--share-net)
    for d in "$libc_root"/*; do
      sandbox_args+=(--ro-bind "$d" "/${d##*/}")
    done
    {
      echo '#!/bin/bash'
      printf 'exec bwrap'
      printf ' %q' "${sandbox_args[@]}"
      echo ' --chdir "$PWD" "$@"'
    } >"$runner"
  else
    for d in "/lib/$triplet" "/usr/lib/$triplet"; do
      [ ! -e "$d" ] || trees_fail "this machine has $d, from which the emulator would take what" \
        "the $host tree lacks: the tree cannot be tested here"
    done
    use_binfmt "$entry"
    {
      echo '#!/bin/bash'
      printf 'exec env -i QEMU_LD_PREFIX=%q "$@"\n' "$libc_root"
    } >"$runner"
  fi
  chmod +x "$runner"
}

# run_in_host COMMAND...: COMMAND run as the host runs it.
run_in_host() {
  "$runner" "$@"
}

tree_readelf() {
  run_in_host "$tree/ulmatra/bin/readelf" "$@"
}

# ld_part HOST: the package and file of the host's ld; two hosts whose ld
# is the same link the same images.
ld_part() {
  host_lines part "$1" | awk '$1 == "ulmatra/bin/ld" { print $2, $3 }'
}
