// The compact-index search over the index that the GNU linker built for this
// image (ld --eh-frame-hdr, at __GNU_EH_FRAME_HDR) from the entries that
// the assembler wrote for the generated functions (indexed_functions.sh).
// The image is linked as
//   runtime | functions, a section each | ehsearch.o | functions, one section | this
// so that code without entries lies before the indexed code, between it
// and after it. Every function is searched at its start, inside, at its
// end, in the padding after it, and as the unwinder searches it, at the
// return address of a call; the answers are checked against what the image
// knows of itself: its functions, their sizes in its own symbol table,
// their descriptions, and the Frame Description Entries the index points to.
//
// Where the linker puts entries of its own: a section's entries cover it
// up to its end, padding included; a gap before the next section with
// entries gets an inline entry whose description says that nothing there
// can be unwound (0x015d5d01, not the last entry, so it is found like any
// other); after the last such section the end marker follows.
#include "compact_eh.h"
#include "indexed_functions.h"
#include "runtime.h"

extern "C" const unsigned char __GNU_EH_FRAME_HDR[];

namespace {

uint32_t address_of(const void *p) { return reinterpret_cast<uint32_t>(p); }

uint32_t read32(const unsigned char *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t read16(const unsigned char *p) { return p[0] | p[1] << 8; }

template <class T, class Less> void sort(T *items, uint32_t n, Less less) {
  for (uint32_t gap = n / 2; gap > 0; gap /= 2)
    for (uint32_t i = gap; i < n; ++i)
      for (uint32_t j = i; j >= gap && less(items[j], items[j - gap]); j -= gap) {
        T t = items[j];
        items[j] = items[j - gap];
        items[j - gap] = t;
      }
}

// --- The image's own symbol table ---------------------------------------

alignas(4) unsigned char image[4 << 20];
uint32_t image_size;

struct symbol {
  uint32_t start; // bit 0 (the microMIPS mark) cleared
  uint32_t size;
};
constexpr uint32_t max_symbols = 8192;
symbol symbols[max_symbols];
uint32_t symbol_count;

bool read_image() {
  const long fd = linux_syscall3(4005, reinterpret_cast<long>("/proc/self/exe"), 0, 0); // open
  if (fd < 0)
    return false;
  long got;
  while ((got = linux_syscall3(4003, fd, reinterpret_cast<long>(image + image_size),
                               static_cast<long>(sizeof image - image_size))) > 0) // read
    image_size += static_cast<uint32_t>(got);
  linux_syscall3(4006, fd, 0, 0); // close
  return got == 0 && image_size < sizeof image;
}

/// The function symbols of the image, by address.
bool read_symbols() {
  if (!read_image() || image_size < 52 || read32(image) != 0x464c457f)
    return false;
  const uint32_t shoff = read32(image + 32), shentsize = read16(image + 46),
                 shnum = read16(image + 48);
  if (shentsize != 40 || shoff + shnum * 40 > image_size)
    return false;
  for (uint32_t s = 0; s < shnum; ++s) {
    const unsigned char *sh = image + shoff + 40 * s;
    if (read32(sh + 4) != 2) // SHT_SYMTAB
      continue;
    const uint32_t offset = read32(sh + 16), size = read32(sh + 20);
    if (offset + size > image_size)
      return false;
    for (uint32_t p = offset; p + 16 <= offset + size; p += 16)
      if ((image[p + 12] & 0xf) == 2 && symbol_count < max_symbols) // STT_FUNC
        symbols[symbol_count++] = {read32(image + p + 4) & ~1u, read32(image + p + 8)};
  }
  sort(symbols, symbol_count, [](const symbol &a, const symbol &b) { return a.start < b.start; });
  return symbol_count != 0 && symbol_count < max_symbols;
}

/// The size of the function symbol at start, or 0.
uint32_t symbol_size(uint32_t start) {
  uint32_t lo = 0, hi = symbol_count;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (symbols[mid].start < start)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < symbol_count && symbols[lo].start == start ? symbols[lo].size : 0;
}

// --- Frame Description Entries -----------------------------------------

/// Reads a value in a DWARF pointer encoding at *p and moves past it; the
/// pc-relative form (0x10) adds the value's own address. False for any
/// other form.
bool read_encoded(const unsigned char *&p, unsigned char encoding, uint32_t &value) {
  const unsigned char *at = p;
  switch (encoding & 0x0f) {
  case 0x00: // absptr
  case 0x03: // udata4
  case 0x0b: // sdata4
    value = read32(p);
    p += 4;
    break;
  case 0x02: // udata2
    value = read16(p);
    p += 2;
    break;
  case 0x0a: // sdata2
    value = static_cast<uint32_t>(static_cast<int16_t>(read16(p)));
    p += 2;
    break;
  default:
    return false;
  }
  switch (encoding & 0x70) {
  case 0x00:
    return true;
  case 0x10:
    value += address_of(at);
    return true;
  default:
    return false;
  }
}

uint32_t read_uleb(const unsigned char *&p) {
  uint32_t value = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char byte = *p++;
    value |= static_cast<uint32_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80))
      return value;
  }
}

