/*
 * Writes each log line under one mutex, to the sink when one is set, else time-stamped to standard
 * error.
 */
#include "server/server_log.h"

#include <ctime>
#include <iomanip>
#include <iostream>

namespace gavrix::server {

void TServerLog::Line(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (sink_) {
    sink_(text);
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::cerr << std::put_time(&local, "%Y-%m-%d %H:%M:%S ") << text << std::endl;
}

std::string Printable(std::string_view text) {
  std::string out;
  // The text is cut to 64 bytes before filtering, so a UTF-8 character becomes several '?'.
  for (char c : text.substr(0, 64)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return out;
}

}  // namespace gavrix::server
