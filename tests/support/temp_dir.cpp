/*
 * Creates a unique directory under the system temp path with mkdtemp, and throws when it cannot.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>

namespace gavrix::test {

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "gavrix-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
  path_ = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace gavrix::test
