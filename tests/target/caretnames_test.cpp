// The display table as firmware sees it after linking: every entry's text,
// its length, and where the texts lie.
#include "runtime.h"

extern "C" {
extern const char *const __caretnames[256];
extern const unsigned char __caretnameslen[256];
}

namespace {

// The loop stops at the first difference or at the end of got, so the last comparison holds only
// if both texts end together: "^A" against "^" compares 'A' with the terminator and fails.
bool same_text(const char *got, const char *want) {
  while (*got != '\0' && *got == *want) {
    ++got;
    ++want;
  }
  return *got == *want;
}

size_t text_length(const char *text) {
  size_t n = 0;
  while (text[n] != '\0')
    ++n;
  return n;
}

// The display rule, written independently of the object's generator.
void expected_text(int c, char *out) {
  static const char hex[] = "0123456789abcdef";
  // Tested before the general control range, whose rule would give '@' + 0x1e, which is "^^".
  if (c == 0x1e) {
    out[0] = '^', out[1] = '~', out[2] = '\0';
  } else if (c < 0x20) {
    out[0] = '^', out[1] = static_cast<char>('@' + c), out[2] = '\0';
  } else if (c < 0x7f) {
    out[0] = static_cast<char>(c), out[1] = '\0';
  } else if (c == 0x7f) {
    out[0] = '^', out[1] = '?', out[2] = '\0';
  } else {
    // The high and low four bits pick the digits: 0x9f gives hex[9] and hex[15], so "0x9f".
    out[0] = '0', out[1] = 'x', out[2] = hex[c >> 4], out[3] = hex[c & 15];
    out[4] = '\0';
  }
}

struct named_case {
  int c;
  const char *text;
};

// Literal texts around the edges of each range, so that a mistake in expected_text cannot go
// unnoticed.
void check_named_cases() {
  static const named_case cases[] = {
      {0x00, "^@"}, {0x01, "^A"}, {0x09, "^I"}, {0x1a, "^Z"}, {0x1b, "^["},
      {0x1c, "^\\"}, {0x1d, "^]"}, {0x1e, "^~"}, {0x1f, "^_"}, {0x20, " "},
      {0x22, "\""}, {0x41, "A"}, {0x5c, "\\"}, {0x7e, "~"}, {0x7f, "^?"},
      {0x80, "0x80"}, {0x9f, "0x9f"}, {0xa0, "0xa0"}, {0xff, "0xff"},
  };
  for (const named_case &k : cases) {
    expect(same_text(__caretnames[k.c], k.text), k.text);
    expect_eq(__caretnameslen[k.c], text_length(k.text), k.text);
  }
}

void check_every_entry() {
  for (int c = 0; c < 256; ++c) {
    // The longest text, such as "0xff", takes 5 bytes with its terminator.
    char want[8];
    expected_text(c, want);
    if (!same_text(__caretnames[c], want)) {
      expect(false, "text of entry");
      put_hex(static_cast<uint32_t>(c));
      put("\n");
    }
    // Measured on the table's own text, so a wrong text and a wrong length are reported
    // separately.
    expect_eq(__caretnameslen[c], text_length(__caretnames[c]),
              "length matches the text");
  }
}

// Each text has a slot of its own, in entry order, zero after the NUL:
// 4 bytes for entries 0-127, then 8 bytes each from offset 512.
void check_slots() {
  const char *base = __caretnames[0];
  expect_eq(reinterpret_cast<uint32_t>(base) % 4, 0, "strings are word aligned");
  for (int c = 0; c < 256; ++c) {
    // Entry 127 lies at 508, entry 128 at 512 and entry 255 at 1528.
    const uint32_t offset = c < 128 ? 4u * c : 512u + 8u * (c - 128);
    const uint32_t slot = c < 128 ? 4 : 8;
    expect_eq(static_cast<uint32_t>(__caretnames[c] - base), offset, "slot offset");
    // Starts at the terminator itself: "A" has bytes 1 to 3 checked, "0x80" bytes 4 to 7.
    for (uint32_t i = __caretnameslen[c]; i < slot; ++i)
      expect_eq(static_cast<unsigned char>(base[offset + i]), 0, "slot padding");
  }
  expect_eq(reinterpret_cast<uint32_t>(__caretnames) % 4, 0, "__caretnames aligned");
  expect_eq(reinterpret_cast<uint32_t>(__caretnameslen) % 4, 0,
            "__caretnameslen aligned");
}

} // namespace

int main() {
  check_named_cases();
  check_every_entry();
  check_slots();
  return finish("caretnames_test");
}