/// The code range that the FDE at fde describes, from its CIE's
/// augmentation: false if it is not an FDE this reader knows.
bool fde_range(const unsigned char *fde, uint32_t &begin, uint32_t &range) {
  const uint32_t length = read32(fde), cie_pointer = read32(fde + 4);
  if (length == 0 || length == 0xffffffff || cie_pointer == 0)
    return false;
  const unsigned char *cie = fde + 4 - cie_pointer;
  const unsigned char version = cie[8];
  if (read32(cie + 4) != 0 || (version != 1 && version != 3))
    return false;
  const char *augmentation = reinterpret_cast<const char *>(cie + 9);
  const unsigned char *p = cie + 9;
  while (*p != 0)
    ++p;
  ++p;
  read_uleb(p); // code alignment
  read_uleb(p); // data alignment (its sign does not matter here)
  if (version == 1)
    ++p; // return address register
  else
    read_uleb(p);
  unsigned char encoding = 0; // absptr unless 'R' says otherwise
  if (augmentation[0] != 0) {
    if (augmentation[0] != 'z')
      return false;
    read_uleb(p); // augmentation data length
    for (const char *a = augmentation + 1; *a != 0; ++a) {
      uint32_t skipped;
      if (*a == 'R')
        encoding = *p++;
      else if (*a == 'L')
        ++p;
      else if (*a == 'P') {
        const unsigned char personality = *p++;
        if (!read_encoded(p, personality, skipped))
          return false;
      } else if (*a != 'S')
        return false;
    }
  }
  const unsigned char *q = fde + 8;
  return read_encoded(q, encoding, begin) && read_encoded(q, encoding & 0x0f, range);
}

// --- The search ---------------------------------------------------------

const unsigned char *const hdr = __GNU_EH_FRAME_HDR;

// Values in the record before a search; the search must leave tbase and
// dbase alone, and func and entry unless it chose an entry.
constexpr uint32_t old_tbase = 0x7b7b7b7b, old_dbase = 0x7d7d7d7d;
constexpr uint32_t old_func = 0x3f3f3f3f, old_entry = 0x5e5e5e5e;

struct answer {
  int32_t type;
  uint32_t func, entry;
  bool operator==(const answer &o) const {
    return type == o.type && func == o.func && entry == o.entry;
  }
};

answer search(uint32_t pc) {
  compact_eh_bases bases{reinterpret_cast<void *>(old_tbase), reinterpret_cast<void *>(old_dbase),
                         reinterpret_cast<void *>(old_func),
                         reinterpret_cast<const void *>(old_entry), 0};
  const int32_t type = _Unwind_Search_Compact_eh_hdr(reinterpret_cast<void *>(pc), hdr, &bases);
  expect(address_of(bases.tbase) == old_tbase && address_of(bases.dbase) == old_dbase,
         "tbase and dbase left alone");
  expect_eq(bases.eh_encoding, hdr[1], "eh_encoding: the index's encoding byte");
  return {type, address_of(bases.func), address_of(bases.entry)};
}

const answer before_first{cet_not_found, old_func, old_entry};

/// Shows a wrong answer; true if it is right.
bool same(const answer &got, const answer &want, uint32_t pc, const char *what) {
  expect(got == want, what);
  if (got == want)
    return true;
  put("  pc ");
  put_hex(pc);
  put(": type ");
  put_dec(static_cast<uint32_t>(got.type));
  put(" func ");
  put_hex(got.func);
  put(" entry ");
  put_hex(got.entry);
  put("; want type ");
  put_dec(static_cast<uint32_t>(want.type));
  put(" func ");
  put_hex(want.func);
  put(" entry ");
  put_hex(want.entry);
  put("\n");
  return false;
}

