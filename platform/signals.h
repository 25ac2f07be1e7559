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

}  // namespace gavrix::platform
