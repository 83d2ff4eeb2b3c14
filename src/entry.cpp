#include <cstdio>
#include <cstdlib>

#include "main.hpp"

int main(int argc, char** argv) {
  int status = vemlo::app_main(argc, argv);
  // Tasks may still be mid-request: end here rather than run static destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
