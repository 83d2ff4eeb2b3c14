// Writes the wall-clock time, in microseconds, as "exec <us>" on standard error, then becomes
// the program named: the start-up benchmark counts from this exec, after the sandbox is set up.
// BENCH_PRELOAD becomes the program's LD_PRELOAD (set here, so the shells before it skip it).
//
//   bench-exec-stamp PROGRAM [ARGS...]
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench-exec-stamp PROGRAM [ARGS...]\n");
    return 2;
  }
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  fprintf(stderr, "exec %lld\n", (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000);
  fflush(stderr);
  const char* preload = getenv("BENCH_PRELOAD");
  if (preload && *preload) setenv("LD_PRELOAD", preload, 1);
  unsetenv("BENCH_PRELOAD");
  execv(argv[1], argv + 1);
  perror("execv");
  return 127;
}
