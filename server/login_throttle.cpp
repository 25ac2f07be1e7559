/*
 * Keeps, per client address, the count of failed logins and the time of the last one, in a map
 * guarded by mutex_. FailuresOf takes no lock, so its callers hold mutex_; it reads an entry older
 * than ForgetAfter as zero, which restarts the count in Failed.
 */
#include "server/login_throttle.h"

#include <algorithm>

namespace gavrix::server {
namespace {

// Forgotten entries are swept when the table grows past this, so that
// guesses from many addresses cannot make it grow without bound.
constexpr std::size_t kSweepAbove = 4096;

}  // namespace

int TLoginThrottle::FailuresOf(std::string_view address, TClock::time_point now) const {
  auto it = entries_.find(std::string(address));
  if (it == entries_.end() || now - it->second.last > settings_.ForgetAfter) return 0;
  return it->second.failures;
}

std::chrono::milliseconds TLoginThrottle::Delay(std::string_view address, TClock::time_point now) const {
  std::lock_guard lock(mutex_);
  const int over = FailuresOf(address, now) - settings_.FreeFailures;
  if (over < 0) return std::chrono::milliseconds(0);
  std::chrono::milliseconds delay = settings_.FirstDelay;
  // Doubling stops at MaxDelay: with the defaults 6 failures give 1000 ms, 9 or more 8000 ms.
  for (int k = 0; k < over && delay < settings_.MaxDelay; ++k) delay *= 2;
  return std::min(delay, settings_.MaxDelay);
}

bool TLoginThrottle::Failed(std::string_view address, TClock::time_point now) {
  std::lock_guard lock(mutex_);
  // Only past 4096 entries is the map scanned, dropping the entries FailuresOf would read as zero.
  if (entries_.size() > kSweepAbove)
    std::erase_if(entries_, [&](const auto& e) { return now - e.second.last > settings_.ForgetAfter; });
  const int failures = FailuresOf(address, now) + 1;
  entries_[std::string(address)] = TEntry{failures, now};
  // True only on the FreeFailures-th failure of a streak.
  return failures == settings_.FreeFailures;
}

void TLoginThrottle::Succeeded(std::string_view address) {
  std::lock_guard lock(mutex_);
  entries_.erase(std::string(address));
}

}  // namespace gavrix::server
