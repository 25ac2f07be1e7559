// The per-process trace file of the remote connection: one text line per
// trace event (FormatTraceLine), appended while the main window or a
// command lives; the window deletes it at exit.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/core/trace_line.h"

namespace gavrix::app {

class TTraceFile {
 public:
  TTraceFile() = default;
  TTraceFile(const TTraceFile&) = delete;
  TTraceFile& operator=(const TTraceFile&) = delete;
  ~TTraceFile() { Close(); }

  // Opens the file for appending, creating it (and its folder) when missing;
  // raises std::runtime_error naming the file when it cannot be.
  void Open(const std::filesystem::path& file);
  bool IsOpen() const noexcept { return out_.is_open(); }
  void Close() noexcept;
  // Closes and removes the file.
  void CloseAndDelete() noexcept;
  // Appends one line; raises std::runtime_error on a failed write.
  void WriteLine(std::string_view line);
  const std::filesystem::path& FileName() const noexcept { return file_; }

 private:
  std::filesystem::path file_;
  std::ofstream out_;
};

}  // namespace gavrix::app
