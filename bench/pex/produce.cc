// produce BYTES: writes that many bytes to standard output in 64 KiB writes.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 2)
    return 2;
  unsigned long long left = std::strtoull(argv[1], nullptr, 10);
  static char block[65536];
  std::memset(block, 'z', sizeof block);
  while (left > 0) {
    std::size_t size = left < sizeof block ? static_cast<std::size_t>(left) : sizeof block;
    ssize_t written = write(1, block, size);
    if (written <= 0)
      return 1;
    left -= static_cast<unsigned long long>(written);
  }
  return 0;
}
