// A throw, in firmware linked with no C++ library: the link names what
// is missing.
extern "C" void _start() { throw 42; }
