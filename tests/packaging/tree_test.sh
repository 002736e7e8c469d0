#!/bin/bash
# One host's installation tree as a user of that host gets it: the tarball
# that make dist packed, unpacked under a path with a space. The tree must
# be complete and self-contained: the programs, the target's tools, the
# plugin, the runtime objects, the manual pages, its README and licence,
# every library they load in the tree or in the host's C library, found
# through run paths relative to the files themselves, no link that leads
# out of it, and no path of this machine anywhere.
#
# Then the firmware road of examples/firmware, with the tree's tools run as
# on that host, with nothing of this machine but the host's C library (the
# emulated cores are this machine's), the sandbox keeping the tree
# read-only: the board library archived by zor-ar and indexed by
# zor-ranlib, its index shown by zor-nm -s, a plain archive indexed by
# zor-ranlib alone, the firmware compiled and linked by the tree's zor-cc
# and run; the compiler runtime's table of known answers built by the
# tree's zor-cc for each core, linked by ld and by ld.lld, and run. A
# tree of another host than this machine's must make objects, archives
# and images byte for byte the same as this machine's tree, and hold the
# same runtime.
#
# usage: tree_test.sh SRC DIST_DIR HOST QEMU_MIPSEL
set -u
src=$1 dist=$2 host=$3 qemu=$4
. "$(dirname "$0")/../shell_checks.sh"
. "$(dirname "$0")/tree_checks.sh"

native=$(native_host)
runtime_variants="soft-float hard-float micromips-soft-float micromips-hard-float"
for h in "$host" "$native"; do
  [ -f "$dist/$(tree_name "$h").tar.gz" ] || missing_part "no $dist/$(tree_name "$h").tar.gz: make dist packs it"
done
tree=$(unpack "$dist/$(tree_name "$host").tar.gz" "$work/unpacked here") || { finish "$host tree"; exit 1; }
arch=$(host_field "$host" arch)
triplet=$(host_field "$host" triplet)
libc_root=$(package_root "$arch" "$(host_lines libc "$host")")

# The files outside the bundled libraries, the packages' notices and the
# folders taken whole from packages, which must hold files.
folders="^($(host_lines folder "$host" | awk '{ print $1 }' | sort -u | sed 's/[.]/\\./g' | paste -sd'|'))/"
while read -r path package folder; do
  [ -n "$(find "$tree/$path" -type f -print -quit 2>/dev/null)" ] ||
    fail "the tree's $path holds no file of $package's $folder"
done < <(host_lines folder "$host")
expected=$(
  {
    printf '%s\n' README bin/bin/zor-ar bin/bin/zor-nm bin/bin/zor-ranlib bin/bin/zor-strip bin/bin/zor-cc \
      share/man/man1/zor-ar.1 share/man/man1/zor-nm.1 share/man/man1/zor-ranlib.1 share/man/man1/zor-strip.1 \
      share/man/man1/zor-cc.1 \
      share/zor/toolchain.cmake share/zor/meson-cross.ini share/zor/meson-native.ini \
      share/zor/bazel/BUILD share/zor/bazel/BUILD.tree share/zor/bazel/zor_toolchain.bzl \
      share/zor/bazel/rules_cc/WORKSPACE share/zor/bazel/rules_cc/cc/BUILD share/zor/bazel/rules_cc/cc/defs.bzl \
      share/zor/bazel/rules_java/WORKSPACE share/zor/bazel/rules_java/java/BUILD \
      share/zor/bazel/rules_java/java/defs.bzl \
      ulmatra/lib/caretnames.o ulmatra/lib/ehsearch.o ulmatra/lib/sqrtfd.o ulmatra/lib/ulmat_w_sqrt.o \
      ulmatra/include/ulmatra.h lib/zor/ulmatra/4.8.3/README ulmatra/bin/gdb
    for variant in $runtime_variants; do echo "ulmatra/lib/$variant/libclang_rt.builtins.a"; done
    host_lines part "$host" | awk '{ print $1 }'
    host_lines data "$host" | awk '{ print $1 }'
  } | grep -vE "$folders" | sort
)
found=$(cd "$tree" && find . -type f ! -path './lib/lib*' ! -path './share/doc/zor/*' | sed 's|^\./||' |
  grep -vE "$folders" | sort)
