#include "tests/support/long_text.h"

#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t block = std::size_t{1} << 20;

// A memory file of one block of "a".
int text_block() {
  int fd = memfd_create("zor-long-text", 0);
  if (fd < 0)
    return -1;
  void *fill = MAP_FAILED;
  if (ftruncate(fd, block) == 0)
    fill = mmap(nullptr, block, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (fill == MAP_FAILED) {
    close(fd);
    return -1;
  }
  std::memset(fill, 'a', block);
  munmap(fill, block);
  return fd;
}

}  // namespace

const char *long_text(std::size_t length) {
  // The last block holds the terminator, in a private copy of its own.
  std::size_t blocks = length / block + 1;
  if (blocks > SIZE_MAX / block)
    return nullptr;
  int fd = text_block();
  if (fd < 0)
    return nullptr;
  // Reserved in one piece first, so that the blocks lie next to each other.
  void *reserved = mmap(nullptr, blocks * block, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  char *text = reserved != MAP_FAILED ? static_cast<char *>(reserved) : nullptr;
  for (std::size_t i = 0; text != nullptr && i < blocks; ++i) {
    bool last = i + 1 == blocks;
    if (mmap(text + i * block, block, last ? PROT_READ | PROT_WRITE : PROT_READ,
             MAP_FIXED | (last ? MAP_PRIVATE : MAP_SHARED), fd, 0) == MAP_FAILED) {
      munmap(text, blocks * block);
      text = nullptr;
    }
  }
  close(fd);
  if (text != nullptr)
    text[length] = '\0';
  return text;
}
