/*
 * Makes a uniquely named directory and removes it with all its contents when the object dies.
 */
#include "lwTempDir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include "lwTestKitPaths.h"

namespace lwtest {

TempDir::TempDir(const std::string& prefix) : TempDir(prefix, ScratchDir()) {}

TempDir::TempDir(const std::string& prefix, const std::string& parent) {
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable copy that ends in a null.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    std::cerr << "lwtest: cannot make " << pattern << ": " << std::strerror(errno) << "\n";
    // path_ stays empty, which tells callers and the destructor that there is no directory.
    return;
  }
  path_ = name.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace lwtest
