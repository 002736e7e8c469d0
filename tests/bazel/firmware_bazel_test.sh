#!/bin/bash
# The Bazel example project built as a user builds it, against the
# installation tree TREE (whose path may contain spaces), and the tree's
# toolchain shown fit for a shared cache and for remote execution:
#   - a copy of the example builds in Bazel's sandboxes, uploading to a
#     remote cache that nginx serves on 127.0.0.1, and its images run on
#     their emulated cores;
#   - a second copy at another path, with an output root of its own, takes
#     every compile, archive and link action from the cache, and its images
#     are the same bytes;
#   - with one source changed, exactly the actions that depend on it miss;
#   - the compile, archive and link actions, replayed as a remote
#     executor runs them (only their declared inputs, copied as plain
#     files into an empty folder, on a root of nothing but the C library),
#     make the same bytes; without the file that keeps the tree's empty
#     folder, the archive's fails;
#   - with --features=parse_headers, each header of the firmware is
#     compiled on its own, with the compile's options, and a header with
#     an error fails the build, which passes without the feature.
# Bazel refuses a workspace, and its runfiles an output root, whose path
# has a space: those of the test have none.
#
# usage: firmware_bazel_test.sh TREE SOURCE_DIR QEMU_MIPSEL BAZEL NGINX JQ BWRAP
set -u
tree=$1 src=$2 qemu=$3 bazel=$4 nginx=$5 jq=$6 bwrap=$7
. "$(dirname "$0")/../shell_checks.sh"
. "$(dirname "$0")/../examples/firmware_checks.sh"
. "$(dirname "$0")/bazel_checks.sh"
trap 'stop_cache; rm -rf "$work"' EXIT

# The C library's package of this machine's host, which staging the tree
# has fetched: all that a remote executor's machine holds here.
top=$src build="$src/build"
. "$src/scripts/trees.sh"
host=$(native_host)
libc_root=$(package_root "$(host_field "$host" arch)" "$(host_lines libc "$host")")

# bzl COPY ROOT COMMAND [options...]: Bazel in the copy COPY of the
# example with the output root ROOT, as one process that leaves no server
# behind, reading no rc file of the user's. A build may download nothing:
# what Debian's Bazel would fetch, the tree's stand-ins give.
bzl() {
  copy=$1 root=$2 command=$3
  shift 3
  case $command in
    build) set -- --experimental_repository_disable_download "$@" ;;
  esac
  (cd "$copy/firmware-bazel" && "$bazel" --batch --nohome_rc --output_user_root="$root" "$command" "$@")
}

# build NAME COPY ROOT [options...]: builds the example's targets for the
# platform that the options choose, with the remote cache; the output goes
# to $work/NAME.out, the execution log to $work/NAME.json.
build() {
  name=$1 copy=$2 root=$3
  shift 3
  if ! bzl "$copy" "$root" build --spawn_strategy=sandboxed --remote_cache="$cache_url" \
      --execution_log_json_file="$work/$name.json" "$@" //:all >"$work/$name.out" 2>&1; then
    cat "$work/$name.out"
    fail "$name: bazel build"
    return 1
  fi
  echo "$name: $(summary "$work/$name.out")"
  # The JVM that runs Bazel has its own word on Debian's options.
  ! grep "warning:" "$work/$name.out" | grep -v "^OpenJDK .* VM warning:" || fail "$name: a tool warned"
}

# images COPY ROOT DIR IMAGE...: the copy's images IMAGE..., copied into DIR.
images() {
  copy=$1 root=$2 dir=$3
  shift 3
  mkdir -p "$dir"
  bin=$(bzl "$copy" "$root" info bazel-bin 2>/dev/null) || { fail "no bazel-bin for $copy"; return; }
  for image in "$@"; do
    cp "$bin/$image" "$dir/" || fail "no $image in $copy"
  done
}

# actions LOG FILTER: the progress messages of the compile, archive and
# link actions of LOG that FILTER also selects, sorted.
actions() {
  spawns "$1" "($built) and ($2)" | "$jq" -r .progressMessage | LC_ALL=C sort
}

one="$work/one" two="$work/two/elsewhere"
copy_examples "$one" firmware-bazel || { finish firmware_bazel; exit 1; }
copy_examples "$two" firmware-bazel || { finish firmware_bazel; exit 1; }
for copy in "$one" "$two"; do
  printf 'ZOR = "%s"\n' "$tree" >"$copy/firmware-bazel/zor.bzl"
