// Default and constraint texts of field descriptors.
//
// The texts use fixed formats that do not depend on any locale:
//   integer    optional sign and decimal digits
//   float      "." as the decimal separator, optional exponent
//   BCD        a number with at most 4 decimal places whose value x 10000
//              fits a signed 64-bit integer (the engine's fixed-point form)
//   boolean    "TRUE" or "FALSE", any case
//   date       year-month-day, three integers separated by "-"
//   time       hour:minute, hour:minute:second or hour:minute:second.millis
//              (millis a whole number 0..999: ".5" is 5 ms, ".500" 500 ms),
//              optionally with "AM" or "PM" in any case (12 AM is hour 0, a
//              PM hour other than 12 gets 12 added)
//   timestamp  a date, a time, or a date and a time separated by one blank
// Blanks around a text are ignored. The markers CURRENT_DATE, CURRENT_TIME,
// CURRENT_TIMESTAMP and CURRENT_GUID (any case) stand for values computed
// when a record is initialized.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace gavrix {

// What a descriptor's texts must look like, by field type.
enum class TValueTextKind : std::uint8_t {
  Any,        // strings, bytes, varbytes: anything
  NoText,     // BLOB fields: only the empty text
  Boolean,
  Smallint,   // -32768 .. 32767
  Integer,    // 32-bit
  Word,       // 0 .. 65535
  Largeint,   // 64-bit
  Float,
  Bcd,
  Date,       // or CURRENT_DATE
  Time,       // or CURRENT_TIME
  Timestamp,  // or CURRENT_TIMESTAMP / CURRENT_DATE / CURRENT_TIME
};

enum class TCurrentMarker : std::uint8_t { None, Date, Time, Timestamp, Guid };
// Which CURRENT_ marker the text is, if any.
TCurrentMarker CurrentMarkerOf(std::string_view text) noexcept;

std::optional<std::int64_t> ParseIntegerText(std::string_view text, std::int64_t min, std::int64_t max) noexcept;
std::optional<double> ParseFloatText(std::string_view text) noexcept;
// The value x 10000.
std::optional<std::int64_t> ParseBcdText(std::string_view text) noexcept;
std::optional<bool> ParseBooleanText(std::string_view text) noexcept;
// Day number (0001-01-01 = 1).
std::optional<std::int32_t> ParseDateText(std::string_view text) noexcept;
// Milliseconds since midnight.
std::optional<std::int32_t> ParseTimeText(std::string_view text) noexcept;
// Day number x 86'400'000 + milliseconds; a time alone is on day 0.
std::optional<double> ParseTimestampText(std::string_view text) noexcept;

// Whether a descriptor may carry this default, minimum or maximum text.
bool IsAcceptableValueText(TValueTextKind kind, std::string_view text) noexcept;

}  // namespace gavrix
