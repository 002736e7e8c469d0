// The compact exception-index search, run on a microMIPS core: indexes are
// built at run time with self-relative words, then searched for chosen
// and random addresses; random indexes are checked against a linear scan.
#include "compact_eh.h"
#include "runtime.h"

namespace {

/// One index entry to build: a function start and its description, either
/// an inline data word or the address of an FDE or out-of-line entry.
struct entry_plan {
  uint32_t start;
  int32_t kind; // cet_inline, cet_fde or cet_outline
  uint32_t value;
};

constexpr uint32_t max_entries = 100000;
alignas(8) unsigned char arena[8 + 8 * max_entries + 8];
entry_plan plans[max_entries];

uint32_t address_of(const void *p) { return reinterpret_cast<uint32_t>(p); }

/// Writes an index of n entries at arena + offset (offset 0 mod 4 unless
/// n is 0); returns its header.
const unsigned char *build_index(const entry_plan *e, uint32_t n, uint32_t offset,
                                 unsigned char encoding) {
  unsigned char *hdr = arena + offset;
  hdr[0] = 2;
  hdr[1] = encoding;
  hdr[2] = 0xee;
  hdr[3] = 0xee;
  for (int i = 0; i < 4; ++i)
    hdr[4 + i] = static_cast<unsigned char>(n >> (8 * i));
  auto *words = reinterpret_cast<uint32_t *>(hdr + 8);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t *fn = &words[2 * i];
    uint32_t *data = fn + 1;
    *fn = (e[i].start - address_of(fn)) | (e[i].kind == cet_inline ? 0 : 1);
    *data = e[i].kind == cet_inline
                ? e[i].value
                : (e[i].value - address_of(data)) | (e[i].kind == cet_fde ? 1 : 0);
  }
  return hdr;
}

const uint32_t *data_word(const unsigned char *hdr, uint32_t i) {
  return reinterpret_cast<const uint32_t *>(hdr + 8) + 2 * i + 1;
}

struct outcome {
  int32_t type;
  bool chosen; // func and entry written
  uint32_t func;
  uint32_t entry;
};

// Sentinels that show which fields of the record the search wrote.
constexpr uint32_t old_tbase = 0x7b7b7b7b, old_dbase = 0x7d7d7d7d;
constexpr uint32_t old_func = 0x3f3f3f3f, old_entry = 0x5e5e5e5e;

union record {
  compact_eh_bases bases;
  unsigned char bytes[sizeof(compact_eh_bases)];
};

/// Searches for pc and compares result and record with want.
bool search_and_compare(const unsigned char *hdr, uint32_t pc, const outcome &want,
                        const char *what) {
  record r;
  for (unsigned char &b : r.bytes)
    b = 0xa5;
  r.bases.tbase = reinterpret_cast<void *>(old_tbase);
  r.bases.dbase = reinterpret_cast<void *>(old_dbase);
  r.bases.func = reinterpret_cast<void *>(old_func);
  r.bases.entry = reinterpret_cast<const void *>(old_entry);
  r.bases.eh_encoding = static_cast<unsigned char>(~hdr[1]);
  const int32_t type =
      _Unwind_Search_Compact_eh_hdr(reinterpret_cast<void *>(pc), hdr, &r.bases);
  bool ok = type == want.type && r.bases.eh_encoding == hdr[1] &&
            address_of(r.bases.tbase) == old_tbase &&
            address_of(r.bases.dbase) == old_dbase &&
            address_of(r.bases.func) == (want.chosen ? want.func : old_func) &&
            address_of(r.bases.entry) == (want.chosen ? want.entry : old_entry);
  for (size_t i = 17; i < sizeof r.bytes; ++i) // padding after eh_encoding
    ok = ok && r.bytes[i] == 0xa5;
  expect(ok, what);
  if (!ok) {
    put("  pc ");
    put_hex(pc);
    put(": type ");
    put_dec(static_cast<uint32_t>(type));
    put(" want ");
    put_dec(static_cast<uint32_t>(want.type));
    put(", func ");
    put_hex(address_of(r.bases.func));
    put(" want ");
    put_hex(want.chosen ? want.func : old_func);
    put(", entry ");
    put_hex(address_of(r.bases.entry));
    put(" want ");
    put_hex(want.chosen ? want.entry : old_entry);
    put("\n");
  }
  return ok;
}

