/* The runtime objects of the ulmatra toolchain, in the tree's ulmatra/lib/:
   what each defines, and what each needs the firmware to define. zor-cc
   finds this header in the tree; the link names an object as it names a
   library, by its file name: -l:caretnames.o, -l:ehsearch.o,
   -l:ulmat_w_sqrt.o, -l:sqrtfd.o. */
#ifndef ULMATRA_H
#define ULMATRA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* caretnames.o: a printable text for every byte value ("^@" for 0, "a"
   for 'a', "^?" for 0x7f, "0xff" for 0xff), and the length of each text. Data only: it
   carries no float ABI and links into soft-float and hard-float firmware
   alike. Needs nothing. */
extern const char *const __caretnames[256];
extern const unsigned char __caretnameslen[256];

/* ulmat_w_sqrt.o (soft-float code): the square root that reports a
   negative argument. Needs, from the firmware's math library and
   soft-float runtime:
     double __ieee754_sqrt(double x);             the root itself
     double __kernel_standard(double, double, int); called with x, x, 26
                                                   for x < 0; its result is
                                                   returned
     int __ltdf2(double a, double b);             negative when a < b
     int __unorddf2(double a, double b);          nonzero when either is a NaN */
double _sqrtx(double x);

/* sqrtfd.o (hard-float code, a core with an FPU): the root on the FPU.
   The result's bit pattern comes back in the integer result registers in
   every case (a negative argument leaves the FPU result register alone),
   so it is declared to return the pattern. For an argument with the sign
   bit set it stores 33 into errno and returns a NaN with the high word
   0xfff80000. Needs, from the firmware's C library:
     int errno;                                   a plain global object */
uint64_t _sqrtfd(double x);

/* ehsearch.o (microMIPS code): the search of the compact exception index
   for the unwinder, e.g. the one GNU ld --eh-frame-hdr builds at
   __GNU_EH_FRAME_HDR. Needs nothing. */
struct compact_eh_bases {
  void *tbase;
  void *dbase;
  void *func;
  const void *entry;
  unsigned char eh_encoding;
};
enum compact_entry_type { CET_not_found, CET_FDE, CET_inline, CET_outline };
enum compact_entry_type _Unwind_Search_Compact_eh_hdr(void *pc, const unsigned char *hdr,
                                                      struct compact_eh_bases *bases);

#ifdef __cplusplus
}
#endif

#endif