[ "$found" = "$expected" ] || fail "the tree's files: $(diff <(echo "$expected") <(echo "$found") | grep '^[<>]' | tr '\n' ' ')"
while read -r path target; do
  link=$(readlink "$tree/$path")
  case $link in /* | '') fail "$path is not a relative link" ;; esac
  [ "$(realpath -e "$tree/$path" 2>/dev/null)" = "$(realpath "$tree/$target")" ] ||
    fail "$path is not a link to the tree's $target, but to $link"
done < <(host_lines link "$host")
for dir in lib/zor/ulmatra/4.8.3 bin/bin/zor/ulmatra/4.8.3 ulmatra/bin ulmatra/lib; do
  [ -d "$tree/$dir" ] || fail "the tree has no folder $dir"
done
[ -s "$tree/share/doc/zor/packages" ] || fail "the tree does not list the packages it holds"
# The build machine's packages that went into the tree, each with its
# notice, among them the GNU C library's, whose static library the host
# programs hold.
made="$tree/share/doc/zor/build-machine"
if [ -s "$made/packages" ]; then
  while read -r name version arch; do
    [ -s "$made/copyright/$name" ] || fail "build-machine/packages lists $name, without its notice"
    [ -n "$version" ] && [ -n "$arch" ] || fail "build-machine/packages: '$name $version $arch' is not NAME VERSION ARCH"
  done <"$made/packages"
  [ "$(ls "$made/copyright" | wc -l)" -eq "$(wc -l <"$made/packages")" ] ||
    fail "build-machine/copyright holds notices of packages that build-machine/packages does not list"
  grep -lq 'GNU C Library' "$made/copyright"/* || fail "the tree has no notice of the GNU C library it was linked with"
  grep -l 'GNU C Library' "$made/copyright"/* | head -n 1 | sed "s|^$made/|  the GNU C library's notice: build-machine/|"
else
  fail "the tree does not list the build machine's packages that went into it"
fi
cmp -s "$tree/share/doc/zor/LICENSE" "$src/LICENSE" || fail "share/doc/zor/LICENSE is not the project's licence"
# Every link leads to a file of the tree.
while IFS= read -r -d '' link; do
  case $(readlink "$link") in /*) fail "${link#"$tree/"} is an absolute link: $(readlink "$link")" ;; esac
  case $(realpath -m "$link") in
    "$tree"/*) [ -e "$link" ] || fail "${link#"$tree/"} leads to nothing: $(readlink "$link")" ;;
    *) fail "${link#"$tree/"} leads out of the tree: $(readlink "$link")" ;;
  esac
done < <(find "$tree" -type l -print0)

# The README says what the tree is and where its manual pages are.
readme="$tree/README"
grep -qxF "$(tree_name "$host")" "$readme" || fail "the README does not name the tree $(tree_name "$host")"
grep -qF "zor $tree_version, the toolchain" "$readme" || fail "the README does not give the version $tree_version"
grep -qF 'man -M "$ZOR/share/man" zor-cc' "$readme" || fail "the README does not say how to read the manual pages"
grep -q '@[A-Z]*@' "$readme" && fail "the README has names left unfilled: $(grep -o '@[A-Z]*@' "$readme" | sort -u | tr '\n' ' ')"
for page in $(sed -n 's/.*the manual pages (\(.*\)):$/\1/p' "$readme"); do
  [ -f "$tree/share/man/man1/$page.1" ] || fail "the README names the manual page $page, which the tree lacks"
done

# Every ELF file of the host: its machine, its run path, its libraries.
machine_of() { readelf -h "$1" | sed -n 's/^ *Machine: *//p'; }
host_machine=$(machine_of "$libc_root/lib/$triplet/libc.so.6")
elf_files=0
while IFS= read -r -d '' file; do
  head -c 4 "$file" | grep -q "^.ELF" || continue
  name=${file#"$tree/"}
  case $name in ulmatra/lib/*) continue ;; esac
  elf_files=$((elf_files + 1))
  [ "$(machine_of "$file")" = "$host_machine" ] || fail "$name is for $(machine_of "$file"), not $host_machine"
  readelf -d "$file" | grep -q '(RPATH)' && fail "$name has an RPATH"
  runpath=$(readelf -d "$file" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
  case $runpath in '' | '$ORIGIN' | '$ORIGIN/'*) ;; *) fail "$name: run path $runpath" ;; esac
  for lib in $(needed_libraries "$file"); do
    [ -f "$tree/lib/$lib" ] || find_library "$triplet" "$lib" "$libc_root" >/dev/null ||
      fail "$name loads $lib, which is neither in the tree nor in the C library's package"
  done
done < <(find "$tree" -type f -print0)
[ $elf_files -gt 10 ] || fail "only $elf_files programs and libraries in the tree"
leaks=$(grep -rlF "$src" "$tree")
[ -z "$leaks" ] || fail "files that name this machine's $src: $leaks"
# Nor the home folder or the folders of the tools that made the tree, but
# for the folders of programs that every machine has and Debian's
# programs name.
folders=()
[ "${HOME:-/}" = / ] || folders+=("$HOME")
for t in clang clang++ ld.lld mipsel-linux-gnu-as mipsel-linux-gnu-ld cmake patchelf; do
  t=$(command -v "$t") || continue
  d=$(dirname "$(readlink -f "$t")")
  case $d in /bin | /sbin | /usr/bin | /usr/sbin | /usr/local/bin | /usr/local/sbin) ;; *) folders+=("$d") ;; esac
done
pattern=$(printf '%s\n' "${folders[@]}" | sort -u | sed 's/[][\.*^$+?(){}|]/\\&/g' | paste -sd'|')
name_char='-A-Za-z0-9._+~'
leaks=
# (A closing XML tag such as "</root>" names no folder.)
[ -z "$pattern" ] || leaks=$(grep -rlaE "(^|[^$name_char/<])($pattern)(/|[^$name_char]|\$)" "$tree")
[ -z "$leaks" ] || fail "files that name this machine's $(printf '%s ' "${folders[@]}" | sort -u): $leaks"
echo "  no file names $src or $(printf '%s\n' "${folders[@]}" | sort -u | paste -sd' ')"

# The road. The example project as a user has it, in the work folder.
cp -R "$src/examples/firmware" "$work/project"
host_runner "$host" "$tree" "$work"
cd "$work" || exit 1
# tool TREE PATH: how the Makefile names TREE's program PATH: the tested
# tree's run as on its host, this machine's own tree's directly.
tool() {
  if [ "$1" = "$tree" ]; then printf '"%s" "%s"' "$runner" "$1/$2"; else printf '"%s"' "$1/$2"; fi
}

# In the sandbox the tree is read-only, and the work folder is not.
if [ "$(host_field "$host" runner)" = - ]; then
  run_in_host "$tree/ulmatra/bin/ar" rc "$tree/written.a" "$tree/ulmatra/lib/caretnames.o" 2>"$work/written.err" &&
    fail "the tree's ar wrote into the tree in the sandbox"
  [ ! -e "$tree/written.a" ] || fail "the sandbox let $tree/written.a be made"
  grep -q 'Read-only file system' "$work/written.err" ||
    { cat "$work/written.err"; fail "writing into the tree failed for another reason than a read-only tree"; }
  run_in_host "$tree/ulmatra/bin/ar" rc "$work/written.a" "$tree/ulmatra/lib/caretnames.o" &&
    [ -f "$work/written.a" ] || fail "the tree's ar cannot write into the work folder in the sandbox"
  echo "  the sandbox: the tree read-only, the work folder writable"
fi

out="$work/out"
# Without a GNU assembler in the tree (the armhf host's), the handlers are
# assembled by clang's own, which writes no compact index entries: the
# firmware then reports that no index was built, with 4 results fewer.
if [ -x "$tree/ulmatra/bin/as" ]; then
  unwind=(); soft_results=19
else
  unwind=("UNWIND_FLAGS=-fasynchronous-unwind-tables -fno-addrsig"); soft_results=15
fi
# build TREE OUT LOG [TARGET...]: the example's Makefile with the tools of
# TREE run as on its host; shows what went wrong when it fails.
build() {
  local from=$1 dir=$2 log=$3
  shift 3
  (cd "$work" && make --no-print-directory -j "$(nproc)" -C "$work/project" ZOR="$from" O="$dir" \
    CC="$(tool "$from" bin/bin/zor-cc)" AR="$(tool "$from" bin/bin/zor-ar)" \
    RANLIB="$(tool "$from" bin/bin/zor-ranlib)" OBJCOPY="$(tool "$from" ulmatra/bin/objcopy)" \
    SIZE="$(tool "$from" ulmatra/bin/size)" "${unwind[@]}" "$@") >"$log" 2>"$log.err" ||
    { cat "$log" "$log.err"; return 1; }
}
build "$tree" "$out" "$work/make.log" ||
  stop "$host tree" "the firmware build with the $host tree: $(head -n 1 "$work/make.log.err")"
sed -e ':a' -e '/\\$/{N; s/ *\\\n */ /; ba' -e '}' "$work/make.log" | grep -E 'zor-(cc|ar|ranlib)|objcopy|bin/size' |
  grep -E 'libfw\.a|firmware(-fpu)?(-lld)?\.(elf|bin)|main\.c' | sed "s|$tree|\$ZOR|g; s|$work|\$work|g; s|^|  |"

