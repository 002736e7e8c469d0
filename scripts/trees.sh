# Installation trees per host, as packaging/hosts describes them: the host
# programs built for the host, the target's tools and the plugin taken
# from the host architecture's Debian packages, and every shared library
# that those load, except the C library's own, found beside them through
# a relative run path. Sourced after lib.sh by the scripts that stage and
# pack trees, and by the packaging tests.

hosts_file=${ZOR_HOSTS_FILE:-$top/packaging/hosts}
packages_dir="$build/packages"

trees_fail() {
  echo "$*" >&2
  exit 1
}

# The lines of one kind for HOST, without the kind and the host.
host_lines() {
  awk -v kind="$1" -v host="$2" '$1 == kind && $2 == host { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' \
    "$hosts_file"
}

host_names() {
  awk '$1 == "host" { print $2 }' "$hosts_file"
}

# host_field HOST arch|triplet|toolchain|runner
host_field() {
  local line
  line=$(host_lines host "$1")
  [ -n "$line" ] || trees_fail "trees: no host $1 in $hosts_file"
  set -- "$2" $line
  case $1 in
    arch) echo "$2" ;;
    triplet) echo "$3" ;;
    toolchain) echo "$4" ;;
    runner) echo "$5" ;;
  esac
}

# The host whose programs this machine's own compiler builds.
native_host() {
  local host arch
  arch=$(dpkg --print-architecture)
  for host in $(host_names); do
    if [ "$(host_field "$host" toolchain)" = - ] && [ "$(host_field "$host" arch)" = "$arch" ]; then
      echo "$host"
      return 0
    fi
  done
  trees_fail "trees: $hosts_file names no host built by this machine's compiler for $arch"
}

# Target name and version of the trees, from the project's settings.
tree_target() {
  sed -nE 's/^set\(ZOR_TARGET_(MACHINE|VERSION) "([^"]*)"\)$/\2/p' "$top/CMakeLists.txt" | paste -sd-
}

# tree_name HOST: the tarball's top folder, and its name without .tar.gz.
tree_name() {
  echo "zor-$(tree_target)-$1"
}

# package_root ARCH PACKAGE: the files of the package, fetched once with
# apt-get download and unpacked with dpkg -x into a folder of its own;
# prints that folder. Nothing is installed into the system. A PACKAGE of
# the form NAME:ARCH names its own architecture.
package_root() {
  local arch=$1 package=$2 cache="$packages_dir/$1"
  local root="$cache/${package%%:*}" deb
  case $package in *:*) ;; *) package=$package:$arch ;; esac
  if [ ! -d "$root" ]; then
    mkdir -p "$cache"
    (
      flock 9
      [ -d "$root" ] && exit 0
      deb=$(ls "$root"_*.deb 2>/dev/null | head -n 1)
      if [ -z "$deb" ]; then
        (cd "$cache" && apt-get download -q "$package") >"$root.log" 2>&1 ||
          trees_fail "trees: cannot fetch the package ${package%%:*} ($arch): $(grep -E '^E:' "$root.log" | head -n 1)"
        deb=$(ls "$root"_*.deb | head -n 1)
      fi
      rm -rf "$root.new"
      dpkg -x "$deb" "$root.new" && mv "$root.new" "$root" ||
        trees_fail "trees: cannot unpack $deb"
    ) 9>"$cache/.lock" || exit 1
  fi
  echo "$root"
}

