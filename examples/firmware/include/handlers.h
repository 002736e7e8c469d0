/* Handlers of the firmware whose compact exception index the linker
   builds. Each reports where it runs: the address its call to a probe
   returns to, which lies inside the handler itself. */
#ifndef HANDLERS_H
#define HANDLERS_H

void *timer_handler(void);
void *uart_handler(void);

/* The index that the GNU linker builds with --eh-frame-hdr. ld.lld builds
   none and leaves the symbol undefined: a weak reference then reads 0. */
extern const unsigned char __GNU_EH_FRAME_HDR[] __attribute__((weak));

#endif
