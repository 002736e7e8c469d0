// Hard-float firmware with the display table: doubles in FPU registers,
// the FPU square root, and the table, which is data only and so links
// beside any float ABI. Prints the texts of a few bytes, one per line
// ("byte length text"), for the caller to compare. Runs on the 24Kf core,
// which has the FPU.
#include "runtime.h"

extern "C" {
extern const char *const __caretnames[256];
extern const unsigned char __caretnameslen[256];
// The root stays in $f0, where the hard-float convention returns it.
double _sqrtfd(double x);

int errno;
}

namespace {
const unsigned char shown[] = {0x00, 0x09, 0x1b, 0x1c, 0x1e, 0x1f, 0x20, 0x41,
                               0x5c, 0x7e, 0x7f, 0x80, 0xa5, 0xff};

void put_byte_hex(unsigned c) {
  const char text[3] = {"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15], '\0'};
  put(text);
}
} // namespace

int main() {
  for (unsigned char c : shown) {
    put_byte_hex(c);
    put(" ");
    put_dec(__caretnameslen[c]);
    put(" ");
    put(__caretnames[c]);
    put("\n");
  }
  // Computed on the FPU at run time: the volatile keeps the compiler from
  // folding it.
  volatile double x = 1.5;
  const double square = x * x;
  expect(bit_cast<uint64_t>(square) == bit_cast<uint64_t>(2.25), "1.5 * 1.5 on the FPU");
  expect(bit_cast<uint64_t>(_sqrtfd(square)) == bit_cast<uint64_t>(1.5), "_sqrtfd(2.25)");
  expect_eq(static_cast<uint32_t>(errno), 0, "errno untouched");
  return finish("hard_main");
}