/// What the search must answer, found by scanning every entry: the last
/// entry whose start is at or below pc.
outcome linear_search(const entry_plan *e, uint32_t n, const unsigned char *hdr,
                      uint32_t pc) {
  uint32_t i = n;
  for (uint32_t k = 0; k < n; ++k)
    if (e[k].start <= pc)
      i = k;
  if (i == n)
    return {cet_not_found, false, 0, 0};
  if (e[i].kind != cet_inline)
    return {e[i].kind, true, e[i].start, e[i].value};
  const uint32_t entry = address_of(data_word(hdr, i));
  if (i == n - 1 && e[i].value == end_marker)
    return {cet_not_found, true, e[i].start, entry};
  return {cet_inline, true, e[i].start, entry};
}

/// The search's steps as the unwinder's contract states them, for indexes
/// whose entries are out of order, where no scan gives the answer: even
/// then each step keeps lo <= mid <= hi, so the search ends and reads only
/// the entries present.
outcome stepwise_search(const entry_plan *e, uint32_t n, const unsigned char *hdr,
                        uint32_t pc) {
  int32_t lo = 0, hi = static_cast<int32_t>(n) - 1, mid;
  for (;;) {
    mid = (lo + hi) / 2;
    if (pc < e[mid].start) {
      if (mid == 0)
        return {cet_not_found, false, 0, 0};
      hi = mid - 1;
    } else if (mid == hi || pc < e[mid + 1].start) {
      break;
    } else {
      lo = mid + 1;
    }
  }
  const entry_plan &c = e[mid];
  if (c.kind != cet_inline)
    return {c.kind, true, c.start, c.value};
  const uint32_t entry = address_of(data_word(hdr, mid));
  if (static_cast<uint32_t>(mid) == n - 1 && c.value == end_marker)
    return {cet_not_found, true, c.start, entry};
  return {cet_inline, true, c.start, entry};
}

// --- Chosen cases --------------------------------------------------------

void check_empty_index() {
  // The count is read byte by byte, so an empty index may sit anywhere.
  for (uint32_t offset = 0; offset < 4; ++offset) {
    const unsigned char *hdr = build_index(plans, 0, offset, 0x1b + offset);
    search_and_compare(hdr, 0x1000, {cet_not_found, false, 0, 0}, "empty index");
    search_and_compare(hdr, 0, {cet_not_found, false, 0, 0}, "empty index, pc 0");
  }
}

struct pc_case {
  uint32_t pc;
  int32_t type;
  int entry; // index of the chosen entry, -1 when none is chosen
  const char *what;
};

void run_cases(const entry_plan *e, uint32_t n, const pc_case *cases, size_t count) {
  const unsigned char *hdr = build_index(e, n, 0, 0x9c);
  for (size_t k = 0; k < count; ++k) {
    const pc_case &c = cases[k];
    outcome want{c.type, c.entry >= 0, 0, 0};
    if (c.entry >= 0) {
      const entry_plan &s = e[c.entry];
      want.func = s.start;
      want.entry = s.kind == cet_inline ? address_of(data_word(hdr, c.entry)) : s.value;
    }
    search_and_compare(hdr, c.pc, want, c.what);
  }
}

// Descriptions below and above the index, so data distances of both signs.
const uint32_t low_description = 0x00001230;
const uint32_t high_description = 0xfffff000;

void check_entry_boundaries() {
  const entry_plan e[] = {
      {0x00001000, cet_inline, 0x12345678},
      {0x00002000, cet_fde, low_description},
      {0x00002000, cet_outline, high_description}, // same start: the last wins
      {0x00002400, cet_inline, end_marker},        // not last: ordinary
      {0x80000000, cet_outline, low_description + 8},
      {0xfffffff0, cet_inline, end_marker}, // the end marker
  };
  const pc_case cases[] = {
      {0x00000000, cet_not_found, -1, "pc 0, before the first function"},
      {0x00000fff, cet_not_found, -1, "one below the first function"},
      {0x00001000, cet_inline, 0, "at the first start"},
      {0x00001fff, cet_inline, 0, "one below the next start"},
      {0x00002000, cet_outline, 2, "equal starts: the last"},
      {0x000023ff, cet_outline, 2, "below the marker-valued entry"},
      {0x00002400, cet_inline, 3, "end-marker value not in the last entry"},
      {0x7fffffff, cet_inline, 3, "below the sign boundary"},
      {0x80000000, cet_outline, 4, "at an address with the top bit set"},
      {0xffffffef, cet_outline, 4, "below the last entry"},
      {0xfffffff0, cet_not_found, 5, "at the end marker"},
      {0xffffffff, cet_not_found, 5, "above the end marker"},
  };
  run_cases(e, sizeof e / sizeof e[0], cases, sizeof cases / sizeof cases[0]);
}