uint32_t index_count() { return read32(hdr + 4); }

/// Whether entry is the data word of one of the index's entries.
bool is_data_word(uint32_t entry) {
  const uint32_t first = address_of(hdr + 12);
  return entry >= first && entry < first + 8 * index_count() && (entry - first) % 8 == 0;
}

// --- The image's functions, by address ----------------------------------

struct placed {
  const indexed_function *f;
  uint32_t start, size;
  uint32_t end;      // where its section's entries stop covering it
  bool gap_after;    // the next function starts above end
  answer own;        // the search's answer at its start
  answer after;      // the answer at end: a gap entry, or the end marker
};
constexpr uint32_t max_functions = 4096;
placed functions[max_functions];
uint32_t function_count;

uint32_t round_up(uint32_t v, uint32_t align) { return (v + align - 1) & ~(align - 1); }

/// Lays out the table by address, with sizes from the symbol table and the
/// end of each function's section: a function that shares its section
/// with the next one ends where that one starts; one that ends its section
/// ends at the section's end, its size rounded up to the section's
/// alignment (the assembler pads a section to its alignment).
bool place_functions() {
  function_count = indexed_function_count;
  if (function_count == 0 || function_count > max_functions)
    return false;
  static uint32_t section_align[max_functions];
  for (uint32_t i = 0; i < function_count; ++i) {
    const indexed_function &f = indexed_functions[i];
    if (f.section >= max_functions)
      return false;
    if (section_align[f.section] < f.align)
      section_align[f.section] = f.align;
    const uint32_t start = address_of(reinterpret_cast<const void *>(f.run)) & ~1u;
    functions[i] = {&f, start, symbol_size(start), 0, false, {}, {}};
    if (functions[i].size == 0)
      return false;
  }
  sort(functions, function_count, [](const placed &a, const placed &b) { return a.start < b.start; });
  for (uint32_t i = 0; i < function_count; ++i) {
    placed &p = functions[i];
    const bool shares = i + 1 < function_count && functions[i + 1].f->section == p.f->section;
    p.end = shares ? functions[i + 1].start
                   : round_up(p.start + p.size, section_align[p.f->section]);
    p.gap_after = i + 1 < function_count && p.end < functions[i + 1].start;
  }
  return true;
}

/// The function whose start is the last at or below pc, or null.
const placed *function_below(uint32_t pc) {
  uint32_t lo = 0, hi = function_count;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (functions[mid].start <= pc)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo == 0 ? nullptr : &functions[lo - 1];
}

/// What the search must answer for pc, from the layout and the answers
/// already checked at each function's start and end.
answer expected_at(uint32_t pc) {
  const placed *p = function_below(pc);
  if (p == nullptr)
    return before_first;
  return pc < p->end ? p->own : p->after;
}

// --- Checks ---------------------------------------------------------------

/// The answer at a function's start: the function itself, described as its
/// source asked.
void check_start(placed &p) {
  const answer a = search(p.start);
  p.own = a;
  const int32_t kind = p.f->kind;
  if (!same(a, {kind, p.start, a.entry}, p.start, "a function's start finds the function"))
    return;
  const auto *entry = reinterpret_cast<const unsigned char *>(a.entry);
  if (kind == cet_fde) {
    uint32_t begin = 0, range = 0;
    expect(fde_range(entry, begin, range), "an FDE with a CIE that this test reads");
    expect_eq(begin, p.start, "the FDE's initial location: the function's start");
    expect_eq(range, p.size, "the FDE's address range: the function's size");
    return;
  }
  expect(is_data_word(a.entry) == (kind == cet_inline),
         "inline descriptions lie in the index, out-of-line entries elsewhere");
  bool same_bytes = true;
  for (uint32_t k = 0; k < p.f->description_size; ++k)
    same_bytes = same_bytes && entry[1 + k] == p.f->description[k];
  expect(same_bytes, kind == cet_inline ? "the inline description holds the source's bytes"
                                        : "the out-of-line entry holds the source's bytes");
}

