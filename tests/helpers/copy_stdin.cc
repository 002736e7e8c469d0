// copy-stdin: copies standard input to standard output until end-of-file.
#include "tests/helpers/write_all.h"

int main() { return copy_stdin() ? 0 : 1; }
