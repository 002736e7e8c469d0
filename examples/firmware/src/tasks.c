/* The indexed tasks. Each lies in a section of its own whose name fixes
   its place: the linker script lays these sections out sorted by name,
   so the functions lie in this order whatever order the link-time code
   generator emits them in, and unwind_index.S lists them in the same
   order. (Names compare as text: a tenth task would be .text.indexed.10,
   which sorts before .2; pad the numbers then.) */
#include "tasks.h"

/* Kept out of line, so that its return address is in the task that
   called it. */
__attribute__((noinline)) static void *caller_address(void) {
  return __builtin_return_address(0);
}

/* No tail call: the probe must return into the task. */
#define TASK(order) \
  __attribute__((noinline, used, disable_tail_calls, section(".text.indexed." #order)))

TASK(1) void *sensor_task(void) { return caller_address(); }
TASK(2) void *control_task(void) { return caller_address(); }
TASK(3) void *comms_task(void) { return caller_address(); }
TASK(4) void *idle_task(void) { return caller_address(); }
