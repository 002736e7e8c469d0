/* Handlers compiled apart from the link-time optimised code, to assembly:
   the directive below has the GNU assembler turn each function's
   call-frame information into an entry of a compact exception index
   (section .eh_frame_entry), and ld --eh-frame-hdr sorts the entries of
   the whole image into the index at __GNU_EH_FRAME_HDR. Code that the
   link-time code generator writes gets no entries. */
__asm__(".cfi_sections .eh_frame_entry");

#include "handlers.h"

/* Kept out of line, so that its return address is in the handler that
   called it. */
__attribute__((noinline)) static void *return_address(void) {
  return __builtin_return_address(0);
}

/* No tail call: the probe must return into the handler. */
__attribute__((disable_tail_calls)) void *timer_handler(void) { return return_address(); }
__attribute__((disable_tail_calls)) void *uart_handler(void) { return return_address(); }
