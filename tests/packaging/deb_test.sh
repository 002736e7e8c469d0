#!/bin/bash
# The Debian packages that make dist writes, one per host, as Debian's
# tools and users see them. Each holds the host's tree, the same files as
# its tarball, in /usr/lib/zor-MACHINE-VERSION, its programs on PATH
# through relative links in /usr/bin, its manual pages in
# /usr/share/man, and a copyright file in Debian's format covering every
# package the tree takes files from; it depends on the C library alone,
# from the oldest version that the tree needs; lintian finds no error,
# and each override it applies has its reason.
#
# Then as users install it: in a fresh Debian root made by mmdebstrap,
# with no compiler, apt-get installs this machine's package from its
# file; zor-cc and zor-ar on PATH build the FPU firmware from its C
# sources, linked by ld and by ld.lld, and the images run on the emulated
# core; man zor-cc shows the page; apt-get purge leaves the root as it
# was. The packages of the other hosts are unpacked by dpkg into a root of
# nothing but their C library, and run there through binfmt_misc as on
# their hosts: the same objects, archive and images.
#
# usage: deb_test.sh SRC DIST_DIR QEMU_MIPSEL
set -u
src=$1 dist=$2 qemu=$3
. "$(dirname "$0")/../shell_checks.sh"
. "$(dirname "$0")/tree_checks.sh"
. "$top/scripts/debian.sh"

[ "$(id -u)" -eq 0 ] || missing_part "installing a package into a fresh root takes root"
for tool in lintian mmdebstrap dpkg-deb; do
  command -v "$tool" >/dev/null || missing_part "no $tool"
done
native=$(native_host)
for host in $(host_names); do
  [ -f "$dist/$(deb_name "$host")" ] || missing_part "no $dist/$(deb_name "$host"): make dist packs it"
done

# field DEB NAME: a field of the package's control file.
field() { dpkg-deb -f "$1" "$2"; }

for host in $(host_names); do
  deb="$dist/$(deb_name "$host")"
  name=${deb##*/}
  pkg="$work/$host package"
  dpkg-deb -x "$deb" "$pkg" || { fail "$name: dpkg-deb cannot unpack it"; continue; }
  tree=$(unpack "$dist/$(tree_name "$host").tar.gz" "$work/$host tarball") || continue

  [ "$(field "$deb" Package)" = "$deb_package" ] && [ "$(field "$deb" Version)" = "$tree_version" ] &&
    [ "$(field "$deb" Architecture)" = "$(host_field "$host" arch)" ] ||
    fail "$name: names itself $(field "$deb" Package) $(field "$deb" Version) $(field "$deb" Architecture)"
  depends="$(host_lines libc "$host") (>= $(glibc_floor "$tree"))"
  [ "$(field "$deb" Depends)" = "$depends" ] || fail "$name: Depends: $(field "$deb" Depends), not $depends"

  # Its files: the tarball's tree, byte for byte, and the links and pages.
  diff -r --no-dereference "$tree" "$pkg/$deb_tree" >"$work/tree.diff" 2>&1 ||
    { head -n 5 "$work/tree.diff"; fail "$name: the tree differs from the tarball's"; }
  outside=$(cd "$pkg" && find . ! -type d | sed 's|^\./||' |
    grep -vE "^($deb_tree/|usr/bin/[^/]+$|usr/share/man/man1/[^/]+\.1\.gz$|usr/share/doc/$deb_package/(copyright|changelog\.gz)$|usr/share/lintian/overrides/$deb_package$)")
  [ -z "$outside" ] || fail "$name: files outside the tree's places: $(head -n 3 <<<"$outside" | paste -sd' ')"
  programs=$(cd "$tree/bin/bin" && find . -mindepth 1 -maxdepth 1 ! -type d | sed 's|^\./||' | sort)
  [ "$(ls "$pkg/usr/bin")" = "$programs" ] || fail "$name: /usr/bin holds $(ls "$pkg/usr/bin" | paste -sd' ')"
  for program in $programs; do
    link=$(readlink "$pkg/usr/bin/$program")
    [ "$link" = "../lib/${deb_tree#usr/lib/}/bin/bin/$program" ] || fail "$name: /usr/bin/$program links to $link"
  done
  for page in "$tree"/share/man/man1/*.1; do
    gzip -dc "$pkg/usr/share/man/man1/${page##*/}.gz" 2>/dev/null | cmp -s - "$page" ||
      fail "$name: no manual page ${page##*/}.gz in /usr/share/man/man1"
  done

  # The copyright file: the format's header, zor's licence, and each
  # package the tree takes files from, with that package's notice; every
  # library of the tree is in a paragraph of its package.
  copyright="$pkg/usr/share/doc/$deb_package/copyright"
  head -n 1 "$copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$name: the copyright file is not in Debian's format"
  grep -qxF 'License: Expat' "$copyright" || fail "$name: the copyright file has no licence for zor's files"
  while read -r package version arch; do
    awk -v license="License: $package-notice" \
      -v text=" The notice of the Debian package $package $version ($arch), as Debian ships it:" \
      '$0 == license { getline next_line; if (next_line == text) found = 1 } END { exit !found }' "$copyright" ||
      fail "$name: no notice of $package $version in the copyright file"
  done <"$tree/share/doc/zor/packages"
  for lib in $(find "$tree/lib" -maxdepth 1 -type f -printf '%f\n' | sort); do
    awk -v path="$deb_tree/lib/$lib" '
      $1 == "Files:" { for (i = 2; i <= NF; i++) if ($i == path) found = 1 }
      END { exit !found }' "$copyright" || fail "$name: the copyright file names no package for lib/$lib"
  done
  gzip -dc "$pkg/usr/share/doc/$deb_package/changelog.gz" | head -n 1 |
    grep -qxF "$deb_package ($tree_version) unstable; urgency=medium" || fail "$name: no changelog.gz of $tree_version"

  # lintian: no error; every override it applies has its reason above it.
  lintian --no-cfg --show-overrides "$deb" >"$work/lintian.log" 2>&1
  grep -E '^E: ' "$work/lintian.log" && fail "$name: lintian reports errors"
  grep -E 'unused-override|mismatched-override|malformed-override' "$work/lintian.log" &&
    fail "$name: overrides that match nothing"
  overrides="$pkg/usr/share/lintian/overrides/$deb_package"
  awk 'NF && !/^#/ && previous !~ /^#/ { print } { previous = $0 }' "$overrides" >"$work/bare"
  [ ! -s "$work/bare" ] || fail "$name: overrides without a reason: $(paste -sd' ' "$work/bare")"
  echo "  $name: $(grep -c '^O: ' "$work/lintian.log") reports overridden," \
    "$(grep -c '^W: ' "$work/lintian.log") warnings ($(sed -n 's/^W: [^ ]* \([^ ]*\) .*/\1/p' "$work/lintian.log" | sort -u | paste -sd' '))"
