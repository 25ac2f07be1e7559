// The per-process trace file of the remote connection: one text line per
// trace event, appended while the main window lives; deleted at exit.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "remote/trace_record.h"

namespace gavrix::app {

// The trace file's line for one event: pieces padded on the right to fixed
// widths (a longer piece is kept whole): the time stamp
// "YYYY-MM-DD HH:MM:SS" (24), " " + the event name (10: Connect,
// Re-connect, Disconnect, Request, Reply), " " + duration + " msecs" (16);
// requests and replies add " " + the request or reply name (30) and " " +
// the size + " bytes" (16).
std::string TraceLine(const TTraceRecord& record);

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
