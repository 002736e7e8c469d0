"""The C toolchain configuration of a zor tree, one per float ABI."""

load(
    "@bazel_tools//tools/cpp:cc_toolchain_config_lib.bzl",
    "feature",
    "flag_group",
    "flag_set",
    "tool_path",
)
load("@bazel_tools//tools/build_defs/cc:action_names.bzl", "ACTION_NAMES")

# The actions that read sources: each is preprocessed.
_SOURCE_ACTIONS = [
    ACTION_NAMES.assemble,
    ACTION_NAMES.preprocess_assemble,
    ACTION_NAMES.c_compile,
    ACTION_NAMES.cpp_compile,
    ACTION_NAMES.cpp_header_parsing,
]

# Every action that runs the compiler: the sources' and the code
# generation of bitcode that ThinLTO's backends do.
_COMPILE_ACTIONS = _SOURCE_ACTIONS + [ACTION_NAMES.lto_backend]

_LINK_ACTIONS = [ACTION_NAMES.cpp_link_executable]

def _flags(name, actions, flags, enabled = True):
    return feature(
        name = name,
        enabled = enabled,
        flag_sets = [flag_set(actions = actions, flag_groups = [flag_group(flags = flags)])],
    )

def _impl(ctx):
    features = [
        # The tree as the action names it, under the execution root, not
        # where the sandbox's links lead: the dependency files and the
        # debug information then name the tree's headers by the paths of
        # the action's inputs, which Bazel accepts and which are the same
        # on every machine.
        _flags("tree_paths", _COMPILE_ACTIONS + _LINK_ACTIONS, ["-no-canonical-prefixes"]),
        # An action's output must not depend on where it ran: no sandbox
        # folder in debug information, no time of day in the code (bitcode
        # holds none: its backends take no macros).
        feature(
            name = "reproducible",
            enabled = True,
            flag_sets = [
                flag_set(
                    actions = _COMPILE_ACTIONS,
                    flag_groups = [flag_group(flags = ["-ffile-compilation-dir=."])],
                ),
                flag_set(
                    actions = _SOURCE_ACTIONS,
                    flag_groups = [flag_group(flags = [
                        "-Wno-builtin-macro-redefined",
                        "-D__DATE__=\"redacted\"",
                        "-D__TIMESTAMP__=\"redacted\"",
                        "-D__TIME__=\"redacted\"",
                    ])],
                ),
            ],
        ),
        # --features=parse_headers: each header of a library compiled on
        # its own, with the options of the library's sources (the actions
        # above), so that an error in it fails the build. clang takes a .h
        # for C, a .hpp or .hh for C++, and writes the header's precompiled
        # form as the action's output, which Bazel wants and nothing reads.
        feature(name = "parse_headers"),
        # features = ["micromips"] on a target: its code in microMIPS.
        _flags("micromips", _COMPILE_ACTIONS + _LINK_ACTIONS, ["-mmicromips"], enabled = False),
        _flags("dbg", _COMPILE_ACTIONS, ["-g"], enabled = False),
        _flags("opt", _COMPILE_ACTIONS, ["-O2", "-DNDEBUG"], enabled = False),
    ]
    if ctx.attr.float_abi == "hard":
        # zor-cc's default is the microcontroller core's soft-float.
        features.append(_flags("hard_float", _COMPILE_ACTIONS + _LINK_ACTIONS, ["-mhard-float"]))
    return cc_common.create_cc_toolchain_config_info(
        ctx = ctx,
        features = features,
        toolchain_identifier = "zor-ulmatra-" + ctx.attr.float_abi + "-float",
        host_system_name = "local",
        target_system_name = "mipsel-unknown-elf",
        target_cpu = "ulmatra",
        target_libc = "none",
        compiler = "clang",
        abi_version = "o32",
        abi_libc_version = "none",
        # Relative to the tree, so that actions name the tools by paths
        # under the execution root.
        tool_paths = [
            tool_path(name = "gcc", path = "bin/bin/zor-cc"),
            tool_path(name = "cpp", path = "bin/bin/zor-cc"),
            tool_path(name = "ld", path = "bin/bin/zor-cc"),
            tool_path(name = "ar", path = "bin/bin/zor-ar"),
            tool_path(name = "nm", path = "bin/bin/zor-nm"),
            tool_path(name = "objcopy", path = "ulmatra/bin/objcopy"),
            tool_path(name = "objdump", path = "ulmatra/bin/objdump"),
            tool_path(name = "strip", path = "bin/bin/zor-strip"),
            # Bazel wants one; the tree has none, and no action runs it.
            tool_path(name = "gcov", path = "/bin/false"),
        ],
        cxx_builtin_include_directories = [ctx.attr.resource_dir + "/include"],
    )

zor_cc_toolchain_config = rule(
    implementation = _impl,
    attrs = {
        "float_abi": attr.string(mandatory = True, values = ["soft", "hard"]),
        # clang's own folder in the tree, whose include/ holds the
        # freestanding headers.
        "resource_dir": attr.string(mandatory = True),
    },
    provides = [CcToolchainConfigInfo],
)
