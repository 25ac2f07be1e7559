// The generic value a source field yields for the current record.
//
// Kinds: null, integer (64-bit), float (double), BCD (exact decimal as a
// 64-bit fixed-point number with 4 decimals, value x 10000: the engine's
// form, reached from the file's digits without a double), text (bytes in
// the table's code page, or in the ANSI code page when the field
// transliterates), date-time, boolean, bytes. Memo fields yield their whole text, BLOB and
// OLE fields their whole content as bytes.
//
// Date-time values are a day number and the milliseconds of that day:
// 0001-01-01 is day 1 (the proleptic Gregorian calendar), so a date field has
// Msecs 0 and a time field has Days 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/date_time.h"

namespace gavrix::bde {

struct TTimeStamp {
  std::int32_t Days = 0;   // 0001-01-01 = 1
  std::int32_t Msecs = 0;  // 0 .. 86'399'999
  friend bool operator==(const TTimeStamp&, const TTimeStamp&) = default;
};

// Day numbers are the engine's (0001-01-01 = 1).
using gavrix::DecodeDayNumber;
using gavrix::EncodeDayNumber;
using gavrix::kMsecsPerDay;

// A date source files may hold: a calendar date of the years 1..9999.
inline bool IsValidDate(std::int32_t year, std::int32_t month, std::int32_t day) noexcept {
  return year >= 1 && year <= 9999 && gavrix::IsValidDate(year, month, day);
}

enum class TValueKind : std::uint8_t { vkNull, vkInteger, vkFloat, vkBcd, vkText, vkDateTime, vkBoolean, vkBytes };

class TSourceValue {
 public:
  TSourceValue() = default;

  TValueKind Kind() const noexcept { return kind_; }
  bool IsNull() const noexcept { return kind_ == TValueKind::vkNull; }

  void SetNull() noexcept { kind_ = TValueKind::vkNull; }
  void SetInteger(std::int64_t v) noexcept { kind_ = TValueKind::vkInteger; int_ = v; }
  void SetFloat(double v) noexcept { kind_ = TValueKind::vkFloat; float_ = v; }
  void SetBcd(std::int64_t scaled_by_10000) noexcept { kind_ = TValueKind::vkBcd; int_ = scaled_by_10000; }
  void SetBoolean(bool v) noexcept { kind_ = TValueKind::vkBoolean; int_ = v ? 1 : 0; }
  void SetDateTime(TTimeStamp v) noexcept { kind_ = TValueKind::vkDateTime; stamp_ = v; }
  // Text and bytes reuse the value's buffer, so a record loop does not
  // allocate once the buffers have grown.
  void SetText(std::string_view v) { kind_ = TValueKind::vkText; bytes_.assign(v); }
  void SetBytes(std::string_view v) { kind_ = TValueKind::vkBytes; bytes_.assign(v); }
  // Filled by the caller after the kind is set (memo reads).
  std::string& TextBuffer() noexcept { kind_ = TValueKind::vkText; return bytes_; }
  std::string& BytesBuffer() noexcept { kind_ = TValueKind::vkBytes; return bytes_; }

  std::int64_t AsInteger() const noexcept { return int_; }
  double AsFloat() const noexcept { return float_; }
  std::int64_t AsBcd() const noexcept { return int_; }  // value x 10000
  bool AsBoolean() const noexcept { return int_ != 0; }
  TTimeStamp AsDateTime() const noexcept { return stamp_; }
  // Text or bytes.
  const std::string& AsBytes() const noexcept { return bytes_; }
  std::string& MutableBytes() noexcept { return bytes_; }

 private:
  TValueKind kind_ = TValueKind::vkNull;
  std::int64_t int_ = 0;
  double float_ = 0;
  TTimeStamp stamp_;
  std::string bytes_;
};

}  // namespace gavrix::bde
