# A Debian package per host: the host's installation tree in the folder
# that Debian gives a package's private files, /usr/lib/zor-MACHINE-VERSION,
# its programs on PATH through links in /usr/bin, its manual pages where
# man finds them, and what Debian asks of every package in
# /usr/share/doc/PACKAGE. Sourced by scripts/dist after trees.sh.

deb_package=zor-$tree_machine
deb_tree=usr/lib/zor-$tree_machine-$tree_version
deb_maintainer="the zor authors <maintainers@users.noreply.c-seed-be2e31fb.example>"

# deb_name HOST: the package's file name.
deb_name() {
  echo "${deb_package}_${tree_version}_$(host_field "$1" arch).deb"
}

# deb_copyright TREE FILES: the package's copyright file, in Debian's
# machine-readable format: the project's own files under its licence, and
# each Debian package whose files the tree holds, with that package's
# notice as Debian ships it.
deb_copyright() {
  local tree=$1 from=$2 package version arch files
  echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  echo "Upstream-Name: zor"
  echo "Comment: The tree's programs and libraries other than zor's own are those of"
  echo " the Debian packages named below, unchanged but for their run paths."
  echo
  echo "Files: *"
  echo "Copyright: 2026 the zor authors"
  echo "License: Expat"
  echo
  while read -r package version arch; do
    files=$(awk -v package="$package" '$2 == package { print "'"$deb_tree"'/" $1 }' "$from" | sort | paste -sd' ')
    [ -n "$files" ] || files="$deb_tree/share/doc/zor/copyright/$package"
    echo "Files: $files"
    echo "Copyright: the holders that the notice of the Debian package $package names"
    echo "License: $package-notice"
    echo
  done <"$tree/share/doc/zor/packages"
  echo "License: Expat"
  sed -e 's/^[[:space:]]*$/./' -e 's/^/ /' "$top/LICENSE"
  while read -r package version arch; do
    echo
    echo "License: $package-notice"
    echo " The notice of the Debian package $package $version ($arch), as Debian ships it:"
    echo " ."
    sed -e 's/[[:space:]]*$//' -e 's/^$/./' -e 's/^/ /' "$tree/share/doc/zor/copyright/$package"
  done <"$tree/share/doc/zor/packages"
}

# deb_changelog EPOCH: the package's changelog, one entry for its version.
deb_changelog() {
  echo "$deb_package ($tree_version) unstable; urgency=medium"
  echo
  echo "  * zor $tree_version, the toolchain for the $tree_machine MIPS32r2 microcontroller core."
  echo
  echo " -- $deb_maintainer  $(LC_ALL=C date -u -R -d "@$1")"
}

# deb_control HOST ROOT: the package's control file.
deb_control() {
  local host=$1 root=$2 floor size
  floor=$(glibc_floor "$root/$deb_tree")
  size=$(du -sk --apparent-size --exclude=DEBIAN "$root" | cut -f1)
  cat <<EOF
Package: $deb_package
Version: $tree_version
Architecture: $(host_field "$host" arch)
Maintainer: $deb_maintainer
Installed-Size: $size
Depends: $(host_lines libc "$host") (>= $floor)
Section: devel
Priority: optional
Description: toolchain for the $tree_machine MIPS microcontroller core
 zor builds firmware for the $tree_machine core (MIPS32r2, also in
 microMIPS code, with or without an FPU): zor-cc, the compiler driver
 (clang 14 with the core's target options), zor-ar, zor-nm and zor-ranlib,
 which index link-time-optimised bitcode, the target's linkers (GNU ld
 where Debian builds it for this host, and ld.lld) and binutils, and the
 core's runtime objects.
 .
 The installation tree is /$deb_tree; its programs are on PATH
 through /usr/bin.
EOF
}

# deb_build HOST TREE FILES DEST EPOCH: the package of HOST's installation
# tree TREE (FILES lists the files that come from Debian packages, as
# host_parts writes it), written as DEST/PACKAGE_VERSION_ARCH.deb; every
# file dated EPOCH, owned by root, with fixed modes.
deb_build() {
  local host=$1 tree=$2 files=$3 dest=$4 epoch=$5 root="$4/.deb-$1" name page
  rm -rf "$root"
  mkdir -p "$root/$deb_tree" "$root/usr/bin" "$root/usr/share/man/man1" "$root/usr/share/doc/$deb_package" \
    "$root/DEBIAN"
  cp -R "$tree/." "$root/$deb_tree/"
  for name in $(cd "$tree/bin/bin" && find . -mindepth 1 -maxdepth 1 ! -type d | sed 's|^\./||' | sort); do
    ln -s "../lib/${deb_tree#usr/lib/}/bin/bin/$name" "$root/usr/bin/$name"
  done
  for page in "$tree"/share/man/man1/*.1; do
    gzip -9 -n -c "$page" >"$root/usr/share/man/man1/${page##*/}.gz"
  done
  deb_copyright "$tree" "$files" >"$root/usr/share/doc/$deb_package/copyright"
  deb_changelog "$epoch" | gzip -9 -n >"$root/usr/share/doc/$deb_package/changelog.gz"
  mkdir -p "$root/usr/share/lintian/overrides"
  # Without the file's own opening paragraph; each override keeps its reason.
  sed -e '1,/^$/d' -e "s|@TREE@|$deb_tree|g" "$top/packaging/lintian-overrides" \
    >"$root/usr/share/lintian/overrides/$deb_package"
  deb_control "$host" "$root" >"$root/DEBIAN/control"
  (cd "$root" && find usr -type f | sort | xargs -d '\n' md5sum) >"$root/DEBIAN/md5sums"
  chmod -R u+rw,go-w,go+rX "$root"
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  find "$root" -exec touch -h -d "@$epoch" {} +
  SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz -z6 --threads-max=2 --build "$root" \
    "$dest/$(deb_name "$host")" >/dev/null ||
    trees_fail "dist: dpkg-deb failed for $host"
  rm -rf "$root"
}
