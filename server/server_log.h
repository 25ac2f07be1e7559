// TServerLog: the server's log, one line per connection, login, logout and
// error. Lines go to standard error (with the local time) unless a sink is
// given. No caller ever passes a password into a line.
//
// Thread-safety: Line may be called from any thread; lines never interleave.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace gavrix::server {

class TServerLog {
 public:
  using TSink = std::function<void(std::string_view line)>;
  TServerLog() = default;
  explicit TServerLog(TSink sink) : sink_(std::move(sink)) {}

  void Line(std::string_view text);

 private:
  std::mutex mutex_;
  TSink sink_;
};

// Text received from a client, fit for a log line: printable ASCII only
// (anything else as '?'), at most 64 characters.
std::string Printable(std::string_view text);

}  // namespace gavrix::server
