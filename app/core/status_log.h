// The status log of a transfer: one line per event, in order; lines are
// never removed. Front ends watch it through OnLine (the desktop window
// appends to its list, the command line prints).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace gavrix::app {

class TStatusLog {
 public:
  void Add(std::string line);
  const std::vector<std::string>& Lines() const noexcept { return lines_; }
  void Clear() noexcept { lines_.clear(); }
  // One line per log line, each ended by a line break; raises
  // std::runtime_error naming the file when it cannot be written.
  void SaveToFile(const std::filesystem::path& file) const;

  std::function<void(const std::string&)> OnLine;

 private:
  std::vector<std::string> lines_;
};

}  // namespace gavrix::app
