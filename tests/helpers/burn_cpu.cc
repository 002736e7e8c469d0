// burn-cpu MILLISECONDS: spins until it has used that much processor time.
#include <cstdlib>
#include <ctime>

int main(int argc, char **argv) {
  if (argc < 2)
    return 125;
  std::clock_t until = static_cast<std::clock_t>(std::atol(argv[1])) * (CLOCKS_PER_SEC / 1000);
  volatile unsigned long spins = 0;
  while (std::clock() < until)
    spins = spins + 1;
  return 0;
}
