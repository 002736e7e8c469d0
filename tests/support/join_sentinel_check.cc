// Must not compile cleanly: the list lacks its terminating null pointer, and
// the compiler is expected to say "missing sentinel".
#include "support/join.h"

char *missing_terminator() { return str_join("a", "b"); }
