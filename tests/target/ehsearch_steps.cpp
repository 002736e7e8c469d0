// Runs the compact-index search many times on one random index, for
// counting its steps in an instruction trace (scripts/target-figures).
//
// usage: ehsearch_steps ENTRIES SEARCHES
#include "compact_eh.h"
#include "runtime.h"

namespace {

constexpr uint32_t max_entries = 100000;
alignas(8) unsigned char index_words[8 + 8 * max_entries];
uint32_t starts[max_entries];

uint32_t number(const char *text) {
  uint32_t v = 0;
  while (*text >= '0' && *text <= '9')
    v = v * 10 + static_cast<uint32_t>(*text++ - '0');
  return v;
}

} // namespace

int main() {
  const auto *argv = reinterpret_cast<const char *const *>(initial_stack + 1);
  if (initial_stack[0] != 3) {
    put("usage: ehsearch_steps ENTRIES SEARCHES\n");
    return 2;
  }
  const uint32_t n = number(argv[1]), searches = number(argv[2]);
  if (n == 0 || n > max_entries) {
    put("ehsearch_steps: ENTRIES must be 1 to 100000\n");
    return 2;
  }
  // Distinct ascending starts with random gaps; FDE entries throughout, so
  // every address from the first start on is covered.
  xorshift32 rng{0x2545f491u ^ n};
  uint32_t start = 0x00400000;
  auto *words = reinterpret_cast<uint32_t *>(index_words + 8);
  for (uint32_t i = 0; i < n; ++i) {
    starts[i] = start;
    words[2 * i] = (start - reinterpret_cast<uint32_t>(&words[2 * i])) | 1;
    words[2 * i + 1] = 0x101; // an FDE 256 bytes on
    start += 2 * (1 + rng.below(0x400));
  }
  index_words[1] = 0x1b;
  for (int i = 0; i < 4; ++i)
    index_words[4 + i] = static_cast<unsigned char>(n >> (8 * i));

  uint32_t found = 0;
  for (uint32_t q = 0; q < searches; ++q) {
    compact_eh_bases bases;
    const uint32_t pc = starts[0] + rng.below(start - starts[0]);
    found += _Unwind_Search_Compact_eh_hdr(reinterpret_cast<void *>(pc), index_words,
                                           &bases) == cet_fde;
  }
  put("ehsearch_steps: ");
  put_dec(n);
  put(" entries, ");
  put_dec(found);
  put(" of ");
  put_dec(searches);
  put(" searches found an FDE\n");
  return found == searches ? 0 : 1;
}
