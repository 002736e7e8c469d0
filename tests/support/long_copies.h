// Copies of a long text that cost no more memory than the text: the heap
// blocks that code under test allocates for them come from
// long_copy_area. For a program linked with -Wl,--wrap=malloc.
#ifndef ZOR_TESTS_SUPPORT_LONG_COPIES_H
#define ZOR_TESTS_SUPPORT_LONG_COPIES_H

#include <cstddef>

/// From now on, in this process, malloc serves each request of
/// long_copy_threshold bytes or more that it could meet at all (up to
/// PTRDIFF_MAX) with a long_copy_area, which is never to be freed; null
/// when that finds no room. Meant for a child that
/// copies a long_text: all it writes into such a block but the last MiB
/// must be "a", as a copy of one is.
void serve_long_copies();

inline constexpr std::size_t long_copy_threshold = std::size_t{1} << 30;

#endif
