# Installation trees per host, as packaging/hosts describes them: the host
# programs built for the host, the target's tools and the plugin taken
# from the host architecture's Debian packages, in the versions that
# packaging/pins names, and every shared library that those load, except
# the C library's own, found beside them through a relative run path.
# Sourced after lib.sh by the scripts that stage and pack trees, and by
# the packaging tests.

# Names are sorted, and globs expanded, in byte order, whatever the
# caller's locale.
export LC_ALL=C

hosts_file=${ZOR_HOSTS_FILE:-$top/packaging/hosts}
pins_file=${ZOR_PINS_FILE:-$top/packaging/pins}
build_machine_file=${ZOR_BUILD_MACHINE_FILE:-$top/packaging/build-machine}
packages_dir="$build/packages"
trees_lock="$build/trees.lock"

trees_fail() {
  echo "$*" >&2
  exit 1
}

# The hosts file, read and checked by its one reader, and the tree's
# name from the project's settings.
hosts_table=$(ZOR_HOSTS_FILE=$hosts_file "$top/scripts/hosts" lines) || exit 1
tree_machine=$("$top/scripts/hosts" setting ZOR_TARGET_MACHINE) || exit 1
tree_version=$("$top/scripts/hosts" setting ZOR_TARGET_VERSION) || exit 1

# host_lines KIND HOST: the lines of one kind for HOST, without the kind
# and the host.
host_lines() {
  local kind host rest
  while read -r kind host rest; do
    if [ "$kind" = "$1" ] && [ "$host" = "$2" ]; then echo "$rest"; fi
  done <<<"$hosts_table"
}

host_names() {
  local kind host rest
  while read -r kind host rest; do
    if [ "$kind" = host ]; then echo "$host"; fi
  done <<<"$hosts_table"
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

# tree_name HOST: the tarball's top folder, and its name without .tar.gz.
tree_name() {
  echo "zor-$tree_machine-$tree_version-$1"
}

# lock_trees: holds, until the script ends, the lock that staging, make
# dist and the packaging tests take before they change build/hosts,
# build/parts or build/stage (the example tests take it shared while they
# copy the staged tree).
lock_trees() {
  mkdir -p "$build"
  exec 8>>"$trees_lock"
  if ! flock -n 8; then
    echo "trees: waiting for another staging, make dist or packaging test in $build" >&2
    flock 8
  fi
}

# How the packages are chosen (ZOR_PINS):
#   exact     the .deb that packaging/pins names, or a refusal (make dist)
#   fallback  that one while Debian serves it, else today's, with a notice
#             (staging and make check, which a Debian point release must
#             not stop)
#   today     the version that apt would install today (make pins)
pins_mode=${ZOR_PINS:-exact}
pins_refresh="make pins (scripts/pin-packages), then commit ${pins_file#"$top/"}"

# The pins: NAME:ARCH VERSION FILE SHA256, one package a line.
declare -A pins=()
if [ -f "$pins_file" ]; then
  while read -r pin_package pin_rest; do
    case $pin_package in '' | '#'*) continue ;; esac
    pins[$pin_package]=$pin_rest
  done <"$pins_file"
fi

# The packages resolved in this process: NAME:ARCH -> its unpacked root.
declare -A package_roots=()

