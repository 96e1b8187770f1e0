// kelvo: the main tool. The full command line arrives with its own change;
// for now it runs and checks single files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline.h"
#include "utf8.h"
#include "version.h"

int main(int argc, char** argv) {
  using namespace kelvo;
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("kelvo %s\n", kVersion);
    return 0;
  }
  return 2;
}
