// An image with the target objects: the relocations resolve, and what the
// image reaches through them is right. _sqrtfd is referred to weakly: it
// is in the image only where the linker accepts double-float code among
// soft-float code.
#include "runtime.h"

extern "C" {
extern const char *const __caretnames[256];
extern const unsigned char __caretnameslen[256];
double _sqrtx(double x);
[[gnu::weak]] void _sqrtfd();
int32_t _Unwind_Search_Compact_eh_hdr(void *, const unsigned char *, void *);

int errno;
}

namespace {
constexpr uint64_t four = 0x4010000000000000, two = 0x4000000000000000;
constexpr uint64_t minus_one = 0xbff0000000000000, reported = 0x7ff4000000000026;
uint64_t bits(double x) { return bit_cast<uint64_t>(x); }

// The address as the linker wrote it; the compiler would assume alignment.
template <class F> uint32_t address_of(F *f) {
  uint32_t a = reinterpret_cast<uint32_t>(f);
  asm("" : "+r"(a));
  return a;
}
} // namespace

extern "C" {
double __ieee754_sqrt(double x) { return bit_cast<double>(bits(x) == four ? two : 0); }
int __unorddf2(double, double) { return 0; }
int __ltdf2(double a, double) { return bits(a) >> 63 ? -1 : 1; }
double __kernel_standard(double, double, int type) {
  return bit_cast<double>(type == 26 ? reported : 0);
}
}

int main() {
  expect(__caretnames[0x5c][0] == '\\' && __caretnames[0x5c][1] == '\0', "text of 0x5c");
  expect(__caretnames[0xff][3] == 'f', "text of 0xff");
  expect_eq(__caretnameslen[0xff], 4, "length of 0xff");
  expect(bits(_sqrtx(bit_cast<double>(four))) == two, "_sqrtx(4.0) through the calls");
  expect(bits(_sqrtx(bit_cast<double>(minus_one))) == reported,
         "_sqrtx(-1.0) through the handler");
  // Code addresses: the microMIPS function carries the ISA bit.
  const uint32_t search = address_of(&_Unwind_Search_Compact_eh_hdr);
  expect_eq(search & 1, 1, "microMIPS entry address");
  expect_eq(address_of(&_sqrtfd) & 3, 0, "MIPS32 entry address");
  // The search runs only on a microMIPS core; here its first byte is read.
  const auto *code = reinterpret_cast<const unsigned char *>(search & ~1u);
  expect_eq(code[0], 0x51, "first instruction of the search (lbu16)");
  return finish("link_main");
}