void check_last_entry_kinds() {
  const entry_plan inline_last[] = {
      {0x00400000, cet_fde, high_description},
      {0x00400100, cet_inline, end_marker + 1},
  };
  const pc_case inline_cases[] = {
      {0x00400100, cet_inline, 1, "last inline entry without the marker"},
      {0xffffffff, cet_inline, 1, "far above a last inline entry"},
      {0x004000ff, cet_fde, 0, "FDE entry"},
  };
  run_cases(inline_last, 2, inline_cases, 3);

  const entry_plan fde_last[] = {
      {0x00400000, cet_outline, low_description},
      {0x00400100, cet_fde, low_description + 0x40},
  };
  const pc_case fde_cases[] = {
      {0x00400100, cet_fde, 1, "last entry an FDE"},
      {0xfffffffe, cet_fde, 1, "far above a last FDE entry"},
      {0x00400000, cet_outline, 0, "out-of-line entry"},
  };
  run_cases(fde_last, 2, fde_cases, 3);

  // The marker's value as the data word of a last entry that is not inline:
  // an FDE 0x015d5d00 bytes past the word (run_cases builds at offset 0).
  const uint32_t last_data = address_of(arena + 8 + 8 * 1 + 4);
  const entry_plan marker_valued_fde[] = {
      {0x00400000, cet_inline, 7},
      {0x00400100, cet_fde, last_data + 0x015d5d00},
  };
  const pc_case marker_fde_cases[] = {
      {0x00400100, cet_fde, 1, "last FDE entry whose data word is the marker value"},
  };
  run_cases(marker_valued_fde, 2, marker_fde_cases, 1);
  expect_eq(*reinterpret_cast<const uint32_t *>(arena + 8 + 8 * 1 + 4), end_marker,
            "data word of the last FDE entry");
}

void check_single_entry() {
  const entry_plan kinds[] = {
      {0x00010000, cet_inline, 0},
      {0x00010000, cet_fde, high_description},
      {0x00010000, cet_outline, low_description},
  };
  for (const entry_plan &one : kinds) {
    const pc_case cases[] = {
        {0x0000ffff, cet_not_found, -1, "single entry: below"},
        {0x00010000, one.kind, 0, "single entry: at its start"},
        {0xffffffff, one.kind, 0, "single entry: top of memory"},
    };
    run_cases(&one, 1, cases, 3);
  }
  const entry_plan marker{0x00010000, cet_inline, end_marker};
  const pc_case cases[] = {
      {0x0000ffff, cet_not_found, -1, "single end marker: below"},
      {0x00010000, cet_not_found, 0, "single end marker: at"},
  };
  run_cases(&marker, 1, cases, 2);
}

// A function start and a description right below the words that hold
// them, and right above: distances -8, +8, and the extremes.
void check_distances() {
  const unsigned char *probe = build_index(plans, 1, 0, 0);
  const uint32_t fn0 = address_of(probe + 8);
  const entry_plan e[] = {
      {fn0 - 8, cet_fde, fn0 + 4 - 8},
      {fn0 + 8 + 8, cet_outline, fn0 + 12 + 8},
      {fn0 + 16 + 0x7ffffffe, cet_fde, fn0 + 20 + 0x7ffffffe},
      {fn0 + 24 + 0x80000000, cet_outline, fn0 + 28 + 0x80000000},
  };
  const pc_case cases[] = {
      {fn0 - 8, cet_fde, 0, "negative distances"},
      {fn0 + 8 + 8, cet_outline, 1, "positive distances"},
      {fn0 + 16 + 0x7ffffffe, cet_fde, 2, "largest positive distance"},
      {fn0 + 24 + 0x80000000, cet_outline, 3, "largest negative distance"},
  };
  // The starts ascend only if the index lies low enough; it does in the
  // emulator's memory map (below 0x40000000).
  expect(fn0 < 0x40000000, "index lies low in memory");
  run_cases(e, 4, cases, 4);
}

// An index that ends where readable memory ends: an address at or above the
// last start chooses the last entry without reading the word past it, which
// here would fault.
alignas(4096) unsigned char guarded[2 * 4096];

int protect(void *address, size_t size, int prot) {
  return linux_syscall3(4125, reinterpret_cast<long>(address), static_cast<long>(size), prot) < 0
             ? -1 : 0; // mprotect
}