for lib in libfw.a libfw-fpu.a libfw-micromips.a; do
  has_index "$out/$lib" || fail "$lib has no symbol index"
done
run_in_host "$tree/bin/bin/zor-nm" -s "$out/libfw.a" >"$work/nm.out" 2>&1 || fail "zor-nm -s"
sed -n '/^Archive index:/,/^$/p' "$work/nm.out" >"$work/index"
grep -q '^__ieee754_sqrt in libm.o$' "$work/index" ||
  { cat "$work/nm.out"; fail "zor-nm -s shows no index entry for __ieee754_sqrt"; }
echo "  zor-nm -s: $(grep -c ' in ' "$work/index") index entries"

# The tree copied file by file, as a build system's remote executor lays
# out its inputs, without a folder that holds no file: the programs still
# find their parts, and make the same object and index.
files="$work/file by file"
mkdir -p "$files"
(cd "$tree" && find . ! -type d -print0 | tar --null --no-recursion -T - -cf -) | tar -xf - -C "$files" ||
  fail "copying the tree file by file"
run_in_host "$files/bin/bin/zor-nm" -s "$out/libfw.a" >"$work/files-nm.out" 2>&1 &&
  cmp -s "$work/files-nm.out" "$work/nm.out" || { cat "$work/files-nm.out"; fail "zor-nm -s of the copy"; }
