// A command-line face of the package content hash for the cross-check
// against Python's hashlib (cross_check.py): `package_tool DIR` prints the
// digest, or the message on standard error with status 1.
#include <iostream>

#include "quarn_package/content_hash.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: package_tool DIR\n";
    return 2;
  }
  auto hash = quarn::package::package_content_hash(argv[1]);
  if (!hash) {
    std::cerr << hash.error().message << "\n";
    return 1;
  }
  std::cout << hash.value() << "\n";
  return 0;
}
