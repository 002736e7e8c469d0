#!/bin/bash
# C++ firmware built with Bazel through the tree's toolchain: a cc_binary
# of a .cc source (tests/runtime/cxx_firmware.cc), compiled as C++ and
# linked in Bazel's sandbox, which holds only the declared inputs, among
# them the compiler runtime's archives that the link takes its 64-bit
# division and soft-float arithmetic from; the image runs on the
# microcontroller core. Bazel refuses a workspace whose path has a space:
# the test's has none; the tree's may.
#
# usage: cxx_bazel_test.sh TREE SOURCE_DIR QEMU_MIPSEL BAZEL
set -u
tree=$1 src=$2 qemu=$3 bazel=$4
. "$(dirname "$0")/../shell_checks.sh"

workspace="$work/cxx"
mkdir -p "$workspace"
cp "$src/tests/runtime/cxx_firmware.cc" "$workspace/"
cat >"$workspace/WORKSPACE" <<END
local_repository(name = "rules_cc", path = "$tree/share/zor/bazel/rules_cc")
local_repository(name = "rules_java", path = "$tree/share/zor/bazel/rules_java")
new_local_repository(name = "zor", path = "$tree", build_file = "$tree/share/zor/bazel/BUILD.tree")
register_toolchains("@zor//:all")
END
cat >"$workspace/.bazelrc" <<'END'
build --incompatible_enable_cc_toolchain_resolution --platforms=@zor//:ulmatra
build --incompatible_strict_action_env
build --nosandbox_debug
END
cat >"$workspace/BUILD" <<'END'
cc_binary(
    name = "fw.elf",
    srcs = ["cxx_firmware.cc"],
    copts = ["-O2", "-fno-exceptions", "-fno-rtti", "-flto"],
)
END

bzl() {
  (cd "$workspace" && "$bazel" --batch --nohome_rc --output_user_root="$work/root" "$@")
}
if bzl build --experimental_repository_disable_download --spawn_strategy=sandboxed //:fw.elf \
    >"$work/build.log" 2>&1; then
  bin=$(bzl info bazel-bin 2>/dev/null)
  printf '%s\n' "constructed: 1000003" "quotient: 347557429739520000" "rectangle area x1000: 10000" \
    "circle area x1000: 3141" "folded: 6090" >"$work/expected"
  if "$qemu" -cpu M14Kc "$bin/fw.elf" >"$work/got" 2>&1 && cmp -s "$work/expected" "$work/got"; then
    echo "  fw.elf of cxx_firmware.cc: runs on M14Kc"
  else
    cat "$work/got"
    fail "the C++ firmware that Bazel built does not run as it should"
  fi
else
  cat "$work/build.log"
  fail "bazel build of a C++ cc_binary"
fi
finish cxx_bazel
