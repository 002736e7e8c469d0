# The compiler runtime of the trees: LLVM's builtins (compiler-rt's
# lib/builtins), the runtime of the tree's own clang, built from Debian's
# source package of that clang by compiler-rt's own CMake build, with the
# tree's clang and binutils, once per core variant. Every host's tree gets
# the same archives: they are built once, on this machine, and kept in
# build/runtime/ under a key of all that makes them. Sourced by trees.sh.

source_pins_file=${ZOR_SOURCE_PINS_FILE:-$top/packaging/source-pins}
sources_dir="$build/sources"
runtime_cache="$build/runtime"
source_pins_refresh="make pins (scripts/pin-packages), then commit ${pins_file#"$top/"} and ${source_pins_file#"$top/"}"

# The variants: the folder in ulmatra/lib/ and the options that select it,
# after the core options that every variant shares. zor-cc chooses among
# the same folders.
runtime_core_options="-march=mips32r2 -mabi=32 -EL -mno-abicalls -fno-pic -G0"
runtime_variants=(
  "soft-float|-msoft-float"
  "hard-float|-mhard-float -mfp32"
  "micromips-soft-float|-msoft-float -mmicromips"
  "micromips-hard-float|-mhard-float -mfp32 -mmicromips"
)

# The source pins: NAME VERSION FILE SHA256, one line per file of the
# source package.
runtime_source_lines() {
  [ -f "$source_pins_file" ] || trees_fail "trees: no file $source_pins_file"
  grep -v '^[[:space:]]*\(#\|$\)' "$source_pins_file"
}

# download_source NAME VERSION DIR: the source package fetched once with
# apt-get source --download-only into DIR; returns 2 when apt cannot
# fetch it, with apt's message in DIR.log.
download_source() {
  local dir=$3
  [ ! -f "$dir/.complete" ] || return 0
  rm -rf "$dir"
  mkdir -p "$dir"
  # apt runs the download as its own user, who needs to write there.
  chmod 0777 "$dir"
  (cd "$dir" && apt-get source --download-only -q "$1=$2") >"$dir.log" 2>&1 || { rm -rf "$dir"; return 2; }
  chmod 0755 "$dir"
}

# fetch_runtime_source CLANG_VERSION: the folder of the source package of
# the tree's clang, of CLANG_VERSION, in build/sources/NAME_VERSION. The
# pinned one, each file checked against its SHA-256, when it is that
# version and Debian serves it; else a refusal, or with ZOR_PINS=fallback
# (staging, make check) the version of the clang, with a notice.
fetch_runtime_source() {
  local clang_version=$1 name version file sha got dir reason=
  read -r name version _ <<<"$(runtime_source_lines | head -n 1)"
  [ -n "$name" ] || trees_fail "trees: $source_pins_file names no source package"
  dir="$sources_dir/${name}_${version#*:}"
  if [ "$version" != "$clang_version" ]; then
    reason="${source_pins_file#"$top/"} pins $name $version, but the tree's clang is $clang_version"
  elif [ ! -f "$dir/.complete" ]; then
    if download_source "$name" "$version" "$dir"; then
      while read -r _ _ file sha; do
        [ -f "$dir/$file" ] || trees_fail "trees: apt-get source $name=$version wrote no $file"
        got=$(sha256sum "$dir/$file" | cut -d' ' -f1)
        [ "$got" = "$sha" ] || {
          rm -rf "$dir"
          trees_fail "trees: refused $file: Debian serves it with the SHA-256 $got," \
            "not the $sha that was recorded for it"
        }
      done < <(runtime_source_lines)
      touch "$dir/.complete"
    else
      reason="cannot fetch the source package $name $version, the version that"
      reason="$reason ${source_pins_file#"$top/"} names ($(grep -E '^E:' "$dir.log" | head -n 1))"
    fi
  fi
  if [ -n "$reason" ]; then
    [ "$pins_mode" = fallback ] || trees_fail "trees: $reason; refresh the pins: $source_pins_refresh"
    echo "trees: notice: $reason; using the source of the tree's clang, $clang_version" \
      "(refresh the pins: $source_pins_refresh)" >&2
    dir="$sources_dir/${name}_${clang_version#*:}"
    download_source "$name" "$clang_version" "$dir" ||
      trees_fail "trees: cannot fetch the source package $name $clang_version:" \
        "$(grep -E '^E:' "$dir.log" | head -n 1) (make deps adds apt's deb-src entries)"
    touch "$dir/.complete"
  fi
  echo "$dir"
}

