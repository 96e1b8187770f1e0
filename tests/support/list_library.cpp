// Prints every row of every library table as "LIBRARY MEMBER", one per line:
// the documentation check compares them with the reference, so a builtin,
// method or standard member added to a table without a description fails.
#include <cstdio>
#include <string>

#include "stdlib/libraries.h"

int main() {
  for (const kelvo::Library* lib : kelvo::libraries())
    for (const kelvo::LibMember& m : lib->members)
      std::printf("%s %s\n", std::string(lib->name).c_str(), std::string(m.name).c_str());
  return 0;
}
