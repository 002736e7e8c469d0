/* Does nothing: what starting it costs is all there is to measure. */
int main(void) { return 0; }
