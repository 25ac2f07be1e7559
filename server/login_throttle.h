// TLoginThrottle: slows down password guessing from one client address.
//
// Failed logins are counted per address. Once an address has
// `FreeFailures` of them in a row, every later login from it waits before
// its password is checked: `FirstDelay` after that many failures, doubling
// with each further one, never more than `MaxDelay`. A successful login
// from the address clears its count; so does a quiet `ForgetAfter` without
// a failure. With the defaults an address's 6th attempt waits 0.5 s, its
// 7th 1 s, and from its 10th on 8 s: some seven guesses a minute instead of
// thousands.
//
// The wait is per attempt, not per connection, so opening a new connection
// for each guess gains nothing; other addresses are never slowed.
//
// Thread-safety: every method may be called from any connection thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace gavrix::server {

struct TLoginThrottleSettings {
  int FreeFailures = 5;
  std::chrono::milliseconds FirstDelay{500};
  std::chrono::milliseconds MaxDelay{8'000};
  std::chrono::minutes ForgetAfter{15};
};

class TLoginThrottle {
 public:
  using TClock = std::chrono::steady_clock;
  explicit TLoginThrottle(TLoginThrottleSettings settings = {}) : settings_(settings) {}

  // How long the next login from the address waits before it is checked.
  std::chrono::milliseconds Delay(std::string_view address, TClock::time_point now = TClock::now()) const;
  // Counts a failed login; true when this failure is the one from which
  // the address is slowed down (to be logged once).
  bool Failed(std::string_view address, TClock::time_point now = TClock::now());
  void Succeeded(std::string_view address);

 private:
  struct TEntry {
    int failures = 0;
    TClock::time_point last;
  };
  // Failures of the address still counted at `now`.
  int FailuresOf(std::string_view address, TClock::time_point now) const;

  TLoginThrottleSettings settings_;
  mutable std::mutex mutex_;  // guards entries_
  std::unordered_map<std::string, TEntry> entries_;
};

}  // namespace gavrix::server
