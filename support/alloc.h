// Allocation that never returns null: a request the heap cannot meet ends
// the process with one fixed message on standard error and exit status 1.
#ifndef ZOR_SUPPORT_ALLOC_H
#define ZOR_SUPPORT_ALLOC_H

#include <cstddef>
#include <cstdint>

/// Name shown in front of the out-of-memory message; borrowed, not copied.
extern const char *alloc_program_name;
/// Program break recorded by the first set_alloc_program_name, else 0.
extern std::uintptr_t alloc_heap_start;
/// Clean-up run by exit_with_hook before the process ends; none by default.
extern void (*exit_hook)(void);

/// Records the name for the message; the first call also fixes the base
/// from which the message measures the heap.
void set_alloc_program_name(const char *name);

/// A block of `size` bytes (1 when `size` is 0); never null.
[[nodiscard, gnu::malloc, gnu::returns_nonnull]] void *checked_alloc(std::size_t size);
/// A zero-filled block of count * size bytes (1 byte when either is 0); a
/// product that overflows the size type is reported as SIZE_MAX.
[[nodiscard, gnu::malloc, gnu::returns_nonnull]] void *checked_calloc(std::size_t count, std::size_t size);
/// `block` resized to `size` (1 when 0); `block` may be null. Never null.
[[nodiscard, gnu::returns_nonnull]] void *checked_realloc(void *block, std::size_t size);
/// A fresh copy of `text`, which must not be null.
[[nodiscard, gnu::malloc, gnu::returns_nonnull, gnu::nonnull]] char *checked_strdup(const char *text);

/// a + b, for a size about to be allocated. A sum the size type cannot hold
/// ends the process as exhausted memory does, reported as SIZE_MAX bytes:
/// a wrapped sum would give a block too short for what is copied into it.
[[nodiscard]] std::size_t checked_size_add(std::size_t a, std::size_t b);

/// Writes the out-of-memory message for a request of `size` bytes and exits 1.
[[noreturn]] void report_out_of_memory(std::size_t size);
/// Runs exit_hook if set, then exit(status).
[[noreturn]] void exit_with_hook(int status);

#endif