(cd "$work/project" && run_in_host "$files/bin/bin/zor-cc" -std=c11 -O2 -Wall -Wextra -ffreestanding \
  -flto -I./include -c board/console.c -o "$work/console.o") &&
  cmp -s "$work/console.o" "$out/soft/board/console.o" || fail "zor-cc of the copy compiles console.c otherwise"

# A plain archive from the tree's ar, which indexes no bitcode, gets its
# index from zor-ranlib: the same archive as zor-ar and zor-ranlib make.
soft_members=$(sed -n 's|.*zor-ar" rc [^ ]*/libfw\.a ||p' "$work/make.log")
[ -n "$soft_members" ] || fail "no zor-ar command for libfw.a in the build log"
run_in_host "$tree/ulmatra/bin/ar" rcS "$out/plain.a" $soft_members || fail "ar rcS"
has_index "$out/plain.a" && fail "the tree's ar alone indexed bitcode"
run_in_host "$tree/bin/bin/zor-ranlib" "$out/plain.a" || fail "zor-ranlib plain.a"
cmp -s "$out/plain.a" "$out/libfw.a" || fail "plain.a indexed by zor-ranlib differs from libfw.a"

# The tree's strip by its cross name, as install-strip runs it, on the
# library of bitcode: nothing said, the same archive made again.
cp "$out/libfw.a" "$out/stripped.a"
run_in_host "$tree/bin/bin/mipsel-unknown-elf-strip" --strip-debug "$out/stripped.a" >"$work/strip.log" 2>&1 ||
  { cat "$work/strip.log"; fail "mipsel-unknown-elf-strip libfw.a"; }
[ ! -s "$work/strip.log" ] || { cat "$work/strip.log"; fail "mipsel-unknown-elf-strip said something of libfw.a"; }
cmp -s "$out/stripped.a" "$out/libfw.a" || fail "libfw.a, stripped, is not the same library"