done
start_cache "$work/cache" || { finish firmware_bazel; exit 1; }

# The first copy runs every action in a sandbox.
build one-soft "$one" "$work/root-one"
build one-fpu "$one" "$work/root-one" --config=fpu
for log in "$work/one-soft.json" "$work/one-fpu.json"; do
  [ -n "$(actions "$log" true)" ] || fail "${log##*/}: no compile, archive or link action"
  [ -z "$(actions "$log" '.runner != "linux-sandbox"')" ] ||
    fail "${log##*/}: actions not run in the sandbox: $(actions "$log" '.runner != "linux-sandbox"')"
  # Tools and files are named relative to the execution root.
  named=$("$jq" -r '.commandArgs[], .environmentVariables[].value' "$log" |
    grep -F -e "$tree" -e "$work" -e "$src")
  [ -z "$named" ] || fail "${log##*/}: commands name paths of this machine: $named"
done
products="firmware.elf firmware-micromips.elf firmware-fpu.elf firmware.bin firmware-micromips.bin firmware-fpu.bin"
images "$one" "$work/root-one" "$work/images-one" $products
run_image "$work/images-one/firmware.elf" M14Kc firmware 19
run_image "$work/images-one/firmware-micromips.elf" M14Kc firmware 19
run_image "$work/images-one/firmware-fpu.elf" 24Kf firmware-fpu 6
"$tree/ulmatra/bin/readelf" -h "$work/images-one/firmware-micromips.elf" | grep -q '^ *Flags:.* micromips' ||
  fail "firmware-micromips.elf is not marked as microMIPS code"
# The flat images hold the loadable sections.
for image in firmware firmware-micromips firmware-fpu; do
  "$tree/ulmatra/bin/objcopy" -O binary "$work/images-one/$image.elf" "$work/$image.bin" &&
    cmp "$work/$image.bin" "$work/images-one/$image.bin" || fail "$image.bin is not the flat image"
done
[ -z "$(untracked "$one")" ] || fail "the builds left files that git does not ignore: $(untracked "$one")"

# The second copy finds every action in the cache.
build two-soft "$two" "$work/root-two"
build two-fpu "$two" "$work/root-two" --config=fpu
for config in soft fpu; do
  log="$work/two-$config.json"
  [ "$(actions "$log" true)" = "$(actions "$work/one-$config.json" true)" ] ||
    fail "two-$config: not the actions of one-$config"
  missed=$(actions "$log" '.remoteCacheHit | not')
  [ -z "$missed" ] || fail "two-$config: not remote cache hits: $missed"
  others=$(summary "$work/two-$config.out" | sed 's/^[^:]*: //; s/\.$//' | tr ',' '\n' |
    grep -Ev '^ *[0-9]+ (internal|remote cache hit)$')
  [ -z "$others" ] || fail "two-$config: processes other than remote cache hits: $others"
done
images "$two" "$work/root-two" "$work/images-two" $products
for image in $products; do
  cmp "$work/images-one/$image" "$work/images-two/$image" || fail "$image differs between the copies"
done

# One source changed: its compiles, the libraries that hold it and the
# images that link those libraries miss; the rest are hits.
echo "int libm_revision = 2;" >>"$two/firmware/board/libm.c"
build changed "$two" "$work/root-changed"
want="Compiling board/libm.c
Compiling board/libm.c
Linking firmware-micromips.elf
Linking firmware.elf
Linking libfw-micromips.a
Linking libfw.a"
missed=$(actions "$work/changed.json" '.remoteCacheHit | not')
[ "$missed" = "$want" ] || fail "after the change the misses are: $missed"
[ "$(actions "$work/changed.json" true)" = "$(actions "$work/one-soft.json" true)" ] ||
  fail "changed: not the actions of one-soft"
images "$two" "$work/root-changed" "$work/images-changed" firmware.elf
run_image "$work/images-changed/firmware.elf" M14Kc firmware 19

