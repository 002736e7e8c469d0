/* Firmware for the ulmatra microcontroller core (microMIPS, no FPU):
   shows bytes through the display table, takes square roots through the
   soft-float math library, finds its own tasks in its hand-made compact
   exception index, and its handlers in the index that the linker built.
   Exits with 0 only when every result is right. */
#include "board.h"
#include "display.h"
#include "double_bits.h"
#include "handlers.h"
#include "mathlib.h"
#include "tasks.h"
#include "ulmatra.h"

static void check_display_table(void) {
  /* Its terminating NUL is shown too. */
  static const unsigned char sample[] = "\x1b[1mbold\x1b[0m tab\t bell\a del\x7f caf\xc3\xa9 nul";
  check_display(sample, sizeof sample, "^[[1mbold^[[0m tab^I bell^G del^? caf0xc30xa9 nul^@");

  unsigned consistent = 0;
  for (unsigned c = 0; c < 256; ++c) {
    unsigned length = 0;
    while (__caretnames[c][length] != '\0')
      ++length;
    consistent += length == __caretnameslen[c];
  }
  result(consistent == 256);
  put("display  ");
  put_dec(consistent);
  put(" of 256 table lengths match their texts\n");
}

struct sqrt_case {
  const char *shown;
  uint64_t x, want;
  int reported; /* whether the error handler must be called */
};

static const struct sqrt_case sqrt_cases[] = {
    {"16", 0x4030000000000000ull, 0x4010000000000000ull, 0},
    {"2", 0x4000000000000000ull, 0x3ff6a09e667f3bcdull, 0},
    {"0.25", 0x3fd0000000000000ull, 0x3fe0000000000000ull, 0},
    {"1000000", 0x412e848000000000ull, 0x408f400000000000ull, 0},
    {"-0", 0x8000000000000000ull, 0x8000000000000000ull, 0},
    /* The handler's result: the NaN of a domain error. */
    {"-4", 0xc010000000000000ull, 0x7ff8000000000000ull, 1},
};

static void check_square_roots(void) {
  for (unsigned i = 0; i < sizeof sqrt_cases / sizeof sqrt_cases[0]; ++i) {
    const struct sqrt_case *c = &sqrt_cases[i];
    unsigned reports = last_math_error.count;
    errno = 0;
    uint64_t got = bits_of(_sqrtx(from_bits(c->x)));
    int reported = last_math_error.count != reports;
    int ok = got == c->want && reported == c->reported;
    if (reported)
      ok = ok && last_math_error.x == c->x && last_math_error.y == c->x &&
           last_math_error.type == 26 && errno == 33;
    result(ok);
    put("_sqrtx(");
    put(c->shown);
    put(") = ");
    put_double(got);
    put(" (");
    put_hex64(got);
    put(")");
    if (reported) {
      put("; the error handler was told (");
      put_double(last_math_error.x);
      put(", ");
      put_double(last_math_error.y);
      put(", ");
      put_dec((uint32_t)last_math_error.type);
      put("), errno ");
      put_dec((uint32_t)errno);
    } else {
      put("; no error report");
    }
    put("\n");
  }
}

/* The index as the search reads it. */
struct index_entry {
  int32_t fn, data;
};

static const struct index_entry *index_entries(const unsigned char *index) {
  return (const struct index_entry *)(index + 8);
}

static uint32_t index_count(const unsigned char *index) {
  return (uint32_t)index[4] | (uint32_t)index[5] << 8 | (uint32_t)index[6] << 16 |
         (uint32_t)index[7] << 24;
}

static uintptr_t function_start(const struct index_entry *e) {
  return (uintptr_t)&e->fn + (uintptr_t)(e->fn & ~1);
}

static const char *kind_name(enum compact_entry_type kind) {
  switch (kind) {
  case CET_not_found:
    return "not found";
  case CET_FDE:
    return "FDE";
  case CET_inline:
    return "inline description";
  case CET_outline:
    return "out-of-line entry";
  }
  return "?";
}

/* Shows a search's answer for pc, on a result line that begins with label
   (8 characters) and says where pc lies. */
static void show_search(const char *label, const void *pc, const char *where, const char *name,
                        const struct compact_eh_bases *bases, enum compact_entry_type kind) {
  put(label);
  put(" pc ");
  put_hex32((uint32_t)(uintptr_t)pc);
  put(" ");
  put(where);
  put(name);
  put(": ");
  if (kind != CET_not_found) {
    put("function at ");
    put_hex32((uint32_t)(uintptr_t)bases->func);
    put(", ");
  }
  put(kind_name(kind));
  if (kind != CET_not_found) {
    put(" at ");
    put_hex32((uint32_t)(uintptr_t)bases->entry);
  }
  put("\n");
}