# The images, linked by the tree's ld and by ld.lld, for either float ABI
# and in microMIPS code, with their flat binaries.
for image in firmware:M14Kc:$soft_results firmware-micromips:M14Kc:$soft_results \
    firmware-fpu:24Kf:6 firmware-fpu-lld:24Kf:6; do
  name=${image%%:*} cpu=${image#*:}
  cpu=${cpu%:*}
  image_marks "$out/$name.elf" "$cpu" || fail "$name.elf has the wrong marks for $cpu"
  [ -s "$out/$name.bin" ] || fail "no flat binary $name.bin"
  tally=${name%-micromips}
  run_image "$out/$name.elf" "$cpu" "${tally%-lld}" "${image##*:}"
  echo "  $name.elf on $cpu: $(tail -n 1 "$out/$name.elf.out")"
done

# The table of known answers (tests/runtime/) as the build machine
# computes it, and as the tree's zor-cc builds it for each core, its
# objects bitcode, linked by ld and by ld.lld.
table="$work/table"
mkdir -p "$table"
cp "$src/tests/runtime/known_answers.c" "$src/tests/runtime/known_answers.h" "$src/tests/runtime/start.c" \
  "$src/tests/runtime/host_main.c" "$table/"
if cc -std=c11 -O2 -o "$table/reference" "$table/host_main.c" "$table/known_answers.c" &&
    "$table/reference" >"$table/reference.txt"; then
  for variant in "M14Kc soft-float" "24Kf -mhard-float" "M14Kc -mmicromips"; do
    cpu=${variant%% *} options=${variant#* }
    [ "$options" = soft-float ] && options=
    for source in start known_answers; do
      run_in_host "$tree/bin/bin/zor-cc" $options -std=c11 -O2 -flto -c "$table/$source.c" \
        -o "$table/$source.o" || fail "the table for $cpu $options: zor-cc -c $source.c"
    done
    for linker in "" -fuse-ld=lld; do
      name="$cpu${options:+ $options} -flto ${linker:-ld}"
      if run_in_host "$tree/bin/bin/zor-cc" $options -O2 -flto $linker -o "$table/table.elf" \
          "$table/start.o" "$table/known_answers.o" &&
          "$qemu" -cpu "$cpu" "$table/table.elf" >"$table/core.txt" &&
          cmp -s "$table/reference.txt" "$table/core.txt"; then
        echo "  the runtime's table, $name: $(wc -l <"$table/core.txt") lines, the build machine's"
      else
        fail "the runtime's table, $name: not the build machine's answers"
      fi
    done
  done
else
  fail "the build machine's compiler cannot make the table's reference"
fi

# The same objects, archives and ld.lld images from this machine's own
# tree, and the same runtime; and the images that ld links, with their
# flat binaries, where both trees' ld is the same program of the same
# package.
images=(-name '*-lld.elf' -o -name '*-lld.bin') linkers=ld.lld
if [ "$(ld_part "$host")" = "$(ld_part "$native")" ]; then
  images=(-name '*.elf' -o -name '*.bin') linkers="ld and ld.lld"
fi
if [ "$host" != "$native" ]; then
  native_tree=$(unpack "$dist/$(tree_name "$native").tar.gz" "$work/native") || { finish "$host tree"; exit 1; }
  if ! build "$native_tree" "$work/native-out" "$work/native.log"; then
    fail "the firmware build with the $native tree"
  else
    compared=0
    while IFS= read -r -d '' file; do
      name=${file#"$out/"}
      cmp -s "$file" "$work/native-out/$name" || fail "$name from the $host tree differs from the $native tree's"
      compared=$((compared + 1))
    done < <(find "$out" \( -name '*.o' -o -name '*.a' -o "${images[@]}" \) ! -name plain.a ! -name stripped.a -print0)
    echo "  $compared objects, archives and images of $linkers: the same bytes from the $host and the $native tree"
  fi
  for variant in $runtime_variants; do
    cmp -s "$tree/ulmatra/lib/$variant/libclang_rt.builtins.a" \
      "$native_tree/ulmatra/lib/$variant/libclang_rt.builtins.a" ||
      fail "the $variant runtime of the $host tree differs from the $native tree's"
  done
fi

finish "$host tree"
