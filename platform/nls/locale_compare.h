// The string primitives every engine layer uses for locale-aware work.
//
// Strings are ANSI text (AnsiCodePage()); a string ends at its first zero byte
// or at the end of its view. Results are -1, 0 or 1. An identifier that is not
// in the locale list works as "ANSI Standard" (identifier 0): byte order, and
// upper/lower casing by the ANSI code page's rules.
// Thread-safety: all functions may be called concurrently.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace gavrix::platform {

// Unsigned bytes, the first difference decides; a non-zero result is negated
// when descending. Index keys are short and compared by the million: eight
// bytes at a time as big-endian numbers, inline, rather than a library call.
inline int CompareBytes(const void* a, const void* b, std::size_t count, bool descending = false) noexcept {
  const auto* p = static_cast<const unsigned char*>(a);
  const auto* q = static_cast<const unsigned char*>(b);
  int r = 0;
  for (; count >= 8; p += 8, q += 8, count -= 8) {
    std::uint64_t x, y;
    std::memcpy(&x, p, 8);
    std::memcpy(&y, q, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      r = x < y ? -1 : 1;
      return descending ? -r : r;
    }
  }
  for (; count > 0; ++p, ++q, --count)
    if (*p != *q) {
      r = *p < *q ? -1 : 1;
      break;
    }
  return descending ? -r : r;
}

// Locale 0: bytes (upper-cased copies when case-insensitive). Otherwise the
// locale's collation: accents ignored, case significant unless
// case_insensitive. max_length 0 compares whole strings; otherwise each
// string is cut to at most max_length bytes.
int LocaleCompareStr(std::uint32_t locale_id, std::string_view a, std::string_view b, bool case_insensitive,
                     std::size_t max_length = 0);
int LocaleCompareChar(std::uint32_t locale_id, std::uint8_t a, std::uint8_t b);
// In place, up to the first zero byte or `length`; the length never changes.
void LocaleUpperCase(std::uint32_t locale_id, char* s, std::size_t length) noexcept;
void LocaleLowerCase(std::uint32_t locale_id, char* s, std::size_t length) noexcept;

}  // namespace gavrix::platform
