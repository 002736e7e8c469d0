// The entry of zor-strip: the tree's strip for a target whose objects and
// static libraries may hold LLVM bitcode, which strip cannot read. What is
// native is stripped as strip strips it; bitcode is kept as it is, without
// a word, and a library of both is written again with a full symbol index.
#ifndef ZOR_WRAPPER_STRIP_H
#define ZOR_WRAPPER_STRIP_H

/// Takes strip's command line. Files that hold no bitcode go to the tree's
/// strip as they are; a bitcode object is left alone (or copied to the
/// `-o` file); a static library with bitcode members has its native
/// members stripped by strip and is made again by the tree's ar with the
/// plugin, members in their order, bitcode members unchanged. A command
/// line with a response file goes to strip as it is. Returns the exit
/// code. `argc` may be 0.
[[nodiscard]] int strip_main(int argc, char **argv);

#endif
