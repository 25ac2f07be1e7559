// What every benchmark driver needs besides the code it measures: a fresh
// temporary directory, and the process's peak resident memory.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace gavrix::bench {

// A fresh directory under the system's temporary directory, removed with
// the object.
struct TBenchDir {
  explicit TBenchDir(std::string_view prefix = "gavrix-bench")
      : path(std::filesystem::temp_directory_path() /
             (std::string(prefix) + "-" + std::to_string(std::random_device{}()))) {
    std::filesystem::create_directories(path);
  }
  ~TBenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TBenchDir(const TBenchDir&) = delete;
  TBenchDir& operator=(const TBenchDir&) = delete;

  std::string File(std::string_view name) const { return (path / name).string(); }

  std::filesystem::path path;
};

// Peak resident memory (VmHWM) in MiB since the process started or since
// the last ResetPeakMemory, which lets one run of a driver measure its own
// peak (clear_refs 5 restarts the high-water mark).
inline void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
inline double PeakMemoryMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

}  // namespace gavrix::bench
