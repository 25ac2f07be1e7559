// Termination signals (SIGINT, SIGTERM) taken as events instead of killing
// the process: a TTerminationSignals object blocks both signals in the
// thread that makes it, and so in every thread that thread starts
// afterwards; Wait then takes the next one synchronously (sigwait).
// Make the object before starting any thread.
//
// Thread-safety: one object, made and waited on by one thread.
#pragma once

#include <string_view>

namespace gavrix::platform {

class TTerminationSignals {
 public:
  TTerminationSignals();
  ~TTerminationSignals();  // restores the previous signal mask
  TTerminationSignals(const TTerminationSignals&) = delete;
  TTerminationSignals& operator=(const TTerminationSignals&) = delete;

  // Blocks until SIGINT or SIGTERM arrives; returns its name ("SIGINT",
  // "SIGTERM").
  std::string_view Wait();
  // Sends SIGTERM to this process (a stand-in for `kill` in tests).
  static void RaiseTerminate();

 private:
  unsigned char previous_[128];  // the saved sigset_t
};

// Termination signals taken as a request to stop, for a program that ends
// its work in order (a transfer closes the table it is writing) instead of
// dying at once. While an object lives, the first SIGINT or SIGTERM only
// records itself; each handler is reset by its own delivery, so a second
// Ctrl+C ends the process at once as before. The destructor puts the
// previous handlers back.
//
// Thread-safety: any thread may ask Signal(); one object at a time.
class TStopRequest {
 public:
  TStopRequest();
  ~TStopRequest();
  TStopRequest(const TStopRequest&) = delete;
  TStopRequest& operator=(const TStopRequest&) = delete;

  // The number of the first signal received (SIGINT 2, SIGTERM 15), 0 while
  // none has come.
  static int Signal() noexcept;
  // The name of a signal number ("SIGINT", "SIGTERM").
  static std::string_view Name(int signal) noexcept;

 private:
  unsigned char previous_[2][256];  // the saved struct sigaction of SIGINT and SIGTERM
};

}  // namespace gavrix::platform
