#include "wrapper/strip.h"

int main(int argc, char **argv) { return strip_main(argc, argv); }
