/* The C library's error number: a plain global object, which the FPU
   square root (sqrtfd.o) stores into by its absolute address. */
int errno;
