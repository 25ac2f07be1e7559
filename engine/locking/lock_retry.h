// Lock waits are retry loops: a retry count c allows c + 1 tries with a fixed
// sleep between them; no lock call blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "engine/core/data_engine.h"

namespace gavrix {

struct TLockRetry {
  std::uint32_t RetryCount = 0;  // tries = RetryCount + 1
  std::uint32_t WaitTime = 0;    // milliseconds between tries
};

// Calls attempt() until it answers true or RetryCount + 1 tries failed;
// answers whether one succeeded. between() runs after each failed try that
// is followed by another one, before the sleep.
template <typename Attempt, typename Between>
bool RetryLock(const TLockRetry& retry, Attempt&& attempt, Between&& between) {
  for (std::uint32_t failed = 0;; ++failed) {
    if (attempt()) return true;
    if (failed >= retry.RetryCount) return false;
    between();
    if (retry.WaitTime > 0) std::this_thread::sleep_for(std::chrono::milliseconds(retry.WaitTime));
  }
}

template <typename Attempt>
bool RetryLock(const TLockRetry& retry, Attempt&& attempt) {
  return RetryLock(retry, std::forward<Attempt>(attempt), [] {});
}

// A reader's slot: a random number 0..65534 raised to at least 1.
inline std::int64_t DrawReaderSlot() {
  std::int64_t slot = Engine().Random(65535);
  return slot < 1 ? 1 : slot;
}

}  // namespace gavrix
