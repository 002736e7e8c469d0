/* The tool that the benchmark wraps: does nothing, so that what is timed
   is the cost of getting to it. */
int main(void) { return 0; }
