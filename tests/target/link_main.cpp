// An image with the target objects: the relocations resolve, and what the
// image reaches through them is right. It runs on the microMIPS core, which
// also runs MIPS32 code but has no FPU, so _sqrtfd is not called. _sqrtfd is referred to weakly: it
// is in the image only where the linker accepts double-float code among
// soft-float code.
#include "runtime.h"

extern "C" {
extern const char *const __caretnames[256];
extern const unsigned char __caretnameslen[256];
double _sqrtx(double x);
[[gnu::weak]] void _sqrtfd();
struct compact_eh_bases {
  void *tbase, *dbase, *func;
  const void *entry;
  unsigned char eh_encoding;
};
int32_t _Unwind_Search_Compact_eh_hdr(void *pc, const unsigned char *hdr,
                                      compact_eh_bases *bases);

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
  // A two-entry index: inline, then an FDE 16 bytes past its data word.
  alignas(4) static uint32_t index[6] = {0x00000200, 2};
  index[2] = 0x1000 - reinterpret_cast<uint32_t>(&index[2]);
  index[3] = 0x12345678;
  index[4] = (0x2000 - reinterpret_cast<uint32_t>(&index[4])) | 1;
  index[5] = 16 | 1;
  compact_eh_bases bases{};
  expect_eq(static_cast<uint32_t>(_Unwind_Search_Compact_eh_hdr(
                reinterpret_cast<void *>(0x2345), reinterpret_cast<unsigned char *>(index),
                &bases)),
            1, "search finds the FDE");
  expect_eq(reinterpret_cast<uint32_t>(bases.func), 0x2000, "function start");
  expect_eq(reinterpret_cast<uint32_t>(bases.entry),
            reinterpret_cast<uint32_t>(&index[5]) + 16, "FDE address");
  expect_eq(bases.eh_encoding, 2, "encoding byte");
  return finish("link_main");
}
