/*
 * Hands the arguments to wrapper_main and exits with its result.
 */
#include "wrapper/wrapper.h"

int main(int argc, char **argv) { return wrapper_main(argc, argv); }
