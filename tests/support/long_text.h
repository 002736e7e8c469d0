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

/// A writable area of `size` bytes for a copy of a long_text, or null when
/// the address space has no room. It takes about 2 MiB of memory whatever
/// its size: all of it but its last MiB is one block of "a" mapped over and
/// over, so that the "a"s of a copy cost nothing and anything else written
/// there shows in every MiB; its last MiB (less the under 64 bytes that
/// keep its start aligned), where the terminator goes, is memory of its own.
/// It stays mapped until the process ends.
char *long_copy_area(std::size_t size);

#endif
