// Strings far longer than the memory they take, for sizes near the limit
// of the size type: one block of text mapped over and over.
#ifndef ZOR_TESTS_SUPPORT_LONG_TEXT_H
#define ZOR_TESTS_SUPPORT_LONG_TEXT_H

#include <cstddef>

/// A string, not to be written, of `length` "a" characters and its terminator, or
/// null when the address space has no room for it. It takes about 1 MiB of
/// memory whatever its length, and stays mapped until the process ends.
/// Allocates nothing from the heap, so the program break stays where it was.
const char *long_text(std::size_t length);

#endif
