// The full-text parameters of a table: stop words and the two character sets
// that split text into words (defaults below), kept in the index file's
// parameter page chain.
//
// A 256-bit character set is 32 bytes: byte value v is bit v mod 32 of the
// little-endian 32-bit word v div 32 (that is, bit v mod 8 of byte v div 8).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gavrix {

using TCharSet = std::array<std::uint8_t, 32>;

inline bool CharSetContains(const TCharSet& set, std::uint8_t c) noexcept { return (set[c >> 3] >> (c & 7)) & 1; }
inline void CharSetAdd(TCharSet& set, std::uint8_t c) noexcept { set[c >> 3] |= static_cast<std::uint8_t>(1u << (c & 7)); }

struct TTextIndexParams {
  std::vector<std::string> StopWords;
  TCharSet SpaceChars{};
  TCharSet IncludeChars{};

  // The defaults: 22 English stop words; bytes 1..32 and * + , - . / : ; < = > \ `
  // as spaces; letters, digits, "_" and bytes 128..254 as word characters.
  static TTextIndexParams Defaults();
  bool operator==(const TTextIndexParams&) const = default;
};

}  // namespace gavrix