# todays_packages NAME:ARCH...: what apt would install today of each
# package, from apt's package lists, into todays[NAME:ARCH] as "VERSION
# FILE SHA256". One look-up for many packages: each takes a second or so.
declare -A todays=()
todays_packages() {
  local package version file sha
  while read -r package version file sha; do
    todays[$package]="$version $file $sha"
  done < <(apt-cache show --no-all-versions "$@" 2>/dev/null | awk '
    /^Package: / { name = $2 } /^Version: / { version = $2 }
    /^Architecture: / { arch = $2 } /^SHA256: / { sha = $2 }
    /^$/ && name != "" {
      # apt-get download writes the epoch colon of a version as %3a.
      file = version; sub(/:/, "%3a", file)
      print name ":" arch, version, name "_" file "_" arch ".deb", sha
      name = ""
    }')
}

# todays_package NAME:ARCH: sets version, file and sha to those of the
# package that apt would install today.
todays_package() {
  local key=$1
  [ -n "${todays[$key]:-}${todays[${1%%:*}:all]:-}" ] || todays_packages "$1"
  [ -n "${todays[$key]:-}" ] || key=${1%%:*}:all
  [ -n "${todays[$key]:-}" ] ||
    trees_fail "trees: cannot fetch the package ${1%%:*} (${1#*:}): apt's package lists have no such package"
  read -r version file sha <<<"${todays[$key]}"
}

# fetch_deb NAME:ARCH: the .deb `file` of `version` (set by the caller)
# fetched into the cache and unpacked there, unless it already is; its
# SHA-256 must be `sha`, at every use: a cached .deb that differs is
# dropped, with its unpacked folder, and fetched again. Returns 2 when it
# cannot be fetched.
fetch_deb() {
  local package=$1 root="$packages_dir/${file%.deb}" partial="$packages_dir/.partial" got
  mkdir -p "$packages_dir"
  (
    flock 9
    if [ -f "$packages_dir/$file" ]; then
      got=$(sha256sum "$packages_dir/$file" | cut -d' ' -f1)
      if [ "$got" != "$sha" ]; then
        echo "trees: notice: the cached $file has the SHA-256 $got, not the $sha recorded for it;" \
          "fetching it again" >&2
        rm -rf "$packages_dir/$file" "$root"
      fi
    fi
    # A folder without its .deb cannot be checked.
    [ -f "$packages_dir/$file" ] || rm -rf "$root"
    if [ ! -f "$packages_dir/$file" ]; then
      rm -rf "$partial"
      mkdir -p "$partial"
      (cd "$partial" && apt-get download -q "$package=$version") >"$root.log" 2>&1 || exit 2
      [ -f "$partial/$file" ] ||
        trees_fail "trees: apt-get download $package=$version wrote no $file, but: $(ls "$partial")"
      got=$(sha256sum "$partial/$file" | cut -d' ' -f1)
      [ "$got" = "$sha" ] ||
        trees_fail "trees: refused $file: Debian serves it with the SHA-256 $got," \
          "not the $sha that was recorded for it"
      mv "$partial/$file" "$packages_dir/$file"
    fi
    [ ! -d "$root" ] || exit 0
    rm -rf "$root.new"
    dpkg -x "$packages_dir/$file" "$root.new" && mv "$root.new" "$root" ||
      trees_fail "trees: cannot unpack $packages_dir/$file"
  ) 9>"$packages_dir/.lock"
}

# resolve_package NAME:ARCH: the package fetched (once) with apt-get
# download, checked and unpacked with dpkg -x into a folder of its own in
# the cache, which is keyed by the .deb's file name; sets
# package_roots[NAME:ARCH]. Nothing is installed into the system.
resolve_package() {
  local package=$1 version file sha rc=0 pinned
  local name=${1%%:*} arch=${1#*:}
  [ -z "${package_roots[$package]:-}" ] || return 0
  case $pins_mode in
    exact | fallback)
      [ -n "${pins[$package]:-}" ] ||
        trees_fail "trees: the package $name ($arch) has no pin in ${pins_file#"$top/"};" \
          "refresh the pins: $pins_refresh"
      read -r version file sha <<<"${pins[$package]}"
      ;;
    today) todays_package "$package" ;;
    *) trees_fail "trees: ZOR_PINS=$pins_mode: neither exact, fallback nor today" ;;
  esac
  fetch_deb "$package" || rc=$?
  if [ $rc -eq 2 ] && [ "$pins_mode" = fallback ]; then
    pinned=$version
    todays_package "$package"
    echo "trees: notice: cannot fetch $name $pinned ($arch), the version that ${pins_file#"$top/"}" \
      "names; using today's $version (refresh the pins: $pins_refresh)" >&2
    rc=0
    fetch_deb "$package" || rc=$?
  fi
  case $rc in
    0) ;;
    2) if [ "$pins_mode" = exact ]; then
         trees_fail "trees: cannot fetch $name $version ($arch), the version that" \
           "${pins_file#"$top/"} names ($(grep -E '^E:' "$packages_dir/${file%.deb}.log" | head -n 1))." \
           "Refresh the pins: $pins_refresh"
       fi
       trees_fail "trees: cannot fetch the package $name $version ($arch):" \
         "$(grep -E '^E:' "$packages_dir/${file%.deb}.log" | head -n 1)" ;;
    *) exit 1 ;;
  esac
  [ -z "${pins_record:-}" ] || echo "$package $version $file $sha" >>"$pins_record"
  package_roots[$package]="$packages_dir/${file%.deb}"
}

