// Joining a null-terminated list of strings, measured first and then
// copied, so that the allocating forms make exactly one exact allocation.
#ifndef ZOR_SUPPORT_JOIN_H
#define ZOR_SUPPORT_JOIN_H

#include <cstdarg>
#include <cstddef>

/// Buffer that str_join_static writes into; set by its caller beforehand.
extern char *str_join_buffer;

/// Total length of `first` and the strings after it, up to a null pointer.
/// A total the size type cannot hold ends the process as exhausted memory
/// does (checked_size_add), here and in str_join_length, str_join and
/// str_rejoin, which measure with it.
std::size_t str_join_length_va(const char *first, va_list list);
/// Copies the strings into `dest`, adds one terminator, returns `dest`.
char *str_join_copy_va(char *dest, const char *first, va_list list);

/// Sum of the lengths of the listed strings.
[[gnu::sentinel]] std::size_t str_join_length(const char *first, ...);
/// The concatenation in the caller's buffer, which must be large enough.
[[gnu::sentinel]] char *str_join_into(char *dest, const char *first, ...);
/// The concatenation in str_join_buffer.
[[gnu::sentinel]] char *str_join_static(const char *first, ...);
/// The concatenation in a fresh allocation; never null.
[[nodiscard, gnu::sentinel, gnu::returns_nonnull]] char *str_join(const char *first, ...);
/// As str_join, then frees `prev`, which may be one of the listed strings.
[[nodiscard, gnu::sentinel, gnu::returns_nonnull]] char *str_rejoin(char *prev, const char *first, ...);

#endif
