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

# The settings that give the native release build this machine's parts
# where a packager puts the target's: the mipsel binutils as the target's
# ar, nm, ranlib and ld, and LLVM's gold plugin as the LTO plugin.
package_tools="$build/package-tools"
release_options=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage"
                 -DZOR_PACKAGE_TOOLS_DIR="$package_tools"
                 -DZOR_PACKAGE_PLUGIN=/usr/lib/llvm-14/lib/LLVMgold.so)

# The native release build, also the one that is staged and the one whose
# installation the end-to-end tests use.
configure_release() {
  mkdir -p "$package_tools"
  for t in ar nm ranlib ld; do
    ln -sfn "/usr/bin/mipsel-linux-gnu-$t" "$package_tools/$t"
  done
  # A build configured earlier without the settings takes them too.
  if [ -f "$build/release/CMakeCache.txt" ]; then
    cmake "$build/release" "${release_options[@]}" >"$build/release.configure.log" 2>&1 ||
      { cat "$build/release.configure.log" >&2; return 1; }
  fi
  configure "$build/release" "${release_options[@]}"
}