done

# fpu_firmware RUN CC AR: the FPU firmware built from its C sources by
# the commands CC and AR, run by RUN in a copy of the example; its board
# library archived, its image linked by ld and by ld.lld.
fpu_firmware() {
  local run=$1 cc=$2 ar=$3 source
  local flags=(-mhard-float -std=c11 -O2 -Wall -Wextra -ffreestanding -fomit-frame-pointer -flto -I./include)
  for source in board/console.c board/libc.c src/fpu_main.c src/display.c; do
    "$run" "$cc" "${flags[@]}" -c "$source" -o "${source##*/}.o" || return 1
  done
  "$run" "$ar" rcs libfw-fpu.a console.c.o libc.c.o &&
    "$run" "$cc" -mhard-float -o firmware-fpu.elf fpu_main.c.o display.c.o -l:sqrtfd.o -l:caretnames.o libfw-fpu.a &&
    "$run" "$cc" -mhard-float -fuse-ld=lld -o firmware-fpu-lld.elf fpu_main.c.o display.c.o \
      -l:sqrtfd.o -l:caretnames.o libfw-fpu.a
}
# What the other hosts' packages must build the same: the objects, the
# archive, the ld.lld image, and the ld image where their ld is this
# machine's.
same_files() {
  echo console.c.o libc.c.o fpu_main.c.o display.c.o libfw-fpu.a firmware-fpu-lld.elf
  [ "$(ld_part "$1")" != "$(ld_part "$native")" ] || echo firmware-fpu.elf
}

# This machine's package, as a user installs it: a fresh Debian root,
# apt-get install of the file, the firmware, purge.
fresh="$work/fresh root"
mmdebstrap --variant=apt --include=man-db --quiet bookworm "$fresh" >"$work/mmdebstrap.log" 2>&1 ||
  { cat "$work/mmdebstrap.log"; stop deb "mmdebstrap of a fresh Debian 12 root"; }
# in_fresh DIR COMMAND...: COMMAND in DIR of the fresh root, as root, with
# its own /proc and terminals and nothing of this machine's environment.
in_fresh() {
  unshare --mount --pid --fork sh -c '
    mount -t proc proc "$0/proc" && mount -t devpts devpts "$0/dev/pts" && exec chroot "$0" "$@"' "$fresh" \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive \
    sh -c 'cd "$0" && exec "$@"' "$@"
}
# snapshot: the root's files, but for the state that apt, dpkg and man-db
# keep in /var, and the work folders.
snapshot() {
  (cd "$fresh" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./var -o -path ./tmp -o -path ./root \) -prune \
    -o -print | sort)
}
snapshot >"$work/before"
for compiler in cc gcc clang make; do
  in_fresh / sh -c "! command -v $compiler" >/dev/null || fail "the fresh root has $compiler"
