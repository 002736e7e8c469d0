#include "tests/support/long_copies.h"

#include "tests/support/long_text.h"

#include <cstdint>

namespace {

bool serving;

}  // namespace

extern "C" void *__real_malloc(std::size_t size);

// A size that malloc refuses in any case (beyond PTRDIFF_MAX) is left to
// it, so that the refusal stays as it would be.
extern "C" void *__wrap_malloc(std::size_t size) {
  if (!serving || size < long_copy_threshold || size > PTRDIFF_MAX)
    return __real_malloc(size);
  return long_copy_area(size);
}

void serve_long_copies() { serving = true; }