# package_root ARCH PACKAGE: the folder of the package's files; a PACKAGE
# of the form NAME:ARCH names its own architecture.
package_root() {
  local package=$2
  case $package in *:*) ;; *) package=$package:$1 ;; esac
  resolve_package "$package"
  echo "${package_roots[$package]}"
}

# host_packages HOST: the packages that HOST's lines name, as NAME:ARCH.
host_packages() {
  local arch package
  arch=$(host_field "$1" arch)
  for package in $(host_lines libc "$1") $(host_lines libs "$1") \
      $(host_lines part "$1" | cut -d' ' -f2) $(host_lines data "$1" | cut -d' ' -f2) \
      $(host_lines folder "$1" | cut -d' ' -f2); do
    case $package in *:*) echo "$package" ;; *) echo "$package:$arch" ;; esac
  done
}

# fetch_packages HOST...: every pinned package of the hosts' architectures
# resolved before anything is built, once, so that a notice is given once;
# a package that the hosts name without a pin stops the run first.
fetch_packages() {
  local host package
  local -A arches=([all]=1)
  for host in "$@"; do
    arches[$(host_field "$host" arch)]=1
    for package in $(host_packages "$host"); do
      [ -n "${pins[$package]:-}" ] || [ "$pins_mode" = today ] ||
        trees_fail "trees: $host: the package ${package%%:*} (${package#*:}) has no pin in" \
          "${pins_file#"$top/"}; refresh the pins: $pins_refresh"
    done
  done
  for package in $(printf '%s\n' "${!pins[@]}" | sort); do
    [ -z "${arches[${package#*:}]:-}" ] || resolve_package "$package"
  done
}

# resolve_in_root ROOT PATH: sets `resolved` to PATH of the package
# unpacked in ROOT, with every link on the way followed inside ROOT, as if
# ROOT were the machine's root: an absolute target starts again at ROOT,
# and ".." stops there. What it names need not exist.
resolve_in_root() {
  local root=$1 rest=${2#/} done= part target hops=0
  while [ -n "$rest" ]; do
    part=${rest%%/*}
    if [ "$part" = "$rest" ]; then rest=; else rest=${rest#*/}; fi
    case $part in
      '' | .) continue ;;
      ..) done=${done%/*}; continue ;;
    esac
    if [ -L "$root$done/$part" ]; then
      hops=$((hops + 1))
      [ $hops -le 40 ] || trees_fail "trees: $2 in $root: too many links"
      target=$(readlink "$root$done/$part")
      case $target in /*) done= ;; esac
      rest=${target#/}${rest:+/$rest}
    else
      done=$done/$part
    fi
  done
  resolved=$root$done
}

# in_root ROOT PATH: prints what resolve_in_root finds.
in_root() {
  local resolved
  resolve_in_root "$1" "$2"
  echo "$resolved"
}

# find_library TRIPLET NAME ROOT...: the library NAME in the first of the
# package folders that has it in a library folder.
find_library() {
  local triplet=$1 name=$2 root dir resolved
  shift 2
  for root in "$@"; do
    for dir in "/lib/$triplet" "/usr/lib/$triplet" /lib /usr/lib; do
      resolve_in_root "$root" "$dir/$name"
      if [ -f "$resolved" ]; then
        echo "$resolved"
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

# package_file ARCH PACKAGE FILE PATH: FILE of PACKAGE, a file and not a
# link, with the links of its folders followed inside the package.
package_file() {
  local root resolved
  root=$(package_root "$1" "$2") || exit 1
  resolve_in_root "$root" "$(dirname "$3")"
  [ -f "$resolved/${3##*/}" ] && [ ! -L "$resolved/${3##*/}" ] ||
    trees_fail "trees: the package ${2%%:*} ($1) has no file $3 for $4"
  echo "$resolved/${3##*/}"
}

