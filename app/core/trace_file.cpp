/*
 * Owns an append-mode stream to one trace file: Open closes any earlier file first, WriteLine
 * flushes each line so the file on disk stays current, and CloseAndDelete removes the last file
 * opened.
 */
#include "app/core/trace_file.h"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace gavrix::app {

void TTraceFile::Open(const std::filesystem::path& file) {
  Close();
  file_ = file;
  std::error_code ec;
  // Errors from creating the folder are ignored; a real failure shows up when the open below
  // fails.
  std::filesystem::create_directories(file.parent_path(), ec);
  out_.open(file, std::ios::binary | std::ios::app);
  if (!out_) throw std::runtime_error("Cannot open the trace file '" + file.string() + "'");
}

void TTraceFile::Close() noexcept {
  if (out_.is_open()) out_.close();
  out_.clear();
}

void TTraceFile::CloseAndDelete() noexcept {
  Close();
  if (file_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

void TTraceFile::WriteLine(std::string_view line) {
  out_ << line << '\n';
  out_.flush();
  if (!out_) throw std::runtime_error("Cannot write to the trace file '" + file_.string() + "'");
}

}  // namespace gavrix::app
