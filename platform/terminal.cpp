#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace gavrix::platform {
namespace {

// Echo off on standard input for its lifetime; the newline still echoes,
// so that the next output starts on a line of its own.
class TEchoOff {
 public:
  TEchoOff() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~TEchoOff() {
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

bool StdinIsTerminal() noexcept { return isatty(STDIN_FILENO) == 1; }

std::optional<std::string> ReadLine(std::string_view prompt, bool hidden) {
  std::cerr << prompt << std::flush;
  std::optional<TEchoOff> echo_off;
  if (hidden && StdinIsTerminal()) echo_off.emplace();
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace gavrix::platform
