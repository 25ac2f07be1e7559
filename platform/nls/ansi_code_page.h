// The ANSI code page: the single-byte character set in which the engine keeps
// all text (Windows-1252 unless the engine is configured otherwise), and its
// mapping to UTF-16 for the collation layer and for display.
//
// A TAnsiCodePage is immutable once built: two 256/65536-entry tables made
// from the ICU converter of that code page. Bytes the converter cannot map
// (the holes of Windows-1252: 0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1
// control U+0080 + (b - 0x80) and back, so every byte survives a round trip.
//
// Thread-safety: Current() and the conversions may be called from any thread.
// Select() replaces the current code page atomically; code pages once built are
// kept until the process ends, so a reader never sees one freed under it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace gavrix::platform {

class TAnsiCodePage {
 public:
  // The code page in force (Windows-1252 until Select is called).
  static const TAnsiCodePage& Current() noexcept;
  // Makes the code page with this name current: an ICU converter name
  // ("windows-1252", "ibm-850") or a Windows code-page number ("1252", "850").
  // False when ICU has no such single-byte converter; the current one stays.
  static bool Select(std::string_view name);
  // The code page with this name, built on first request; null when unknown.
  static const TAnsiCodePage* Find(std::string_view name);

  const std::string& Name() const noexcept { return name_; }

  char16_t ToUtf16(std::uint8_t b) const noexcept { return to_utf16_[b]; }
  // False when the character has no byte in this code page.
  bool FromUtf16(char16_t c, std::uint8_t& b) const noexcept {
    b = from_utf16_[c];
    return b != 0 || c == 0;
  }

  std::u16string Decode(std::string_view ansi) const;
  // Characters without a byte become `replacement`.
  std::string Encode(std::u16string_view text, char replacement = '?') const;

  explicit TAnsiCodePage(std::string name) : name_(std::move(name)) {}

 private:
  friend struct TAnsiCodePageBuilder;
  std::string name_;
  std::array<char16_t, 256> to_utf16_{};
  std::unique_ptr<std::uint8_t[]> from_utf16_;  // 65536 entries, 0 = none
};

}  // namespace gavrix::platform
