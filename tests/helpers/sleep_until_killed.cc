// sleep-until-killed: waits for a signal that ends it; never exits on its
// own.
#include <unistd.h>

int main() {
  for (;;)
    pause();
}