# in_root ROOT PATH: PATH of the package unpacked in ROOT, with its links
# followed inside ROOT.
in_root() {
  local root=$1 path=$2 target hops=0
  while [ -L "$root$path" ]; do
    target=$(readlink "$root$path")
    case $target in
      /*) path=$target ;;
      *) path=$(dirname "$path")/$target ;;
    esac
    hops=$((hops + 1))
    [ $hops -lt 40 ] || trees_fail "trees: $path: too many links"
  done
  echo "$root$path"
}

# find_library TRIPLET NAME ROOT...: the library NAME in the first of the
# package folders that has it in a library folder.
find_library() {
  local triplet=$1 name=$2 root dir
  shift 2
  for root in "$@"; do
    for dir in "/lib/$triplet" "/usr/lib/$triplet" /lib /usr/lib; do
      if [ -e "$root$dir/$name" ]; then
        in_root "$root" "$dir/$name"
        return 0
      fi
    done
  done
  return 1
}

# The libraries an ELF file names as needed.
needed_libraries() {
  readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
}

# host_parts HOST DEST: the parts of HOST's tree that come from packages,
# laid out in DEST as in the tree: the host's part files, the libraries
# they load in lib/, each with a run path relative to its own folder, and
# the packages' copyright notices and versions in share/doc/zor/.
host_parts() {
  local host=$1 dest=$2 arch triplet libc_root path package file root source
  arch=$(host_field "$host" arch)
  triplet=$(host_field "$host" triplet)
  libc_root=$(package_root "$arch" "$(host_lines libc "$host")") || exit 1

  local -a part_paths=() search_roots=() used_packages=()
  local -A loaded_by=()
  rm -rf "$dest"
  mkdir -p "$dest/lib"
  while read -r path package file; do
    root=$(package_root "$arch" "$package") || exit 1
    source="$root$file"
    [ -f "$source" ] && [ ! -L "$source" ] ||
      trees_fail "trees: $host: the package $package ($arch) has no file $file for $path"
    mkdir -p "$dest/$(dirname "$path")"
    install -m 0755 "$source" "$dest/$path"
    part_paths+=("$path")
    search_roots+=("$root")
    used_packages+=("$package")
  done < <(host_lines part "$host")
  while read -r path package file; do
    root=$(package_root "$arch" "$package") || exit 1
    source="$root$file"
    [ -f "$source" ] && [ ! -L "$source" ] ||
      trees_fail "trees: $host: the package ${package%%:*} ($arch) has no file $file for $path"
    mkdir -p "$dest/$(dirname "$path")"
    install -m 0644 "$source" "$dest/$path"
    used_packages+=("$package")
  done < <(host_lines data "$host")
  while read -r path target; do
    case $target in
      /*) trees_fail "trees: $host: the link $path names $target, outside the tree" ;;
    esac
    mkdir -p "$dest/$(dirname "$path")"
    ln -s "$target" "$dest/$path"
  done < <(host_lines link "$host")
  for package in $(host_lines libs "$host"); do
    root=$(package_root "$arch" "$package") || exit 1
    search_roots+=("$root")
  done

  # Every file taken is looked at once for the libraries it loads; each
  # library found is taken in turn.
  local -a queue=("${part_paths[@]}") taken=()
  local name i=0
  while [ $i -lt ${#queue[@]} ]; do
    path=${queue[$i]}
    i=$((i + 1))
    taken+=("$path")
    for name in $(needed_libraries "$dest/$path"); do
      [ -z "${loaded_by[$name]:-}" ] || continue
      find_library "$triplet" "$name" "$libc_root" >/dev/null && continue
      source=$(find_library "$triplet" "$name" "${search_roots[@]}") ||
        trees_fail "trees: $host: $name, which $path loads, is in none of the packages" \
          "that $hosts_file names for $host"
      loaded_by[$name]=$path
      install -m 0644 "$source" "$dest/lib/$name"
      queue+=("lib/$name")
      package=${source#"$packages_dir/$arch/"}
      used_packages+=("${package%%/*}")
    done
  done

  for path in "${taken[@]}"; do
    local rel
    rel=$(realpath -m --relative-to="$dest/$(dirname "$path")" "$dest/lib")
    if [ "$rel" = . ]; then rel='$ORIGIN'; else rel="\$ORIGIN/$rel"; fi
    patchelf --set-rpath "$rel" "$dest/$path" ||
      trees_fail "trees: $host: cannot set the run path of $path"
  done

  package_notices "$arch" "$dest/share/doc/zor" $(printf '%s\n' "${used_packages[@]}" | sort -u)
}

# package_notices ARCH DIR PACKAGE...: each package's copyright notice as
# DIR/copyright/PACKAGE, and the list of the packages with their versions
# as DIR/packages. Where a package's documentation folder is a link to
# another package's (Debian shares one within a source), that package
# gives the notice.
package_notices() {
  local arch=$1 dir=$2 package root doc notice deb
  shift 2
  mkdir -p "$dir/copyright"
  : >"$dir/packages"
  for package in "$@"; do
    root=$(package_root "$arch" "$package") || exit 1
    package=${package%%:*}
    doc="$root/usr/share/doc/$package"
    if [ -L "$doc" ]; then
      root=$(package_root "$arch" "$(basename "$(readlink "$doc")")") || exit 1
      doc="$root/usr/share/doc/$(basename "$(readlink "$doc")")"
    fi
    notice="$doc/copyright"
    [ -f "$notice" ] || trees_fail "trees: the package $package ($arch) has no copyright notice"
    install -m 0644 "$notice" "$dir/copyright/$package"
    deb=$(ls "$packages_dir/$arch/${package}_"*.deb | head -n 1)
    dpkg-deb -f "$deb" Package Version Architecture | awk '{ printf "%s%s", sep, $2; sep = " " } END { print "" }' \
      >>"$dir/packages"
  done
}

# build_host_programs HOST: the project built for HOST without its tests,
# in build/hosts/HOST; prints that folder.
build_host_programs() {
  local host=$1 dir="$build/hosts/$1" toolchain arch
  toolchain=$(host_field "$host" toolchain)
  local -a options=(-DCMAKE_BUILD_TYPE=Release -DZOR_TESTS=OFF)
  if [ "$toolchain" = - ]; then
    arch=$(host_field "$host" arch)
    [ "$(dpkg --print-architecture)" = "$arch" ] ||
      trees_fail "trees: $host is built by the compiler of an $arch machine; this one is $(dpkg --print-architecture)"
  else
    options+=(-DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/$toolchain")
  fi
  mkdir -p "$build/hosts"
  configure "$dir" "${options[@]}" >&2 || exit 1
  cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1 ||
    { cat "$dir.build.log" >&2; trees_fail "trees: building the programs for $host failed"; }
  echo "$dir"
}

# assemble_tree HOST PARTS DEST: HOST's programs installed into DEST, with
# the parts that host_parts laid out in PARTS.
assemble_tree() {
  local host=$1 parts=$2 dest=$3
  rm -rf "$dest"
  cmake --install "$build/hosts/$host" --prefix "$dest" --strip >/dev/null ||
    trees_fail "trees: installing the programs for $host failed"
  cp -R "$parts/." "$dest/"
  local path target
  while read -r path target; do
    [ -e "$dest/$path" ] || trees_fail "trees: $host: the link $path names $target, which the tree lacks"
  done < <(host_lines link "$host")
}

# glibc_floor TREE: the newest glibc symbol version that a file of the tree
# needs, i.e. the oldest glibc it runs on.
glibc_floor() {
  local versions
  versions=$(find "$1" -type f -print0 | { xargs -0 readelf -V 2>/dev/null || true; })
  grep -o 'GLIBC_[0-9][0-9.]*' <<<"$versions" | sed 's/GLIBC_//' | sort -uV | tail -n 1 || true
}
