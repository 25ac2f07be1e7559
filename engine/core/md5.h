// MD5 message digest (RFC 1321).
//
// Used for the engine signature digest, record hashes, password keys and
// check values, and remote message keys. No salt is ever added. A TMd5
// object carries its own state: distinct objects may be used from different
// threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace gavrix {

using TDigest = std::array<std::uint8_t, 16>;

class TMd5 {
 public:
  TMd5() noexcept { Reset(); }
  void Reset() noexcept;
  void Update(std::span<const std::uint8_t> data) noexcept;
  void Update(std::string_view text) noexcept;
  TDigest Final() noexcept;  // the object must be Reset before reuse

 private:
  void Transform(const std::uint8_t* block) noexcept;

  std::uint32_t state_[4];
  std::uint64_t bytes_ = 0;
  std::uint8_t buffer_[64];
};

TDigest Md5(std::span<const std::uint8_t> data) noexcept;
TDigest Md5(std::string_view text) noexcept;

}  // namespace gavrix