struct task {
  const char *name;
  void *(*run)(void);
  enum compact_entry_type kind;
  const void *entry; /* where the description lies; inline ones: set below */
};

static void check_index(void) {
  const struct index_entry *entries = index_entries(unwind_index);
  uint32_t count = index_count(unwind_index);
  int sorted = count == 5;
  for (uint32_t i = 1; i < count; ++i)
    sorted = sorted && function_start(&entries[i - 1]) < function_start(&entries[i]);
  result(sorted);
  put("index    ");
  put_dec(count);
  put(" entries (4 tasks and the end marker), ascending by function start\n");

  struct task tasks[] = {
      {"sensor_task", sensor_task, CET_inline, &entries[0].data},
      {"control_task", control_task, CET_outline, control_task_unwind},
      {"comms_task", comms_task, CET_FDE, comms_task_fde},
      {"idle_task", idle_task, CET_inline, &entries[3].data},
  };
  for (unsigned i = 0; i < 4; ++i) {
    const struct task *t = &tasks[i];
    void *pc = t->run();
    struct compact_eh_bases bases = {0, 0, 0, 0, 0};
    enum compact_entry_type kind = _Unwind_Search_Compact_eh_hdr(pc, unwind_index, &bases);
    result(kind == t->kind && bases.func == (void *)t->run && bases.entry == t->entry &&
           bases.eh_encoding == 0x1b);
    show_search("index   ", pc, "inside ", t->name, &bases, kind);
  }

  /* Outside the indexed code on either side. */
  struct {
    const char *where;
    const unsigned char *pc;
  } outside[] = {
      {"below the first task", (const unsigned char *)(uintptr_t)sensor_task - 2},
      {"at the end of the indexed code", indexed_code_end},
  };
  for (unsigned i = 0; i < 2; ++i) {
    struct compact_eh_bases bases = {0, 0, 0, 0, 0};
    enum compact_entry_type kind =
        _Unwind_Search_Compact_eh_hdr((void *)outside[i].pc, unwind_index, &bases);
    result(kind == CET_not_found);
    show_search("index   ", outside[i].pc, outside[i].where, "", &bases, kind);
  }
}

static int run(void);

/* The index at __GNU_EH_FRAME_HDR, which ld --eh-frame-hdr sorted from the
   entries that the assembler wrote for handlers.c: the search finds each
   handler there, described by an FDE, and no entry for code that the
   link-time code generator wrote. */
static void check_linked_index(void) {
  const unsigned char *index = __GNU_EH_FRAME_HDR;
  /* A compact index has version 2 (a DWARF one has 1). */
  if (index == 0 || index[0] != 2) {
    put("      ld index none at __GNU_EH_FRAME_HDR: the linker built no compact index "
        "(ld.lld builds none), nothing to search\n");
    return;
  }
  uint32_t count = index_count(index);
  result(count == 4);
  put("ld index ");
  put_dec(count);
  put(" entries at __GNU_EH_FRAME_HDR (3 functions of handlers.c and the end marker)\n");

  struct {
    const char *name;
    void *(*run)(void);
  } handlers[] = {{"timer_handler", timer_handler}, {"uart_handler", uart_handler}};
  for (unsigned i = 0; i < 2; ++i) {
    void *pc = handlers[i].run();
    struct compact_eh_bases bases = {0, 0, 0, 0, 0};
    enum compact_entry_type kind = _Unwind_Search_Compact_eh_hdr(pc, index, &bases);
    result(kind == CET_FDE && bases.func == (void *)handlers[i].run && bases.eh_encoding == 0x1b);
    show_search("ld index", pc, "inside ", handlers[i].name, &bases, kind);
  }

  void *pc = (void *)run;
  struct compact_eh_bases bases = {0, 0, 0, 0, 0};
  enum compact_entry_type kind = _Unwind_Search_Compact_eh_hdr(pc, index, &bases);
  result(kind == CET_not_found);
  show_search("ld index", pc, "in run, compiled at link time", "", &bases, kind);
}

static int run(void) {
  put("ulmatra firmware, microcontroller core\n");
  check_display_table();
  check_square_roots();
  check_index();
  check_linked_index();
  return finish("firmware");
}

_Noreturn void _start(void) { board_exit(run()); }
