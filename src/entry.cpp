#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "main.hpp"

int main(int argc, char** argv) {
  // Reads buffer daemon answers of up to 16 MiB on task threads. Left to itself, glibc raises its
  // mmap threshold after the first such buffer is freed, and later ones then stay in the threads'
  // heaps after use; a fixed threshold hands every large buffer back to the system when it goes.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  int status = vemlo::app_main(argc, argv);
  // Tasks may still be mid-request: end here rather than run static destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