done
mkdir -p "$fresh/tmp/zor packages" "$fresh/root/my firmware"
cp "$dist/$(deb_name "$native")" "$fresh/tmp/zor packages/"
cp -R "$src/examples/firmware/." "$fresh/root/my firmware/"
in_fresh / apt-get install -y "./tmp/zor packages/$(deb_name "$native")" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; stop deb "apt-get install ./$(deb_name "$native") in the fresh root"; }
echo "  in a fresh Debian 12 root: apt-get install -y \"./tmp/zor packages/$(deb_name "$native")\""
grep -E 'NEW packages|newly installed|Unpacking|Setting up|^E: ' "$work/install.log" | sed 's/^/    /'
grep -q '^E: ' "$work/install.log" && fail "apt-get install reported an error"
in_fresh / sh -c 'command -v zor-cc && command -v zor-ar' >/dev/null || fail "zor-cc and zor-ar are not on PATH"
in_root_firmware() { in_fresh "/root/my firmware" "$@"; }
fpu_firmware in_root_firmware zor-cc zor-ar >"$work/fresh.log" 2>&1 ||
  { cat "$work/fresh.log"; fail "the FPU firmware with zor-cc and zor-ar on the fresh root's PATH"; }
for image in firmware-fpu firmware-fpu-lld; do
  run_image "$fresh/root/my firmware/$image.elf" 24Kf firmware-fpu 6
  echo "  $image.elf from zor-cc on PATH, on 24Kf: $(tail -n 1 "$fresh/root/my firmware/$image.elf.out")"
done
# The page's NAME line, which man justifies: its words, not its spacing.
in_fresh / man zor-cc 2>/dev/null | grep -A1 '^NAME' | tail -n 1 | grep -qE '^ *zor-cc(,.*)? +- ' ||
  fail "man zor-cc in the fresh root shows no page"
echo "  man zor-cc: $(in_fresh / man zor-cc 2>/dev/null | grep -A1 '^NAME' | tail -n 1 | sed 's/^ *//')"
in_fresh / dpkg -L "$deb_package" >"$work/installed" || fail "dpkg -L $deb_package"
in_fresh / apt-get purge -y "$deb_package" >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; fail "apt-get purge $deb_package"; }
grep -E 'REMOVED|Purging|Removing' "$work/purge.log" | sed 's/^/    /'
snapshot >"$work/after"
diff "$work/before" "$work/after" >"$work/left" ||
  fail "apt-get purge left the root otherwise: $(head -n 5 "$work/left" | paste -sd' ')"
echo "  apt-get purge: the root's files as before the install, none of the $(wc -l <"$work/installed") paths left"

# The other hosts' packages where dpkg puts them, on their hosts: a root
# of their C library and the package, run through binfmt_misc.
for host in $(host_names); do
  [ "$host" != "$native" ] || continue
  arch=$(host_field "$host" arch)
  root="$work/$host root"
  cp -R "$(package_root "$arch" "$(host_lines libc "$host")")/." "$root" &&
    dpkg-deb -x "$dist/$(deb_name "$host")" "$root" || { fail "$host: a root of its C library and package"; continue; }
  host_runner "$host" "$root/$deb_tree" "$work"
  mkdir -p "$work/$host firmware"
  cp -R "$src/examples/firmware/." "$work/$host firmware/"
  in_host_firmware() { (cd "$work/$host firmware" && env -i QEMU_LD_PREFIX="$root" "$@"); }
  fpu_firmware in_host_firmware "$root/usr/bin/zor-cc" "$root/usr/bin/zor-ar" >"$work/$host.log" 2>&1 ||
    { cat "$work/$host.log"; fail "$host: the FPU firmware with the package's /usr/bin/zor-cc and zor-ar"; continue; }
  same=$(same_files "$host")
  for file in $same; do
    cmp -s "$work/$host firmware/$file" "$fresh/root/my firmware/$file" ||
      fail "$host: $file differs from the $native package's"
  done
  for image in firmware-fpu firmware-fpu-lld; do
    run_image "$work/$host firmware/$image.elf" 24Kf firmware-fpu 6
  done
  echo "  $(deb_name "$host") unpacked by dpkg, run through $(host_field "$host" runner):" \
    "$(echo "$same" | paste -sd' ') as the $native package's; $(tail -n 1 "$work/$host firmware/firmware-fpu.elf.out")"
done

finish deb
