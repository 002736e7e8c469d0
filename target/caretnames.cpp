// __caretnames, __caretnameslen: a printable text for every byte value and
// its length, for showing any byte as visible characters.
//
//   0x00-0x1f  "^" and the character 0x40 + c ("^@" .. "^_"), except
//   0x1e       "^~"
//   0x20-0x7e  the character itself
//   0x7f       "^?"
//   0x80-0xff  "0x" and two lower-case hex digits
//
// Layout that firmware links against: the strings fill .rodata (1536
// bytes), each in a slot of its own, zero-padded: entries 0-127 in 4-byte
// slots at 4 * c, entries 128-255 in 8-byte slots at 512 + 8 * (c - 128).
// Each table lies alone in its own section so that a link with section
// garbage collection can drop either one. The build marks the three
// sections executable (the compiler cannot say so).

namespace {

struct caret_strings {
  char low[128][4];
  char high[128][8];
};
static_assert(sizeof(caret_strings) == 1536);

constexpr caret_strings make_caret_strings() {
  caret_strings s{};
  for (int c = 0; c < 0x20; ++c) {
    s.low[c][0] = '^';
    s.low[c][1] = c == 0x1e ? '~' : static_cast<char>(0x40 + c);
  }
  for (int c = 0x20; c < 0x7f; ++c)
    s.low[c][0] = static_cast<char>(c);
  s.low[0x7f][0] = '^';
  s.low[0x7f][1] = '?';
  constexpr char hex[] = "0123456789abcdef";
  for (int c = 0x80; c < 0x100; ++c) {
    char *t = s.high[c - 0x80];
    t[0] = '0';
    t[1] = 'x';
    t[2] = hex[c >> 4];
    t[3] = hex[c & 0xf];
  }
  return s;
}

// An assembler-local name: the strings are reached through the section
// symbol of .rodata and add no symbol of their own to the object.
[[gnu::section(".rodata"), gnu::aligned(4)]] constexpr caret_strings
    caret_texts asm(".Lcaret_texts") = make_caret_strings();

constexpr const char *text_of(int c) {
  return c < 0x80 ? caret_texts.low[c] : caret_texts.high[c - 0x80];
}

constexpr unsigned char length_of(int c) {
  unsigned char n = 0;
  for (const char *t = text_of(c); *t != '\0'; ++t)
    ++n;
  return n;
}

} // namespace

#define ZOR_CARET_4(f, c) f(c), f(c + 1), f(c + 2), f(c + 3)
#define ZOR_CARET_16(f, c)                                                     \
  ZOR_CARET_4(f, c), ZOR_CARET_4(f, c + 4), ZOR_CARET_4(f, c + 8),             \
      ZOR_CARET_4(f, c + 12)
#define ZOR_CARET_64(f, c)                                                     \
  ZOR_CARET_16(f, c), ZOR_CARET_16(f, c + 16), ZOR_CARET_16(f, c + 32),        \
      ZOR_CARET_16(f, c + 48)
#define ZOR_CARET_256(f)                                                       \
  ZOR_CARET_64(f, 0), ZOR_CARET_64(f, 64), ZOR_CARET_64(f, 128),               \
      ZOR_CARET_64(f, 192)

extern "C" {
extern const char *const __caretnames[256];
extern const unsigned char __caretnameslen[256];
}

[[gnu::section(".rodata.__caretnames.__caretnames"), gnu::aligned(4),
  gnu::used]] constexpr const char *const __caretnames[256] = {
    ZOR_CARET_256(text_of)};

[[gnu::section(".rodata.__caretnameslen.__caretnameslen"), gnu::aligned(4),
  gnu::used]] constexpr unsigned char __caretnameslen[256] = {
    ZOR_CARET_256(length_of)};

static_assert(length_of(0x00) == 2 && length_of(0x1e) == 2 &&
              length_of(' ') == 1 && length_of(0x7f) == 2 &&
              length_of(0xff) == 4);