# package_folder ARCH PACKAGE FOLDER DEST: the files of PACKAGE's FOLDER
# that load nothing, copied into DEST with the folder's layout; a link
# among them is taken as the file it leads to inside the package (a
# link that leads nowhere there is left out, as is every ELF file: a
# program or library comes as a part, with the libraries it loads).
package_folder() {
  local root resolved folder file name magic
  root=$(package_root "$1" "$2") || exit 1
  resolve_in_root "$root" "$3"
  folder=$resolved
  [ -d "$folder" ] || trees_fail "trees: the package ${2%%:*} ($1) has no folder $3"
  while IFS= read -r -d '' file; do
    name=${file#"$folder/"}
    resolve_in_root "$root" "$3/$name"
    [ -f "$resolved" ] || continue
    # The first four bytes, or those before a zero byte.
    magic=
    IFS= read -r -d '' -n 4 magic <"$resolved" || true
    [ "$magic" != $'\x7fELF' ] || continue
    mkdir -p "$4/$(dirname "$name")"
    install -m 0644 "$resolved" "$4/$name"
  done < <(find "$folder" \( -type f -o -type l \) -print0 | sort -z)
}

# package_of ROOT: the package, as packaging/hosts names it, that was
# unpacked in ROOT (NAME_VERSION_ARCH).
package_of() {
  local base=${1##*/}
  case $base in *_all) echo "${base%%_*}:all" ;; *) echo "${base%%_*}" ;; esac
}

