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
# as a system root for zor-cc's --sysroot: its headers in DIR/usr/include,
# its start file DIR/usr/lib/crt0.o and DIR/usr/lib/libc.a, compiled
# without link-time optimisation.
sysroot() {
  mkdir -p "$1/usr/lib" &&
    cp -R "$fixture/include" "$1/usr/" &&
    zor-cc --sysroot="$1" -std=c11 -O2 -Wall -Wextra -ffreestanding \
      -c "$fixture/crt0.c" -o "$1/usr/lib/crt0.o" &&
    zor-cc --sysroot="$1" -std=c11 -O2 -Wall -Wextra -ffreestanding \
      -c "$fixture/libc.c" -o "$1/usr/lib/libc.o" &&
    zor-ar rcs "$1/usr/lib/libc.a" "$1/usr/lib/libc.o"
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
  zor-cc --sysroot="$root" -std=c11 -O2 -flto -Wall -Wextra -I"$firmware" \
    "$firmware/check.c" "$@" -o "$output" >"$output.log" 2>&1
}

# link_firmware NAME SYSROOT OUTPUT [options and inputs...]: the same,
# a failure of the test when it fails.
link_firmware() {
  name=$1
  shift
  firmware_link "$@" || { cat "$2.log"; fail "$name: the firmware link"; return 1; }
}

# build_library NAME [configure arguments...]: unpacks $package into
# $build/NAME, configures it for the core with the tree's tools and the C
# library in $root (static, $cflags, $configure_options), and builds the
# folders $make_dirs with make V=1 and installs them into
# $build/NAME-prefix with make install-strip, which strips with the
# tree's strip and must say nothing of the bitcode; $build/NAME.built
# marks success, for builds run in the background.
# zor-cc links the system root's start file and C library itself.
build_library() {
  name=$1
  shift
  dir="$build/$name"
  unpack "$package" "$dir" || return 1
  # shellcheck disable=SC2086
  (cd "$dir" && ./configure --host=mipsel-unknown-elf $configure_options --prefix="$build/$name-prefix" \
     CC=zor-cc AR=zor-ar NM=zor-nm RANLIB=zor-ranlib CFLAGS="$cflags" CPPFLAGS="--sysroot=$root" \
     LDFLAGS="--sysroot=$root" "$@") \
    >"$work/$name.configure.log" 2>&1 ||
    { cat "$work/$name.configure.log"; fail "$name: configure"; return 1; }
  for d in $make_dirs; do
    (cd "$dir" && make -C "$d" V=1 && make -C "$d" install-strip) || return 1
  done >"$work/$name.make.log" 2>&1 || { cat "$work/$name.make.log"; fail "$name: make"; return 1; }
  ! grep -E 'strip.*(file format not recognized|Unable to recognise)' "$work/$name.make.log" ||
    { fail "$name: make install-strip: strip could not read the bitcode"; return 1; }
  grep -qE 'mipsel-unknown-elf-strip .*\.a$' "$work/$name.make.log" ||
    { fail "$name: make install-strip stripped no library with the tree's strip"; return 1; }
  touch "$build/$name.built"
}

# built NAME...: whether each of these builds succeeded (a failed one
# has shown its messages).
built() {
  for name in "$@"; do
    [ -f "$build/$name.built" ] || { fail "$name: the build failed"; return 1; }
  done
}

# symbol_pipe LIBTOOL NM OBJECT...: what the global symbol pipe of the
# libtool script LIBTOOL makes of NM's listing of the objects, as libtool
# runs it for -dlpreopen and -export-symbols-regex: "TYPE SYMBOL SYMBOL".
symbol_pipe() {
  pipe=$(sed -n 's/^global_symbol_pipe=//p' "$1")
  eval "pipe=$pipe"
  lister=$2
  shift 2
  for object in "$@"; do "$lister" "$object" 2>/dev/null; done | eval "$pipe"
}

# check_symbol_pipe NAME LIBTOOL OBJECT SYMBOL...: the pipe over zor-nm
# lists each of the SYMBOLs as defined in the bitcode OBJECT; over the
# tree's plain nm, which reads no bitcode, nothing.
check_symbol_pipe() {
  name=$1 script=$2 object=$3
  shift 3
  is_bitcode "$object" || fail "$name: ${object##*/} is not bitcode"
  piped=$(symbol_pipe "$script" zor-nm "$object")
  for symbol in "$@"; do
    printf '%s\n' "$piped" | grep -qx "T $symbol $symbol" ||
      { printf '%s\n' "$piped"; fail "$name: libtool's symbol pipe over zor-nm lists no $symbol"; }
  done
  plain=$(symbol_pipe "$script" "$tree/ulmatra/bin/nm" "$object")
  [ -z "$plain" ] || { printf '%s\n' "$plain"; fail "$name: the tree's plain nm listed bitcode symbols"; }
  echo "$name: libtool's symbol pipe lists $(printf '%s\n' "$piped" | grep -c .) symbols of" \
    "${object##*/} through zor-nm, none through the tree's plain nm"
}
