// The string primitives every engine layer uses for locale-aware work.
//
// Strings are ANSI text (AnsiCodePage()); a string ends at its first zero byte
// or at the end of its view. Results are -1, 0 or 1. An identifier that is not
// in the locale list works as "ANSI Standard" (identifier 0): byte order, and
// upper/lower casing by the ANSI code page's rules.
// Thread-safety: all functions may be called concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace gavrix::platform {

// Unsigned bytes, the first difference decides; a non-zero result is negated
// when descending.
inline int CompareBytes(const void* a, const void* b, std::size_t count, bool descending = false) noexcept {
  int r = count ? std::memcmp(a, b, count) : 0;
  r = (r > 0) - (r < 0);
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
