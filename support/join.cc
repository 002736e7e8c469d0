#include "support/join.h"

#include <cstdlib>
#include <cstring>

#include "support/alloc.h"

char *str_join_buffer;

std::size_t str_join_length_va(const char *first, va_list list) {
  // One string may stand in the list many times, so the sum can pass the
  // size type's limit although every string fits in memory.
  std::size_t length = 0;
  for (const char *s = first; s != nullptr; s = va_arg(list, const char *))
    length = checked_size_add(length, std::strlen(s));
  return length;
}

char *str_join_copy_va(char *dest, const char *first, va_list list) {
  char *end = dest;
  for (const char *s = first; s != nullptr; s = va_arg(list, const char *)) {
    std::size_t length = std::strlen(s);
    std::memcpy(end, s, length);
    end += length;
  }
  *end = '\0';
  return dest;
}

std::size_t str_join_length(const char *first, ...) {
  va_list list;
  va_start(list, first);
  std::size_t length = str_join_length_va(first, list);
  va_end(list);
  return length;
}

char *str_join_into(char *dest, const char *first, ...) {
  va_list list;
  va_start(list, first);
  str_join_copy_va(dest, first, list);
  va_end(list);
  return dest;
}

char *str_join_static(const char *first, ...) {
  va_list list;
  va_start(list, first);
  str_join_copy_va(str_join_buffer, first, list);
  va_end(list);
  return str_join_buffer;
}

// Both passes over one list, into one exactly sized allocation.
static char *join_alloc_va(const char *first, va_list list) {
  va_list again;
  va_copy(again, list);
  std::size_t size = checked_size_add(str_join_length_va(first, list), 1);
  char *joined = static_cast<char *>(checked_alloc(size));
  str_join_copy_va(joined, first, again);
  va_end(again);
  return joined;
}

char *str_join(const char *first, ...) {
  va_list list;
  va_start(list, first);
  char *joined = join_alloc_va(first, list);
  va_end(list);
  return joined;
}

char *str_rejoin(char *prev, const char *first, ...) {
  va_list list;
  va_start(list, first);
  char *joined = join_alloc_va(first, list);
  va_end(list);
  // Only now, since prev may be one of the strings just copied.
  std::free(prev);
  return joined;
}
