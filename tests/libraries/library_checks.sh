# Shared by the library tests, sourced after ../shell_checks.sh and
# ../examples/firmware_checks.sh: the tree's tools on PATH, the small C
# library that the firmware links with, the Debian sources unpacked, and
# the checks of archives that autotools and CMake make.
#
# The builds run in $build, a folder without spaces: neither make nor
# libtool can name files under one. The tree's path has a space; its
# programs are named by bare name from PATH, since autoconf's variables
# cannot hold a quoted path.

build=$(mktemp -d) || exit 1
trap 'rm -rf "$work" "$build"' EXIT
PATH="$tree/bin/bin:$PATH"
export PATH
fixture="$(cd "$(dirname "$0")" && pwd)/fixture"
firmware="$(cd "$(dirname "$0")" && pwd)/firmware"

# sysroot DIR: the C library that a user would install for the firmware,
# in DIR: its headers in DIR/include, its start file DIR/lib/crt0.o and
# DIR/lib/libc.a, compiled without link-time optimisation.
sysroot() {
  mkdir -p "$1/lib" &&
    cp -R "$fixture/include" "$1/" &&
    zor-cc -std=c11 -O2 -Wall -Wextra -ffreestanding -isystem "$1/include" \
      -c "$fixture/crt0.c" -o "$1/lib/crt0.o" &&
    zor-cc -std=c11 -O2 -Wall -Wextra -ffreestanding -isystem "$1/include" \
      -c "$fixture/libc.c" -o "$1/lib/libc.o" &&
    zor-ar rcs "$1/lib/libc.a" "$1/lib/libc.o"
}

# unpack SOURCE DIR: the source package SOURCE (NAME=VERSION), fetched
# into $sources, unpacked with Debian's patches into DIR.
unpack() {
  dsc=$(find "$sources/$(echo "$1" | tr = _)" -name '*.dsc' 2>/dev/null | head -n 1)
  [ -n "$dsc" ] || { fail "the source package $1 was not fetched into $sources"; return 1; }
  dpkg-source --no-check -x "$dsc" "$2" >"$2.unpack.log" 2>&1 ||
    { cat "$2.unpack.log"; fail "unpacking $dsc"; return 1; }
}

# members ARCHIVE: the archive's member names, one a line.
members() {
  zor-ar t "$1"
}

# index_entries ARCHIVE: the archive index as "SYMBOL MEMBER" lines.
index_entries() {
  zor-nm -s "$1" 2>/dev/null | awk '/^Archive index:/ { on = 1; next } NF == 0 { on = 0 }
    on && $2 == "in" { print $1, $3 }'
}

# defined_symbols ARCHIVE: the global symbols that its members define, as
# "SYMBOL MEMBER" lines, read through the plugin.
defined_symbols() {
  zor-nm -g --defined-only "$1" 2>/dev/null | awk '/:$/ { member = substr($1, 1, length($1) - 1); next }
    NF >= 2 { print $NF, member }'
}

# check_index NAME ARCHIVE: ARCHIVE has an index, and it lists every
# global symbol that its members define, with the member.
check_index() {
  has_index "$2" || { fail "$1: ${2##*/} has no symbol index"; return; }
  index_entries "$2" | sort >"$work/$1.index"
  defined_symbols "$2" | sort >"$work/$1.defined"
  [ -s "$work/$1.index" ] || fail "$1: the index of ${2##*/} is empty"
  cmp -s "$work/$1.index" "$work/$1.defined" ||
    { diff "$work/$1.index" "$work/$1.defined"; fail "$1: the index of ${2##*/} is not its members' symbols"; }
}

# firmware_link SYSROOT OUTPUT [options and inputs...]: the firmware
# for the core, linked by zor-cc with link-time optimisation from its
# sources and the check tally, with the C library; its messages in
# OUTPUT.log.
firmware_link() {
  root=$1 output=$2
  shift 2
  zor-cc -std=c11 -O2 -flto -Wall -Wextra -isystem "$root/include" -I"$firmware" \
    "$firmware/check.c" "$@" -L"$root/lib" -Wl,"$root/lib/crt0.o" -lc -o "$output" \
    >"$output.log" 2>&1
}

# link_firmware NAME SYSROOT OUTPUT [options and inputs...]: the same,
# a failure of the test when it fails.
link_firmware() {
  name=$1
  shift
  firmware_link "$@" || { cat "$2.log"; fail "$name: the firmware link"; return 1; }
}