/// The answer at a function's end: the next function's, or an entry of
/// the linker's own (a gap entry, or the end marker after the last).
void check_end(placed &p, bool last) {
  if (!last && !p.gap_after)
    return;
  const answer a = search(p.end);
  p.after = a;
  if (last) {
    const uint32_t data = address_of(hdr + 8 + 8 * (index_count() - 1) + 4);
    same(a, {cet_not_found, p.end, data}, p.end, "the end marker after the indexed code");
    expect_eq(read32(hdr + 8 + 8 * (index_count() - 1)) & 1, 0, "the end marker is inline");
    expect_eq(read32(reinterpret_cast<const unsigned char *>(data)), end_marker,
              "the end marker's description");
  } else if (p.gap_after) {
    if (same(a, {cet_inline, p.end, a.entry}, p.end, "a gap has an inline entry"))
      expect(is_data_word(a.entry) &&
                 read32(reinterpret_cast<const unsigned char *>(a.entry)) == end_marker,
             "a gap's entry says that nothing there can be unwound");
  }
}

/// Addresses inside each function, at its edges and in the padding or
/// gap after it, against the layout.
void check_addresses(const placed &p, const placed *next) {
  const uint32_t pcs[] = {p.start + 1, p.start + p.size / 2, p.start + p.size - 1, p.end - 1,
                          p.end + 1, next != nullptr ? next->start - 1 : p.end + 0x100};
  for (uint32_t pc : pcs)
    if (!same(search(pc), expected_at(pc), pc, "an address where the layout puts it"))
      return;
}

/// As the unwinder searches: the return address of a call inside a
/// function with a frame, and the byte before it.
void check_return_address(const placed &p) {
  p.f->run(1);
  const uint32_t ra = address_of(indexed_probe_return);
  expect(ra > p.start && ra < p.start + p.size, "the probe returns into its caller");
  same(search(ra), p.own, ra, "the return address of a call finds its caller");
  same(search(ra - 1), p.own, ra - 1, "the byte before a return address finds its caller");
}

/// Code with no entries: before the indexed code, among it and after it.
void check_code_without_entries() {
  const uint32_t runtime = address_of(reinterpret_cast<const void *>(put));
  const uint32_t search_code =
      address_of(reinterpret_cast<const void *>(_Unwind_Search_Compact_eh_hdr)) & ~1u;
  const uint32_t this_code = address_of(reinterpret_cast<const void *>(check_code_without_entries));
  expect(runtime < functions[0].start, "the runtime lies below the indexed code");
  same(search(runtime), before_first, runtime, "the runtime's code is below every entry");
  same(search(0), before_first, 0, "address 0 is below every entry");
  same(search(functions[0].start - 1), before_first, functions[0].start - 1,
       "one below the first function");
  const placed *p = function_below(search_code);
  expect(p != nullptr && p->gap_after && search_code >= p->end,
         "the search's own code lies in a gap");
  same(search(search_code), expected_at(search_code), search_code,
       "the search's own code is in a gap's entry");
  const placed &last = functions[function_count - 1];
  expect(this_code >= last.end, "this file's code lies after the indexed code");
  same(search(this_code), last.after, this_code, "code after the indexed code: the end marker");
  same(search(0xffffffff), last.after, 0xffffffff, "the top of memory: the end marker");
}

} // namespace

int main() {
  if (!read_symbols() || !place_functions()) {
    expect(false, "the image's symbol table and its functions");
    return finish("ehsearch_linked_test");
  }
  uint32_t gaps = 0;
  for (uint32_t i = 0; i < function_count; ++i)
    gaps += functions[i].gap_after;
  put("ehsearch_linked_test: ");
  put_dec(function_count);
  put(" functions, ");
  put_dec(gaps);
  put(" gaps between their sections, an index of ");
  put_dec(index_count());
  put(" entries\n");
  // The linker's header: version 2, the encoding of its entries, and an
  // entry for every function and every gap, and the end marker.
  expect_eq(hdr[0], 2, "index version");
  expect_eq(hdr[1], 0x1b, "index encoding: pc-relative signed 4-byte");
  expect_eq(index_count(), function_count + gaps + 1, "entries: the functions, the gaps, the end");

  for (uint32_t i = 0; i < function_count; ++i) {
    check_start(functions[i]);
    check_end(functions[i], i + 1 == function_count);
  }
  for (uint32_t i = 0; i < function_count; ++i) {
    const placed &p = functions[i];
    check_addresses(p, i + 1 < function_count ? &functions[i + 1] : nullptr);
    if (p.f->framed)
      check_return_address(p);
  }
  check_code_without_entries();
  return finish("ehsearch_linked_test");
}
