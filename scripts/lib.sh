# Shared by the build scripts: where things go and how a build is made.
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build"
stage="$build/stage"
jobs=${JOBS:-$(nproc)}

# configure DIR [cmake options...]: configures once, then only rebuilds.
configure() {
  dir=$1; shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$dir" "$@" >"$dir.configure.log" 2>&1 || {
      cat "$dir.configure.log" >&2; rm -f "$dir/CMakeCache.txt"; return 1; }
  fi
}

# The scripts' builds are top-level makes: under `make` they would
# otherwise announce every directory they enter.
unset MAKELEVEL MAKEFLAGS MFLAGS

# The native release build, whose tests use the staged tree and the
# packed distribution.
release_options=(-DCMAKE_BUILD_TYPE=Release -DZOR_TEST_TREE="$stage" -DZOR_TEST_DIST_DIR="$build/dist")

configure_release() {
  mkdir -p "$build"
  # A build configured earlier without the settings takes them too.
  if [ -f "$build/release/CMakeCache.txt" ]; then
    cmake "$build/release" "${release_options[@]}" >"$build/release.configure.log" 2>&1 ||
      { cat "$build/release.configure.log" >&2; return 1; }
  fi
  configure "$build/release" "${release_options[@]}"
}