void check_last_entry_at_end_of_memory() {
  unsigned char *const end = guarded + 4096;
  if (protect(end, 4096, 0) != 0) {
    expect(false, "guard page made inaccessible");
    return;
  }
  static const uint32_t sizes[] = {1, 2, 3, 4, 7, 100};
  for (uint32_t n : sizes) {
    entry_plan e[100];
    for (uint32_t i = 0; i < n; ++i)
      e[i] = {0x10000 + 0x100 * i, static_cast<int32_t>(1 + i % 3), 0x00020000 + 8 * i};
    unsigned char *hdr = end - 8 - 8 * n;
    hdr[0] = 2;
    hdr[1] = 0x3c;
    for (int i = 0; i < 4; ++i)
      hdr[4 + i] = static_cast<unsigned char>(n >> (8 * i));
    auto *words = reinterpret_cast<uint32_t *>(hdr + 8);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t *fn = &words[2 * i];
      fn[0] = (e[i].start - address_of(fn)) | (e[i].kind == cet_inline ? 0 : 1);
      fn[1] = e[i].kind == cet_inline
                  ? e[i].value
                  : (e[i].value - address_of(fn + 1)) | (e[i].kind == cet_fde ? 1 : 0);
    }
    const uint32_t last = e[n - 1].start;
    const uint32_t pcs[] = {last, last + 1, 0xffffffff, e[0].start, last - 1};
    for (uint32_t pc : pcs)
      search_and_compare(hdr, pc, linear_search(e, n, hdr, pc),
                         "last entry at the end of readable memory");
  }
  protect(end, 4096, 3);
}

// --- Random indexes against the linear scan -------------------------------

void fill_random(xorshift32 &rng, uint32_t n) {
  // Ascending even starts spread over the whole address space, with some
  // repeated starts; every kind of description; sometimes the end marker.
  const uint32_t spread = 0xfffffff0u / n;
  uint32_t start = rng.below(spread) & ~1u;
  for (uint32_t i = 0; i < n; ++i) {
    entry_plan &s = plans[i];
    s.start = start;
    s.kind = static_cast<int32_t>(1 + rng.below(3));
    const uint32_t r = rng.next();
    s.value = s.kind == cet_inline ? (rng.below(8) == 0 ? end_marker : r) : r & ~1u;
    if (rng.below(10) != 0)
      start += 2 + (rng.below(spread - 2) & ~1u);
  }
  if (rng.below(2) == 0) {
    plans[n - 1].kind = cet_inline;
    plans[n - 1].value = end_marker;
  }
}

void check_random(uint32_t seed, uint32_t n, uint32_t queries) {
  xorshift32 rng{seed};
  fill_random(rng, n);
  const unsigned char *hdr = build_index(plans, n, 0, static_cast<unsigned char>(seed));
  bool all_ok = true;
  for (uint32_t q = 0; q < queries && all_ok; ++q) {
    const entry_plan &near = plans[rng.below(n)];
    uint32_t pc;
    switch (q % 4) {
    case 0: pc = near.start; break;
    case 1: pc = near.start - 1; break;
    case 2: pc = near.start + 1 + rng.below(64); break;
    default: pc = rng.next(); break;
    }
    // Stop at the first difference: one report says enough.
    all_ok = search_and_compare(hdr, pc, linear_search(plans, n, hdr, pc),
                                "random index against linear scan");
  }
}

void check_out_of_order(uint32_t seed, uint32_t n, uint32_t queries) {
  xorshift32 rng{seed};
  fill_random(rng, n);
  for (uint32_t i = 0; i < n; ++i) // scramble a third of the starts
    if (rng.below(3) == 0)
      plans[i].start = rng.next() & ~1u;
  const unsigned char *hdr = build_index(plans, n, 0, 0x5b);
  bool all_ok = true;
  for (uint32_t q = 0; q < queries && all_ok; ++q) {
    const uint32_t pc = q % 2 ? rng.next() : plans[rng.below(n)].start + q % 3;
    all_ok = search_and_compare(hdr, pc, stepwise_search(plans, n, hdr, pc),
                                "out-of-order index, step by step");
  }
}

} // namespace

int main() {
  // First: a search that reads past the index faults here rather than
  // looping in a later case.
  check_last_entry_at_end_of_memory();
  check_empty_index();
  check_entry_boundaries();
  check_last_entry_kinds();
  check_single_entry();
  check_distances();
  static const uint32_t sizes[] = {1, 2, 3, 5, 8, 100, 1000};
  for (uint32_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i)
    for (uint32_t seed = 1; seed <= 6; ++seed)
      check_random(seed * 0x9e3779b9u + sizes[i], sizes[i], 400);
  check_random(0x1234567, max_entries, 300);
  for (uint32_t seed = 1; seed <= 20; ++seed)
    check_out_of_order(seed * 0x85ebca6bu, 1 + seed * 7, 200);
  return finish("ehsearch_test");
}
