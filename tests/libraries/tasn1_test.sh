#!/bin/sh
# GNU Libtasn1, Debian's source package, built as its users build it:
# ./configure and make with libtool, for the core, static, with link-time
# optimisation, by the tree TREE (whose path has a space) and its zor-cc,
# zor-ar, zor-nm and zor-ranlib. Libtool merges the gnulib convenience
# library lib/gl/libgnu.la into libtasn1.a. Checked:
#   - configure's link checks see what the C library has and what it has
#     not (the start file keeps main), and its check of the command that
#     parses nm output is "ok";
#   - libtool's symbol pipe lists the objects' bitcode symbols through
#     zor-nm, and none through the tree's plain nm;
#   - libtasn1.a has every member of libgnu.a, and an index of every
#     global symbol its members define;
#   - a second build elsewhere, and builds whose archive command is
#     forced (lt_cv_sys_max_cmd_len) into a response file and into
#     pieces, make the same bytes;
#   - firmware calling the library passes its known-answer checks on
#     the emulated M14Kc, the encoding of a structure among them, which
#     calls the compiler runtime for a 64-bit division;
#   - the counter-case: the tree's plain ar and ranlib make a library
#     without an index, and the firmware link fails for want of one.
#
# usage: tasn1_test.sh TREE SOURCES PACKAGE QEMU_MIPSEL
#   SOURCES  the folder that fetch_sources.sh fetched PACKAGE into
#   PACKAGE  libtasn1's source package, NAME=VERSION
set -u
tree=$1 sources=$2 package=$3 qemu=$4
. "$(dirname "$0")/../shell_checks.sh"
. "$(dirname "$0")/../examples/firmware_checks.sh"
. "$(dirname "$0")/library_checks.sh"

root="$build/sysroot"
sysroot "$root" >"$work/sysroot.log" 2>&1 || { cat "$work/sysroot.log"; fail "the C library"; finish tasn1; exit; }

# The tools (src/) need a hosted C library: only lib/ is built, as for
# firmware.
configure_options="--disable-shared --disable-doc"
cflags="-O2 -flto"
make_dirs=lib

# The first build's answers, cached, serve the builds that change only
# how the library is archived; the second build configures anew.
if build_library first --cache-file="$build/first.cache"; then
  log="$work/first.configure.log"
  grep -qx 'checking command to parse zor-nm output from zor-cc object... ok' "$log" ||
    { grep 'nm output' "$log"; fail "configure's check of the nm command is not ok"; }
  # What the C library has, and what it has not: without the start file
  # the code generator drops the unused main, and every such link passes.
  for answer in 'gettimeofday... yes' 'clock_gettime... no' 'strverscmp... no' 'fmemopen... no'; do
    grep -qx "checking for $answer" "$log" ||
      { grep "checking for ${answer%%...*}" "$log"; fail "configure: not \"checking for $answer\""; }
  done

  library="$build/first/lib/.libs/libtasn1.a"
  gnulib="$build/first/lib/gl/.libs/libgnu.a"

  check_symbol_pipe libtasn1 "$build/first/libtool" "$build/first/lib/coding.o" \
    asn1_der_coding asn1_length_der
  check_symbol_pipe libtasn1 "$build/first/libtool" "$build/first/lib/gl/libgnu_la-strverscmp.o" \
    strverscmp

  members "$gnulib" | sort >"$work/gnulib.members"
  members "$library" | sort >"$work/library.members"
  [ -s "$work/gnulib.members" ] || fail "libgnu.a has no members"
  missing=$(comm -23 "$work/gnulib.members" "$work/library.members")
  [ -z "$missing" ] || fail "libtasn1.a lacks the convenience library's members: $missing"
  check_index libtasn1 "$library"
  grep -qx 'strverscmp libgnu_la-strverscmp.o' "$work/libtasn1.index" ||
    fail "the index of libtasn1.a does not list strverscmp in the merged member"
  echo "libtasn1.a: $(wc -l <"$work/library.members") members, of them" \
    "$(wc -l <"$work/gnulib.members") from libgnu.a; $(wc -l <"$work/libtasn1.index") index entries"

  if link_firmware libtasn1 "$root" "$build/tasn1.elf" "$firmware/tasn1_main.c" \
      -I"$build/first-prefix/include" -L"$build/first-prefix/lib" -ltasn1; then
    run_image "$build/tasn1.elf" M14Kc libtasn1 30
    echo "firmware with libtasn1.a:"
    cat "$build/tasn1.elf.out"
  fi
fi

# The same build again, elsewhere; then with a command-line limit that
# the archive command exceeds, so that libtool writes the objects into a
# response file for zor-ar, or, when the archiver is said to take none,
# archives them in pieces and indexes the whole at the end. And the
# counter-case: the tree's plain ar and ranlib, by bare name from the
# tree's ulmatra/bin, configured anew (a cached answer for the archiver
# overrides AR). All at once.
for name in response-file pieces; do
  cp "$build/first.cache" "$build/$name.cache" 2>/dev/null
done
build_library second &
build_library response-file --cache-file="$build/response-file.cache" lt_cv_sys_max_cmd_len=200 &
build_library pieces --cache-file="$build/pieces.cache" lt_cv_sys_max_cmd_len=200 lt_cv_ar_at_file=no &
(PATH="$tree/ulmatra/bin:$PATH" build_library plain AR=ar RANLIB=ranlib) &
wait

if built second response-file pieces; then
  grep -q '^libtool: link: zor-ar cr \.libs/libtasn1\.a @\.libs/libtasn1\.libcmd$' \
    "$work/response-file.make.log" || fail "response-file: libtool did not archive through @FILE"
  pieces=$(grep -c '^libtool: link: zor-ar cr \.libs/libtasn1\.a ' "$work/pieces.make.log")
  [ "$pieces" -gt 1 ] || fail "pieces: libtool archived libtasn1.a in $pieces command"
  echo "libtasn1.a archived in $pieces pieces, and from a response file"
  for name in second response-file pieces; do
    cmp "$build/first/lib/.libs/libtasn1.a" "$build/$name/lib/.libs/libtasn1.a" ||
      fail "$name: libtasn1.a differs from the first build's"
  done
fi

# make succeeded with the plain tools; the library has no index.
if built plain; then
  library="$build/plain/lib/.libs/libtasn1.a"
  ! has_index "$library" || fail "the tree's plain ar and ranlib made an index"
  if firmware_link "$root" "$build/plain.elf" "$firmware/tasn1_main.c" \
      -I"$build/plain-prefix/include" -L"$build/plain-prefix/lib" -ltasn1; then
    fail "the firmware linked with a library that has no index"
  fi
  grep -q 'libtasn1.a: error adding symbols: archive has no index; run ranlib to add one' \
    "$build/plain.elf.log" || { cat "$build/plain.elf.log"; fail "the link did not fail for want of an index"; }
fi

finish tasn1
