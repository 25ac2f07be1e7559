// Code pages: the character sets of source tables and the ANSI code page.
//
// A TCodePage is found by Windows code-page number (437, 850, 852, 866, 936,
// 1250-1258, 1051 for HP Roman-8, 65001 for UTF-8, ...) or by any ICU
// converter name or alias ("ibm-866", "cp1251", "hp-roman8"). Conversion goes
// through ICU's ucnv; single-byte pages also get a 256-entry table to UTF-16
// and its reverse map, so that transliterating one 8-bit page into another is
// a table lookup per byte (TTransliterator).
//
// Characters a target page cannot hold become '?' (ICU's substitution for
// single-byte pages); malformed input bytes become U+FFFD on the way to
// Unicode.
//
// The ANSI code page (AnsiCodePage) is the single-byte page in which the
// engine keeps all text. The collation layer converts it with a round-trip
// mapping (CharOfByte / ByteOfChar): a byte the converter cannot map (the
// holes of Windows-1252: 0x81, 0x8D, 0x8F, 0x90, 0x9D) stands for the C1
// control U+0080 + (b - 0x80), so every byte survives a round trip.
//
// Thread-safety: TCodePage objects are immutable and live for the whole
// process (Find hands out pointers into a registry guarded by a mutex), so
// they and TTransliterator may be used from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace gavrix::platform {

class TCodePage {
 public:
  // nullptr when neither a known Windows number nor an ICU converter name.
  // A text of digits is taken as a Windows number.
  static const TCodePage* Find(std::string_view number_or_name);
  static const TCodePage* FindWindows(std::uint32_t number);

  // Windows number, or 0 when the page was found by a name with no number.
  std::uint32_t Number() const noexcept { return number_; }
  // ICU's canonical converter name.
  const std::string& Name() const noexcept { return name_; }
  bool IsSingleByte() const noexcept { return single_byte_; }
  bool IsUtf8() const noexcept { return number_ == 65001; }

  std::u16string ToUtf16(std::string_view bytes) const;
  std::string ToUtf8(std::string_view bytes) const;
  std::string FromUtf16(std::u16string_view text) const;
  std::string FromUtf8(std::string_view text) const;

  // Single-byte pages only: the character of each byte (U+FFFD where the
  // byte has none) and the byte of a character, or -1.
  const std::array<char16_t, 256>& ToUnicodeTable() const noexcept { return to_unicode_; }
  int ByteOf(char16_t c) const noexcept;

  // Single-byte pages only: the round-trip mapping (holes as their own code
  // point). ByteOfChar is false when the character has no byte.
  char16_t CharOfByte(std::uint8_t b) const noexcept { return round_trip_[b]; }
  bool ByteOfChar(char16_t c, std::uint8_t& b) const noexcept {
    b = from_round_trip_ ? from_round_trip_[c] : 0;
    return b != 0 || c == 0;
  }

  TCodePage(std::uint32_t number, std::string name);

 private:
  std::uint32_t number_;
  std::string name_;
  bool single_byte_ = false;
  std::array<char16_t, 256> to_unicode_{};
  // Reverse map of the single-byte table: sorted (character, byte) pairs.
  std::array<std::pair<char16_t, std::uint8_t>, 256> from_unicode_{};
  int from_unicode_count_ = 0;
  std::array<char16_t, 256> round_trip_{};
  std::unique_ptr<std::uint8_t[]> from_round_trip_;  // 65536 entries, 0 = none
};

// The ANSI code page of the process (Windows-1252 unless set otherwise).
// Lock-free to read; a page once set stays alive for the whole process.
const TCodePage& AnsiCodePage() noexcept;
// Only single-byte pages can be the ANSI code page: false (and no change)
// for any other.
bool SetAnsiCodePage(const TCodePage& page);

// Converts text from one code page to another. Between two single-byte pages
// it is a 256-byte table; otherwise it goes through UTF-16 with ICU. The
// same page on both sides, or a null page on either, leaves bytes unchanged.
class TTransliterator {
 public:
  TTransliterator() = default;
  TTransliterator(const TCodePage* from, const TCodePage* to);

  bool Identity() const noexcept { return from_ == nullptr; }
  std::string Convert(std::string_view bytes) const;
  // In place; the string may change length for multi-byte pages.
  void ConvertInPlace(std::string& bytes) const;

 private:
  const TCodePage* from_ = nullptr;
  const TCodePage* to_ = nullptr;
  bool table_ = false;
  std::array<std::uint8_t, 256> map_{};
};

}  // namespace gavrix::platform
