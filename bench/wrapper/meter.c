/* Reports the peak memory of argv[1] run with the arguments after it: a
   process's peak (ru_maxrss) carries over that of the process it was
   started from, so the benchmark starts programs through this small one
   rather than from its own large image. Prints the kilobytes on standard
   output and ends with the program's exit code. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 2)
    return 2;
  pid_t pid = vfork();
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0)
    return 1;
  printf("%ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
