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

# The native release build, also the one that is staged.
native_build() {
  mkdir -p "$build"
  configure "$build/release" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$stage" "$@" &&
  cmake --build "$build/release" -j "$jobs"
}
