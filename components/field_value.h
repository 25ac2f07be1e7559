// TValue: a generic field value of the dataset layer, for assignment from
// another field or from a plain value.
//
//   vkNull       no value
//   vkInteger    64-bit signed integer
//   vkFloat      IEEE double
//   vkBcd        fixed point, value x 10000 (the engine's BCD exchange form)
//   vkText       8-bit ANSI text
//   vkDateTime   day number (day 1 = 0001-01-01; 0 for a time alone) and
//                milliseconds since midnight
//   vkBoolean    true / false
//   vkBytes      raw bytes
//
// The As... readers convert where a conversion is meaningful (an integer
// as a float, a numeric text as a number, ...) and raise the dataset
// layer's error with the value named otherwise. Null reads as 0, false and
// empty.
#pragma once

#include <cstdint>
#include <string>

namespace gavrix {

enum class TValueKind : std::uint8_t { vkNull, vkInteger, vkFloat, vkBcd, vkText, vkDateTime, vkBoolean, vkBytes };

class TValue {
 public:
  TValue() = default;
  static TValue Null() { return TValue(); }
  static TValue Integer(std::int64_t v);
  static TValue Float(double v);
  static TValue Bcd(std::int64_t scaled_by_10000);
  static TValue Text(std::string ansi);
  // days: day 1 = 0001-01-01; msecs: milliseconds since midnight.
  static TValue DateTime(std::int32_t days, std::int32_t msecs);
  static TValue Boolean(bool v);
  static TValue Bytes(std::string bytes);
  // The same, in place: the value keeps its text buffer's room, so a record
  // loop that reuses one value stops allocating once the buffer has grown.
  void AssignText(std::string_view ansi);
  void AssignBytes(std::string_view bytes);

  TValueKind Kind() const noexcept { return kind_; }
  bool IsNull() const noexcept { return kind_ == TValueKind::vkNull; }

  std::int64_t AsInteger() const;
  double AsFloat() const;
  std::int64_t AsBcd() const;
  bool AsBoolean() const;
  std::int32_t Days() const noexcept { return kind_ == TValueKind::vkDateTime ? days_ : 0; }
  std::int32_t Msecs() const noexcept { return kind_ == TValueKind::vkDateTime ? msecs_ : 0; }
  // The content of a text or bytes value; empty for every other kind.
  const std::string& AsBytes() const noexcept;
  // A text form of any value: integers in decimal, floats in the shortest
  // text that reads back to the same double, BCD with up to 4 decimals,
  // booleans "True"/"False", date-times "YYYY-MM-DD HH:MM:SS.mmm" (a date
  // alone without the time, a time alone without the date).
  std::string AsText() const;

  friend bool operator==(const TValue&, const TValue&) = default;

 private:
  TValueKind kind_ = TValueKind::vkNull;
  std::int64_t int_ = 0;  // integer, BCD, boolean
  double float_ = 0;
  std::int32_t days_ = 0, msecs_ = 0;
  std::string text_;  // text, bytes
};

}  // namespace gavrix
