/*
 * Generates random GUID text from one process-wide 64-bit Mersenne Twister, seeded once from
 * std::random_device, and reads the host name and the process and calling-thread ids through POSIX
 * calls.
 */
#include "platform/guid.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <random>

namespace gavrix::platform {

std::string NewGuidText() {
  static std::mutex lock;
  static std::mt19937_64 rng{std::random_device{}()};
  std::uint64_t hi, lo;
  {
    // The shared generator is drawn twice under one lock, so another thread's draw never lands
    // between the two halves of one GUID.
    std::lock_guard guard(lock);
    hi = rng();
    lo = rng();
  }
  // Sets the version nibble (bits 12 to 15 of hi) to 4; the next line sets the top two bits of lo
  // to binary 10.
  hi = (hi & ~0xF000ull) | 0x4000ull;                                   // version 4
  lo = (lo & ~(0xC0ull << 56)) | (0x80ull << 56);                       // RFC 4122 variant
  char buf[kGuidTextLength + 1];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%04X-%012llX}", unsigned(hi >> 32), unsigned((hi >> 16) & 0xFFFF),
                unsigned(hi & 0xFFFF), unsigned(lo >> 48), (unsigned long long)(lo & 0xFFFFFFFFFFFFull));
  return buf;
}

std::string ComputerName() {
  char buf[256] = {};
  // The zeroed buffer and the size less one keep a terminator even if gethostname truncates; a
  // failure gives an empty name.
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::uint32_t ProcessId() noexcept { return static_cast<std::uint32_t>(getpid()); }
std::uint32_t ThreadId() noexcept { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

}  // namespace gavrix::platform
