#include "app/core/trace_file.h"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace gavrix::app {
namespace {

std::string Padded(std::string piece, std::size_t width) {
  if (piece.size() < width) piece.append(width - piece.size(), ' ');
  return piece;
}

std::string TimeStamp(const TLocalDateTime& t) {
  using namespace std::chrono;
  const year_month_day date{sys_days{year{1} / January / 1} + days{t.Days - 1}};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", int(date.year()), unsigned(date.month()),
                unsigned(date.day()), t.Msecs / 3600000, t.Msecs / 60000 % 60, t.Msecs / 1000 % 60);
  return text;
}

}  // namespace

std::string TraceLine(const TTraceRecord& r) {
  static constexpr const char* kEventNames[] = {"Connect", "Re-connect", "Disconnect", "Request", "Reply"};
  const auto type = std::size_t(r.EventType);
  std::string line = Padded(TimeStamp(r.EventDateTime), 24);
  line += " " + Padded(type < std::size(kEventNames) ? kEventNames[type] : "", 10);
  line += " " + Padded(std::to_string(r.Duration) + " msecs", 16);
  if (r.EventType == TTraceEventType::teRequest)
    line += " " + Padded(r.RequestName, 30) + " " + Padded(std::to_string(r.RequestSize) + " bytes", 16);
  if (r.EventType == TTraceEventType::teReply)
    line += " " + Padded(r.ReplyName, 30) + " " + Padded(std::to_string(r.ReplySize) + " bytes", 16);
  return line;
}

void TTraceFile::Open(const std::filesystem::path& file) {
  Close();
  file_ = file;
  std::error_code ec;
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
