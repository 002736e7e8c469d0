/* The runtime objects that the toolchain installs in ulmatra/lib/, as
   this firmware links against them. */
#ifndef ULMATRA_H
#define ULMATRA_H

#include <stdint.h>

/* caretnames.o: a printable text for every byte value, and its length. */
extern const char *const __caretnames[256];
extern const unsigned char __caretnameslen[256];

/* ulmat_w_sqrt.o (soft-float): the math library's square root, which
   reports a negative argument to __kernel_standard. */
double _sqrtx(double x);

/* sqrtfd.o (hard-float): the root on the FPU; the result's bit pattern
   comes back in the integer result registers in every case (a negative
   argument leaves the FPU result register alone), so it is declared to
   return the pattern. Sets errno to 33 for an argument with the sign set. */
uint64_t _sqrtfd(double x);

/* ehsearch.o: the compact exception-index search of the unwinder. */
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

#endif
