// The real source tables some tests read: $GAVRIX_SHARED_DATA/sources, which
// CMake points at ../shared/data beside the clone. Tests skip with a message
// when the tables are not there.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace gavrix::test {

// Empty when GAVRIX_SHARED_DATA is unset.
inline std::filesystem::path SourcesDir() {
  const char* shared = std::getenv("GAVRIX_SHARED_DATA");
  return shared ? std::filesystem::path(shared) / "sources" : std::filesystem::path();
}

// $GAVRIX_SHARED_DATA/<name> (crashers: damaged files fuzzing found);
// empty when that is not a directory.
inline std::filesystem::path SharedDataDir(std::string_view name) {
  const char* shared = std::getenv("GAVRIX_SHARED_DATA");
  if (!shared) return {};
  std::filesystem::path dir = std::filesystem::path(shared) / name;
  return std::filesystem::is_directory(dir) ? dir : std::filesystem::path();
}

inline bool HaveSharedSources() {
  const std::filesystem::path dir = SourcesDir();
  return !dir.empty() && std::filesystem::is_directory(dir);
}

}  // namespace gavrix::test

// Skips the current test when the real source tables are not there.
#define REQUIRE_SHARED_SOURCES()            \
  if (!::gavrix::test::HaveSharedSources()) \
  GTEST_SKIP() << "shared source tables not found (GAVRIX_SHARED_DATA unset or missing)"