# host_parts HOST DEST: the parts of HOST's tree that come from packages,
# laid out in DEST as in the tree: the host's part files, the libraries
# they load in lib/, each with a run path relative to its own folder, the
# links, and the packages' copyright notices and versions in
# share/doc/zor/. DEST.files lists each file with the package it comes
# from ("PATH PACKAGE"; a folder's files as "PATH/* PACKAGE").
host_parts() {
  local host=$1 dest=$2 arch triplet libc_root path package file root source target
  arch=$(host_field "$host" arch)
  triplet=$(host_field "$host" triplet)
  libc_root=$(package_root "$arch" "$(host_lines libc "$host")") || exit 1

  local -a part_paths=() search_roots=() used_packages=()
  local -A loaded_by=()
  rm -rf "$dest"
  mkdir -p "$dest/lib"
  : >"$dest.files"
  while read -r path package file; do
    source=$(package_file "$arch" "$package" "$file" "$path") || exit 1
    mkdir -p "$dest/$(dirname "$path")"
    install -m 0755 "$source" "$dest/$path"
    echo "$path ${package%:all}" >>"$dest.files"
    part_paths+=("$path")
    search_roots+=("$(package_root "$arch" "$package")")
    used_packages+=("$package")
  done < <(host_lines part "$host")
  while read -r path package file; do
    source=$(package_file "$arch" "$package" "$file" "$path") || exit 1
    mkdir -p "$dest/$(dirname "$path")"
    install -m 0644 "$source" "$dest/$path"
    echo "$path ${package%:all}" >>"$dest.files"
    used_packages+=("$package")
  done < <(host_lines data "$host")
  while read -r path package file; do
    package_folder "$arch" "$package" "$file" "$dest/$path" || exit 1
    echo "$path/* ${package%:all}" >>"$dest.files"
    used_packages+=("$package")
  done < <(host_lines folder "$host")
  while read -r path target; do
    mkdir -p "$dest/$(dirname "$path")"
    ln -s "$(realpath -sm --relative-to="/$(dirname "$path")" "/$target")" "$dest/$path"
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
      root=${source#"$packages_dir/"}
      used_packages+=("$(package_of "${root%%/*}")")
      echo "lib/$name ${used_packages[-1]%:all}" >>"$dest.files"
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
  runtime_parts "$dest" "$(runtime_tools "$host" "$dest")"
  [ "$host" != "$(native_host)" ] || native_parts=$dest
}

# package_notices ARCH DIR PACKAGE...: each package's copyright notice as
# DIR/copyright/PACKAGE, and the list of the packages with their versions
# as DIR/packages. Where a package's documentation folder is a link to
# another package's (Debian shares one within a source), that package
# gives the notice, or the one that its folder leads to in turn.
package_notices() {
  local arch=$1 dir=$2 package root doc notice
  shift 2
  mkdir -p "$dir/copyright"
  : >"$dir/packages"
  for package in "$@"; do
    root=$(package_root "$arch" "$package") || exit 1
    dpkg-deb -f "$root.deb" Package Version Architecture |
      awk '{ printf "%s%s", sep, $2; sep = " " } END { print "" }' >>"$dir/packages"
    package=${package%%:*}
    doc="$root/usr/share/doc/$package"
    while [ -L "$doc" ]; do
      root=$(package_root "$arch" "$(basename "$(readlink "$doc")")") || exit 1
      doc="$root/usr/share/doc/$(basename "$(readlink "$doc")")"
    done
    notice="$doc/copyright"
    [ -f "$notice" ] || trees_fail "trees: the package $package ($arch) has no copyright notice"
    install -m 0644 "$notice" "$dir/copyright/$package"
  done
}

. "$top/scripts/runtime.sh"

# The settings of a CMake build folder, as a later run compares them.
cmake_settings() {
  cmake -N -LA "$1" | grep -v '^-- '
}

# build_host_programs HOST: the project built for HOST without its tests,
# in build/hosts/HOST; prints that folder. It is always built with the
# release options alone: a build folder whose settings were changed since
# the last build here (say by cmake -DCMAKE_BUILD_TYPE=Debug) is
# configured afresh.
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
  if [ -f "$dir/CMakeCache.txt" ] &&
     ! cmake_settings "$dir" 2>/dev/null | cmp -s - "$dir.settings" 2>/dev/null; then
    echo "trees: the build of $host in $dir was configured otherwise since; configuring it afresh" >&2
    rm -rf "$dir"
  fi
  configure "$dir" "${options[@]}" >&2 || exit 1
  cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1 ||
    { cat "$dir.build.log" >&2; trees_fail "trees: building the programs for $host failed"; }
  cmake_settings "$dir" >"$dir.settings"
  echo "$dir"
}

# assemble_tree HOST PARTS DEST: HOST's programs installed into DEST, with
# the parts that host_parts laid out in PARTS, and the tree's README.
assemble_tree() {
  local host=$1 parts=$2 dest=$3 path target
  rm -rf "$dest"
  cmake --install "$build/hosts/$host" --prefix "$dest" --strip >/dev/null ||
    trees_fail "trees: installing the programs for $host failed"
  cp -R "$parts/." "$dest/"
  while read -r path target; do
    [ -e "$dest/$path" ] || trees_fail "trees: $host: the link $path names $target, which the tree lacks"
  done < <(host_lines link "$host")
  build_machine_record "$host" "$dest/share/doc/zor/build-machine"
  meson_cross_file "$dest"
  tree_readme "$host" "$dest" >"$dest/README"
}

# meson_cross_file TREE: the C and C++ compilers of TREE's Meson cross
# file named with the core's options as zor-cc prints them, so that the
# compile commands that Meson exports carry them; the tree's paths among them are
# spelled from the constant zor, which names the tree. The words are the
# same for every host's tree, and the build machine's own zor-cc, in TREE
# for the while, prints them: another host's would need an emulator.
meson_cross_file() {
  local tree=$1 file="$1/share/zor/meson-cross.ini" own="$build/hosts/$(native_host)/driver/zor-cc" printer words
  [ -x "$own" ] || build_host_programs "$(native_host)" >/dev/null
  printer="$tree/bin/bin/.zor-cc.build-machine"
  cp "$own" "$printer"
  words=$("$printer" -print-core-options) || trees_fail "trees: zor-cc -print-core-options failed in $tree"
  rm "$printer"
  # Meson's strings hold a "\" and a "'" escaped.
  root=$(cd "$tree" && pwd -P) words=$words awk '
    function quoted(text, out, c, i) {
      for (i = 1; i <= length(text); i++) {
        c = substr(text, i, 1)
        out = out (c == "\\" || c == "\047" ? "\\" : "") c
      }
      return "\047" out "\047"
    }
    function word(text, at) {
      if (text == ENVIRON["root"]) return "zor"
      at = index(text, ENVIRON["root"] "/")
      if (at == 0) return quoted(text)
      return (at > 1 ? quoted(substr(text, 1, at - 1)) " + " : "") \
        "zor / " quoted(substr(text, at + length(ENVIRON["root"]) + 1))
    }
    /^(c|cpp) = / {
      n = split(ENVIRON["words"], printed, "\n")
      line = $1 " = [" substr($0, length($1) + 4)
      for (i = 1; i <= n; i++) line = line ", " word(printed[i])
      print line "]"
      found = 1
      next
    }
    { print }
    END { if (!found) exit 1 }' "$file" >"$file.new" || trees_fail "trees: $file names no C compiler"
  mv "$file.new" "$file"
}

# build_machine_paths HOST: the build machine's own files that went into
# HOST's tree or made it, one a line (a file may come more than once):
# the headers that the compiles read, as their dependency files name them;
# the files that the programs' links read and the programs that they run,
# from the links run again; the programs that the compilers run; the
# programs that the build found (the archiver, the linker, the strip of
# cmake --install --strip, the project's own), patchelf and dpkg-deb,
# which the trees' scripts run; and the libraries that those programs
# load. Nothing of the source or build folders.
build_machine_paths() {
  local dir="$build/hosts/$1" scratch link folder compiler language line word program
  local -A compilers=()
  local -a programs=()
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/zor-build-machine.XXXXXX") || exit 1
  find "$dir" \( -name '*.o.d' -o -name compiler_depend.make \) -exec cat {} + | tr ' ' '\n' |
    sed -n 's|^\(/[^\\:]*\)$|\1|p'
  while IFS= read -r -d '' link; do
    folder=${link%/CMakeFiles/*}
    while read -r program line; do
      programs+=("$program")
      case " $line " in
        *" -o "*) ;;
        *) continue ;;
      esac
      # The link again, into the scratch folder, telling what it reads
      # (--trace) and runs (-v).
      (cd "$folder" && eval "$program $line -v -Wl,--trace -Wl,-o,\"\$scratch/link\"") >"$scratch/log" 2>&1 ||
        { cat "$scratch/log" >&2; rm -rf "$scratch"; trees_fail "trees: $1: the link of $link, run again, failed"; }
      sed -n 's|^\(/[^ (]*\).*|\1|p' "$scratch/log"
      sed -n 's|^ "\{0,1\}\([^ "]*\).*|\1|p' "$scratch/log" >>"$scratch/programs"
    done <"$link"
  done < <(find "$dir" -name link.txt -print0)
  # The compilers of the build and of the builds inside it (the target's
  # objects), each compiling nothing, telling what it runs.
  while read -r language compiler; do
    compilers[$compiler]=$language
  done < <(find "$dir" -path '*/CMakeFiles/*/CMake*Compiler.cmake' -exec \
    sed -n 's/^set(CMAKE_\(C\|CXX\)_COMPILER "\(\/[^"]*\)")$/\1 \2/p' {} +)
  for compiler in "${!compilers[@]}"; do
    case ${compilers[$compiler]} in C) language=c ;; *) language=c++ ;; esac
    "$compiler" -v -x $language -c /dev/null -o "$scratch/probe.o" >"$scratch/log" 2>&1 ||
      { cat "$scratch/log" >&2; rm -rf "$scratch"; trees_fail "trees: $1: $compiler cannot compile"; }
    echo "$compiler" >>"$scratch/programs"
    sed -n 's|^ "\{0,1\}\([^ "]*\).*|\1|p' "$scratch/log" >>"$scratch/programs"
  done
  # Not the emulator, which only runs the target's tests.
  find "$dir" -name CMakeCache.txt -exec \
    sed -n '/^ZOR_QEMU_/d; s/^\(CMAKE_AR\|CMAKE_RANLIB\|CMAKE_LINKER\|CMAKE_STRIP\|ZOR_[A-Z0-9_]*\):FILEPATH=//p' {} + \
    >>"$scratch/programs"
  printf '%s\n' "${programs[@]}" patchelf dpkg-deb >>"$scratch/programs"
  while IFS= read -r word; do
    case $word in
      /*) program=$word ;;
      *) program=$(command -v "$word") || continue ;;
    esac
    [ -f "$program" ] && [ -x "$program" ] || continue
    echo "$program"
    ldd "$program" 2>/dev/null | sed -n 's|.*=> \(/[^ ]*\) .*|\1|p; s|^[[:space:]]*\(/[^ ]*\) .*|\1|p'
  done < <(sort -u "$scratch/programs")
  rm -rf "$scratch"
}

# owner_candidates PATH RESOLVED: the paths under which dpkg may know a
# file, one a line: PATH as named and RESOLVED, where its links lead, each
# also in the other half of a merged /usr.
owner_candidates() {
  local p
  for p in "$1" "$2"; do
    echo "$p"
    case $p in
      /usr/*) echo "${p#/usr}" ;;
      *) echo "/usr$p" ;;
    esac
  done
}

# build_machine_packages HOST: the build machine's installed packages that
# own the files of build_machine_paths, as "NAME:ARCH VERSION", sorted:
# for each file, the packages of all its owner_candidates (a link's and
# that of what it leads to). A file of no package stops the run: nothing
# could record where it came from. Paths are resolved, and looked up, in
# batches: there are hundreds.
build_machine_packages() {
  local path i candidate
  local -a files=() resolved=()
  local -A owners=()
  mapfile -t files < <(build_machine_paths "$1" | sort -u | while IFS= read -r path; do
      case $path in "$top"/* | "$build"/*) continue ;; esac
      [ -f "$path" ] && printf '%s\n' "$path"
    done | xargs -r -d '\n' realpath -sm -- | sort -u)
  mapfile -t resolved < <(printf '%s\n' "${files[@]}" | xargs -r -d '\n' realpath -m --)
  [ ${#files[@]} -eq ${#resolved[@]} ] || trees_fail "trees: $1: cannot resolve the build machine's files"
  while IFS= read -r line; do
    owners[${line##*: }]=${line%: *}
  done < <(for i in "${!files[@]}"; do owner_candidates "${files[$i]}" "${resolved[$i]}"; done | sort -u |
    xargs -d '\n' dpkg -S 2>/dev/null | grep -v '^diversion ')
  for i in "${!files[@]}"; do
    candidate=
    while IFS= read -r path; do
      candidate+=${owners[$path]:+${owners[$path]},}
    done < <(owner_candidates "${files[$i]}" "${resolved[$i]}")
    [ -n "$candidate" ] ||
      trees_fail "trees: $1: the build machine's ${files[$i]} went into the tree, and no package owns it"
    printf '%s\n' "$candidate"
  done | tr -d ' ' | tr ',' '\n' | sed '/^$/d' | sort -u |
    xargs -r dpkg-query -W -f '${Package}:${Architecture} ${Version}\n' | sort -u
}

# build_machine_record HOST DIR: the build machine's packages that went
# into HOST's tree, as Debian's .buildinfo files name a build's, in
# DIR/packages (NAME VERSION ARCH, as the tree's list of its packages),
# with their copyright notices in DIR/copyright/. Held to the record of
# packaging/build-machine: a package whose installed version differs, or
# that the record lacks or has in excess, stops make dist (ZOR_PINS=exact)
# with its name; staging and make check give a notice instead.
build_machine_record() {
  local host=$1 dir=$2 package version recorded doc line
  local -A record=() installed=()
  local -a faults=()
  rm -rf "$dir"
  mkdir -p "$dir/copyright"
  while read -r package version; do
    installed[$package]=$version
  done < <(build_machine_packages "$host")
  [ ${#installed[@]} -gt 0 ] || trees_fail "trees: $host: no package of the build machine was found to make the tree"
  if [ -f "$build_machine_file" ]; then
    while read -r line package version; do
      case $line in '' | '#'*) continue ;; esac
      [ "$line" = "$host" ] && record[$package]=$version
    done <"$build_machine_file"
  fi
  for package in $(printf '%s\n' "${!installed[@]}" "${!record[@]}" | sort -u); do
    version=${installed[$package]:-} recorded=${record[$package]:-}
    if [ -z "$recorded" ]; then
      faults+=("the build machine's ${package%%:*} ${version} (${package#*:}) went into the tree, and ${build_machine_file#"$top/"} does not record it")
    elif [ -z "$version" ]; then
      faults+=("${build_machine_file#"$top/"} records the build machine's ${package%%:*} $recorded (${package#*:}), which no longer goes into the tree")
    elif [ "$version" != "$recorded" ]; then
      faults+=("the build machine's ${package%%:*} (${package#*:}) is $version, where ${build_machine_file#"$top/"} records $recorded")
    fi
  done
  if [ ${#faults[@]} -gt 0 ] && [ "$pins_mode" != today ]; then
    local refresh="install the recorded versions, or record these: make pins (scripts/pin-packages), then commit ${build_machine_file#"$top/"}"
    if [ "$pins_mode" = exact ]; then
      printf "trees: $host: %s\n" "${faults[@]}" >&2
      trees_fail "trees: $host: the build machine differs from its record; $refresh"
    fi
    printf "trees: notice: $host: %s\n" "${faults[@]}" >&2
    echo "trees: notice: $host: the tree records the build machine as it is; $refresh" >&2
  fi
  for package in $(printf '%s\n' "${!installed[@]}" | sort); do
    echo "${package%%:*} ${installed[$package]} ${package#*:}" >>"$dir/packages"
    doc=$(realpath -m "/usr/share/doc/${package%%:*}")
    [ -f "$doc/copyright" ] ||
      trees_fail "trees: $host: the build machine's package ${package%%:*} has no copyright notice in $doc"
    install -m 0644 "$doc/copyright" "$dir/copyright/${package%%:*}"
  done
}

# tree_readme HOST TREE: the tree's README, from packaging/tree-README.
tree_readme() {
  local programs pages
  programs=$(cd "$2/bin/bin" && ls | sed -n '/^zor-/p' | paste -sd' ')
  pages=$(cd "$2/share/man/man1" && ls | sed 's/\.1$//' | paste -sd' ')
  sed -e "s|@TREE@|$(tree_name "$1")|g" -e "s|@VERSION@|$tree_version|g" -e "s|@MACHINE@|$tree_machine|g" \
    -e "s|@HOST@|$1|g" -e "s|@ARCH@|$(host_field "$1" arch)|g" -e "s|@GLIBC@|$(glibc_floor "$2")|g" \
    -e "s|@PROGRAMS@|$programs|g" -e "s|@PAGES@|$pages|g" "$top/packaging/tree-README"
}

# glibc_floor TREE: the newest glibc symbol version that a file of the tree
# needs, i.e. the oldest glibc it runs on.
glibc_floor() {
  local versions
  versions=$(find "$1" -type f -print0 | { xargs -0 readelf -V 2>/dev/null || true; })
  grep -o 'GLIBC_[0-9][0-9.]*' <<<"$versions" | sed 's/GLIBC_//' | sort -uV | tail -n 1 || true
}
