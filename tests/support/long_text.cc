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

// `blocks` blocks next to each other: all but the last one the same block
// of "a", shared and with the protection `shared_prot`; the last one a
// private, writable copy of it. Null when there is no room.
char *repeated_blocks(std::size_t blocks, int shared_prot) {
  if (blocks > SIZE_MAX / block)
    return nullptr;
  int fd = text_block();
  if (fd < 0)
    return nullptr;
  // Reserved in one piece first, so that the blocks lie next to each other.
  void *reserved = mmap(nullptr, blocks * block, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  char *area = reserved != MAP_FAILED ? static_cast<char *>(reserved) : nullptr;
  for (std::size_t i = 0; area != nullptr && i < blocks; ++i) {
    bool last = i + 1 == blocks;
    if (mmap(area + i * block, block, last ? PROT_READ | PROT_WRITE : shared_prot,
             MAP_FIXED | (last ? MAP_PRIVATE : MAP_SHARED), fd, 0) == MAP_FAILED) {
      munmap(area, blocks * block);
      area = nullptr;
    }
  }
  close(fd);
  return area;
}

}  // namespace

const char *long_text(std::size_t length) {
  // The last block holds the terminator.
  char *text = repeated_blocks(length / block + 1, PROT_READ);
  if (text != nullptr)
    text[length] = '\0';
  return text;
}

char *long_copy_area(std::size_t size) {
  // The area ends where the private block ends, give or take the rounding
  // that keeps its start aligned as malloc's blocks are.
  constexpr std::size_t alignment = 64;
  if (size > SIZE_MAX - block - alignment)
    return nullptr;
  std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  std::size_t blocks = (rounded + block - 1) / block;
  char *area = repeated_blocks(blocks, PROT_READ | PROT_WRITE);
  return area != nullptr ? area + (blocks * block - rounded) : nullptr;
}
