#include "support/alloc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

const char *alloc_program_name = "";
std::uintptr_t alloc_heap_start;
void (*exit_hook)(void);

void set_alloc_program_name(const char *name) {
  alloc_program_name = name;
  if (alloc_heap_start == 0)
    alloc_heap_start = reinterpret_cast<std::uintptr_t>(sbrk(0));
}

void *checked_alloc(std::size_t size) {
  if (size == 0)
    size = 1;
  void *block = std::malloc(size);
  if (block == nullptr)
    report_out_of_memory(size);
  return block;
}

void *checked_calloc(std::size_t count, std::size_t size) {
  if (count == 0 || size == 0)
    count = size = 1;
  void *block = std::calloc(count, size);
  if (block == nullptr) {
    // A product beyond the size type is reported as the largest size, not
    // as whatever the multiplication wrapped to (possibly 0).
    std::size_t total;
    if (__builtin_mul_overflow(count, size, &total))
      total = SIZE_MAX;
    report_out_of_memory(total);
  }
  return block;
}

void *checked_realloc(void *block, std::size_t size) {
  if (size == 0)
    size = 1;
  void *moved = block == nullptr ? std::malloc(size) : std::realloc(block, size);
  if (moved == nullptr)
    report_out_of_memory(size);
  return moved;
}

char *checked_strdup(const char *text) {
  std::size_t size = std::strlen(text) + 1;
  return static_cast<char *>(std::memcpy(checked_alloc(size), text, size));
}

std::size_t checked_size_add(std::size_t a, std::size_t b) {
  std::size_t sum;
  if (__builtin_add_overflow(a, b, &sum))
    report_out_of_memory(SIZE_MAX);
  return sum;
}

void report_out_of_memory(std::size_t size) {
  // Without a recorded start, environ lies in the program's own data just
  // below the heap, which makes it a fair base for the total.
  std::uintptr_t brk = reinterpret_cast<std::uintptr_t>(sbrk(0));
  std::uintptr_t base = alloc_heap_start != 0
                            ? alloc_heap_start
                            : reinterpret_cast<std::uintptr_t>(&environ);
  // size_t and unsigned long have the same width on every host we build
  // for, 32-bit ARM included, so the casts lose nothing.
  static_assert(sizeof(unsigned long) >= sizeof(std::size_t));
  std::fprintf(stderr,
               "\n%s%sout of memory allocating %lu bytes after a total of %lu bytes\n",
               alloc_program_name, *alloc_program_name != '\0' ? ": " : "",
               static_cast<unsigned long>(size),
               static_cast<unsigned long>(brk - base));
  exit_with_hook(1);
}

void exit_with_hook(int status) {
  if (exit_hook != nullptr)
    exit_hook();
  std::exit(status);
}