# The first copy's actions replayed. The sandbox cannot show that an
# action reads only its inputs: the tree's programs find the tree from
# their resolved location, outside it.
execroot=$(bzl "$one" "$work/root-one" info execution_root 2>/dev/null) || fail "no execution root"
mkdir "$work/replay"
n=0
for config in soft fpu; do
  spawns "$work/one-$config.json" "$built" >"$work/replayed-$config"
  while IFS= read -r spawn; do
    n=$((n + 1))
    dir="$work/replay/$n"
    what=$(printf '%s\n' "$spawn" | "$jq" -r .progressMessage)
    if replay "$spawn" "$execroot" "$dir"; then
      for out in $(printf '%s\n' "$spawn" | "$jq" -r '.listedOutputs[]'); do
        cmp "$execroot/$out" "$dir/$out" || fail "$what, replayed: $out differs"
      done
    else
      cat "$dir.log"
      fail "$what, replayed: the command failed"
    fi
    rm -rf "$dir"
  done <"$work/replayed-$config"
done
[ $n -gt 0 ] || fail "no action to replay"
echo "replayed $n compile, archive and link actions"

# The folder by which zor-ar finds ar holds a file, so that the tree is
# whole as a list of files; without it the replayed archive fails.
spawn=$(spawns "$work/one-soft.json" "$archive and (.listedOutputs[0] | endswith(\"/libfw.a\"))")
if replay "$spawn" "$execroot" "$work/replay/no-readme" external/zor/lib/zor/ulmatra/4.8.3/README; then
  fail "the archive replayed without lib/zor/ulmatra/4.8.3/README"
elif ! grep -q "Cannot find binary" "$work/replay/no-readme.log"; then
  cat "$work/replay/no-readme.log"
  fail "the archive replayed without lib/zor/ulmatra/4.8.3/README: not for want of ar"
fi

# The header checks, in the first copy.
if build headers "$one" "$work/root-one" --features=parse_headers --process_headers_in_dependencies; then
  headers=$(spawns "$work/headers.json" "$compile and (.progressMessage | endswith(\".h\"))" |
    "$jq" -r .progressMessage | LC_ALL=C sort -u | paste -sd' ')
  want=$(cd "$one/firmware" && for h in include/*.h; do printf 'Compiling %s\n' "$h"; done | LC_ALL=C sort | paste -sd' ')
  [ "$headers" = "$want" ] || fail "parse_headers: the headers compiled are $headers, not $want"
  options=$(spawns "$work/headers.json" "$compile and (.progressMessage | endswith(\".h\"))" |
    "$jq" -r '.commandArgs | join(" ")')
  for option in -no-canonical-prefixes -ffile-compilation-dir=. '-D__DATE__="redacted"' '-D__TIME__="redacted"'; do
    [ "$(printf '%s\n' "$options" | grep -cvF -- " $option ")" -eq 0 ] ||
      fail "parse_headers: a header's compile lacks $option"
  done
  echo "parse_headers: $(printf '%s\n' "$options" | grep -c .) header compiles"
fi
# The core's options too: those of the core with an FPU.
if build headers-fpu "$one" "$work/root-one" --config=fpu --features=parse_headers \
    --process_headers_in_dependencies; then
  options=$(spawns "$work/headers-fpu.json" "$compile and (.progressMessage | endswith(\".h\"))" |
    "$jq" -r '.commandArgs | join(" ")')
  [ -n "$options" ] && [ "$(printf '%s\n' "$options" | grep -cvF -- " -mhard-float ")" -eq 0 ] ||
    fail "parse_headers, fpu: a header's compile lacks -mhard-float"
fi
printf '#include <stdint.h>\nint header_check(void) { return undeclared_in_header; }\n' >"$one/firmware/include/broken.h"
if bzl "$one" "$work/root-one" build --features=parse_headers --process_headers_in_dependencies //:all \
    >"$work/broken.out" 2>&1; then
  fail "parse_headers: a header with an error did not fail the build"
else
  grep -q "broken.h:2:.*error: use of undeclared identifier 'undeclared_in_header'" "$work/broken.out" ||
    { cat "$work/broken.out"; fail "parse_headers: the build failed, but not for the header's error"; }
fi
bzl "$one" "$work/root-one" build //:all >"$work/unparsed.out" 2>&1 ||
  { cat "$work/unparsed.out"; fail "without parse_headers, the header's error failed the build"; }
rm "$one/firmware/include/broken.h"

finish firmware_bazel
