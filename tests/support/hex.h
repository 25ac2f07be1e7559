// Lower-case hexadecimal text of bytes, for comparing digests and buffers
// with published vectors.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace gavrix::test {

inline std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

}  // namespace gavrix::test
