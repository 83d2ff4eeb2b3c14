// The preloaded bench helpers' one output: "trace <us> <step>[ <detail>]" on standard error, wall
// clock in microseconds, written whole with one write so lines from threads never interleave.
#pragma once
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static void mark(const char* step, const char* detail) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  char line[512];
  int n = snprintf(line, sizeof line, "trace %lld %s%s%s\n", (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000,
                   step, detail ? " " : "", detail ? detail : "");
  if (n > (int)sizeof line - 1) n = sizeof line - 1;
  (void)!write(2, line, n);
}