# build_runtime TOOLS: the runtime's archives, one folder per variant,
# built with the clang, as, ar and ranlib of the parts laid out in TOOLS
# (this machine's host); prints the folder that holds the variants. Run
# in a subshell: it holds the cache's lock until that ends.
build_runtime() {
  local tools=$1 bin="$1/ulmatra/bin" source key out work orig debian root variant folder options flags
  local clang_version
  for tool in clang as ar ranlib; do
    [ -x "$bin/$tool" ] || trees_fail "trees: the runtime is built with the tree's $tool, which $tools lacks"
  done
  # The version of the tree's clang, as the parts list their packages.
  clang_version=$(awk '$1 == "clang-14" { print $2 }' "$tools/share/doc/zor/packages")
  [ -n "$clang_version" ] || trees_fail "trees: the parts in $tools name no clang-14 package"
  key=$( { runtime_source_lines; echo "$clang_version"; cat "$top/scripts/runtime.sh"
           sha256sum "$bin/clang" "$bin/as" "$bin/ar" "$bin/ranlib" | cut -d' ' -f1; } |
         sha256sum | cut -c1-16)
  out="$runtime_cache/$key"
  # make pins builds it too, outside the trees' lock.
  mkdir -p "$runtime_cache"
  exec 7>>"$runtime_cache/.lock"
  flock 7
  if [ ! -f "$out/.complete" ]; then
    source=$(fetch_runtime_source "$clang_version") || exit 1
    orig=$(cd "$source" && ls *.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n 1)
    debian=$(cd "$source" && ls *.debian.tar.* 2>/dev/null | head -n 1)
    [ -n "$orig" ] && [ -n "$debian" ] || trees_fail "trees: the source package in $source has no .orig or .debian tarball"
    work="$runtime_cache/$key.work"
    # What an earlier run made or left half made: one key is kept.
    rm -rf "$runtime_cache"/[0-9a-f]*
    mkdir -p "$work/src" "$work/empty root"
    # The standalone build of the builtins needs no more of the sources,
    # which are in a folder named as the tarball.
    root=${orig%.orig.tar.*}
    tar -xf "$source/$orig" -C "$work/src" --strip-components=1 \
      "$root/compiler-rt" "$root/cmake" "$root/llvm/cmake" ||
      trees_fail "trees: cannot unpack $source/$orig"
    for variant in "${runtime_variants[@]}"; do
      folder=${variant%%|*}
      options=${variant#*|}
      # clang 14 does not define __ELF__ for this target, which the
      # builtins' header needs; with an empty system root it cannot take
      # the build machine's headers. microMIPS code is assembled by the
      # tree's GNU assembler, since clang's own mis-encodes some of it.
      # The sources' folder is left out of the names that the objects
      # hold, so that a build at any path makes the same bytes.
      flags="$runtime_core_options $options -D__ELF__ --sysroot=\"$work/empty root\""
      flags="$flags \"-ffile-prefix-map=$work/src/=\""
      case $options in *-mmicromips*) flags="$flags -fno-integrated-as" ;; esac
      cmake -G Ninja -S "$work/src/compiler-rt/lib/builtins" -B "$work/$folder" \
        -DCMAKE_SYSTEM_NAME=Generic -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
        -DCMAKE_C_COMPILER="$bin/clang" -DCMAKE_ASM_COMPILER="$bin/clang" \
        -DCMAKE_C_COMPILER_TARGET=mipsel-unknown-elf -DCMAKE_ASM_COMPILER_TARGET=mipsel-unknown-elf \
        -DCMAKE_AR="$bin/ar" -DCMAKE_RANLIB="$bin/ranlib" \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_ASM_FLAGS="$flags" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_ASM_FLAGS_RELEASE=-O2 \
        -DCOMPILER_RT_BAREMETAL_BUILD=ON -DCOMPILER_RT_DEFAULT_TARGET_ONLY=ON \
        -DCOMPILER_RT_BUILTINS_ENABLE_PIC=OFF >"$work/$folder.configure.log" 2>&1 ||
        { cat "$work/$folder.configure.log" >&2; trees_fail "trees: configuring the runtime ($folder) failed"; }
      ninja -C "$work/$folder" -j "$jobs" >"$work/$folder.build.log" 2>&1 ||
        { cat "$work/$folder.build.log" >&2; trees_fail "trees: building the runtime ($folder) failed"; }
      mkdir -p "$work/out/$folder"
      cp "$work/$folder/lib/generic/libclang_rt.builtins-mipsel.a" "$work/out/$folder/libclang_rt.builtins.a" ||
        trees_fail "trees: the runtime's build ($folder) made no archive"
    done
    # The source package that the archives were built from, for the
    # tree's list of packages.
    sed -n 's/^Source: //p; s/^Version: //p' "$source"/*.dsc | paste -sd' ' >"$work/out/source"
    tar -xf "$source/$debian" -O debian/copyright >"$work/out/copyright" ||
      trees_fail "trees: the source package in $source has no debian/copyright"
    mv "$work/out" "$out"
    touch "$out/.complete"
    rm -rf "$work"
  fi
  echo "$out"
}

# runtime_parts DEST TOOLS: the runtime's variants as DEST/ulmatra/lib/
# VARIANT/libclang_rt.builtins.a, built with the parts in TOOLS, and the
# source package's version in DEST/share/doc/zor/packages.
runtime_parts() {
  local dest=$1 built folder variant name version
  built=$(build_runtime "$2") || exit 1
  for variant in "${runtime_variants[@]}"; do
    folder=${variant%%|*}
    mkdir -p "$dest/ulmatra/lib/$folder"
    install -m 0644 "$built/$folder/libclang_rt.builtins.a" "$dest/ulmatra/lib/$folder/"
  done
  read -r name version <"$built/source"
  echo "$name $version source" >>"$dest/share/doc/zor/packages"
  install -m 0644 "$built/copyright" "$dest/share/doc/zor/copyright/$name"
}

# The parts of this machine's host as host_parts last laid them out in
# this process, whose clang builds the runtime for every host.
native_parts=

# runtime_tools HOST DEST: the parts whose tools build the runtime for
# HOST's tree at DEST: its own when HOST is this machine's, else this
# machine's host's, laid out for the purpose unless they already are.
runtime_tools() {
  local native
  native=$(native_host) || exit 1
  if [ "$1" = "$native" ]; then
    echo "$2"
  elif [ -n "$native_parts" ]; then
    echo "$native_parts"
  else
    host_parts "$native" "$runtime_cache/tools" >&2 || exit 1
    echo "$runtime_cache/tools"
  fi
}
