// Runs the compact-index search many times for random covered addresses,
// for counting its steps in an instruction trace (scripts/target-figures):
// on a random index of ENTRIES entries that it builds itself, or on the
// index that the GNU linker built for the image it is linked into (ld
// --eh-frame-hdr), from the first function's start up to the end marker.
//
// usage: ehsearch_steps ENTRIES SEARCHES
//        ehsearch_steps linked SEARCHES
#include "compact_eh.h"
#include "runtime.h"

// Defined by the GNU linker when it builds an index; ld.lld builds none.
extern "C" const unsigned char __GNU_EH_FRAME_HDR[] __attribute__((weak));

namespace {

constexpr uint32_t max_entries = 100000;
alignas(8) unsigned char index_words[8 + 8 * max_entries];

uint32_t number(const char *text) {
  uint32_t v = 0;
  while (*text >= '0' && *text <= '9')
    v = v * 10 + static_cast<uint32_t>(*text++ - '0');
  return v;
}

bool same_text(const char *a, const char *b) {
  while (*a != '\0' && *a == *b)
    ++a, ++b;
  return *a == *b;
}

uint32_t entry_count(const unsigned char *hdr) {
  return hdr[4] | hdr[5] << 8 | hdr[6] << 16 | static_cast<uint32_t>(hdr[7]) << 24;
}

/// Distinct ascending starts with random gaps from first on; FDE entries
/// throughout, so every address from first up to end is covered.
void build_random_index(uint32_t n, uint32_t &first, uint32_t &end) {
  xorshift32 rng{0x2545f491u ^ n};
  first = 0x00400000;
  uint32_t start = first;
  auto *words = reinterpret_cast<uint32_t *>(index_words + 8);
  for (uint32_t i = 0; i < n; ++i) {
    words[2 * i] = (start - reinterpret_cast<uint32_t>(&words[2 * i])) | 1;
    words[2 * i + 1] = 0x101; // an FDE 256 bytes on
    start += 2 * (1 + rng.below(0x400));
  }
  index_words[1] = 0x1b;
  for (int i = 0; i < 4; ++i)
    index_words[4 + i] = static_cast<unsigned char>(n >> (8 * i));
  end = start;
}

/// The function start that an entry's fn word gives.
uint32_t entry_start(const unsigned char *hdr, uint32_t i) {
  const auto *fn = reinterpret_cast<const int32_t *>(hdr + 8) + 2 * i;
  return reinterpret_cast<uint32_t>(fn) + static_cast<uint32_t>(*fn & ~1);
}

} // namespace

int main() {
  const auto *argv = reinterpret_cast<const char *const *>(initial_stack + 1);
  if (initial_stack[0] != 3) {
    put("usage: ehsearch_steps ENTRIES SEARCHES\n       ehsearch_steps linked SEARCHES\n");
    return 2;
  }
  const uint32_t searches = number(argv[2]);
  const unsigned char *hdr;
  uint32_t first, end;
  if (same_text(argv[1], "linked")) {
    hdr = __GNU_EH_FRAME_HDR;
    if (hdr == nullptr || hdr[0] != 2 || entry_count(hdr) < 2) {
      put("ehsearch_steps: the linker built no compact index for this image\n");
      return 2;
    }
    first = entry_start(hdr, 0);
    end = entry_start(hdr, entry_count(hdr) - 1); // the end marker's
  } else {
    const uint32_t n = number(argv[1]);
    if (n == 0 || n > max_entries) {
      put("ehsearch_steps: ENTRIES must be 1 to 100000\n");
      return 2;
    }
    hdr = index_words;
    build_random_index(n, first, end);
  }

  xorshift32 rng{0x9e3779b9u ^ searches};
  uint32_t found = 0;
  for (uint32_t q = 0; q < searches; ++q) {
    compact_eh_bases bases;
    const uint32_t pc = first + rng.below(end - first);
    found += _Unwind_Search_Compact_eh_hdr(reinterpret_cast<void *>(pc), hdr, &bases) == cet_fde;
  }
  put("ehsearch_steps: ");
  put_dec(entry_count(hdr));
  put(" entries, ");
  put_dec(found);
  put(" of ");
  put_dec(searches);
  put(" searches found an FDE\n");
  return found == searches ? 0 : 1;
}
