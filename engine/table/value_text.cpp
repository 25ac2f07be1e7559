/*
 * Parses and validates the default, minimum and maximum texts of field descriptors in fixed,
 * locale-free formats. Each parser first trims blanks and tabs, then returns nullopt for any text
 * it cannot take whole; none throws. The BCD, date and time parsers read their unsigned parts
 * through Digits, and the timestamp parser reuses the date and time parsers. IsAcceptableValueText
 * picks the parser by field kind and accepts the CURRENT_ markers only where that kind allows
 * them.
 */
#include "engine/table/value_text.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/core/date_time.h"

namespace gavrix {
namespace {

// Only blanks and tabs count as white space here; other control characters stay in the text and
// make the parsers fail.
std::string_view Trim(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // ASCII-only case folding: the lowercase letters are shifted by 32 to uppercase, and every
    // other byte is compared unchanged.
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Unsigned decimal digits only.
std::optional<std::int64_t> Digits(std::string_view s) noexcept {
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // std::from_chars for a signed type would take a leading '-', so signs are rejected explicitly
  // here. A value beyond the int64 range gives an error code and so nullopt.
  if (ec != std::errc() || p != s.data() + s.size() || s.front() == '-' || s.front() == '+') return std::nullopt;
  return v;
}

}  // namespace

TCurrentMarker CurrentMarkerOf(std::string_view text) noexcept {
  text = Trim(text);
  if (EqualsNoCase(text, "CURRENT_DATE")) return TCurrentMarker::Date;
  if (EqualsNoCase(text, "CURRENT_TIME")) return TCurrentMarker::Time;
  if (EqualsNoCase(text, "CURRENT_TIMESTAMP")) return TCurrentMarker::Timestamp;
  if (EqualsNoCase(text, "CURRENT_GUID")) return TCurrentMarker::Guid;
  return TCurrentMarker::None;
}

std::optional<std::int64_t> ParseIntegerText(std::string_view text, std::int64_t min, std::int64_t max) noexcept {
  text = Trim(text);
  // One '+' is dropped because std::from_chars does not accept it; a text of just "+" becomes
  // empty and is rejected.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The bounds are inclusive: with min -32768 and max 32767, "32767" passes and "32768" fails.
  if (ec != std::errc() || p != text.data() + text.size() || v < min || v > max) return std::nullopt;
  return v;
}

std::optional<double> ParseFloatText(std::string_view text) noexcept {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  // The general format accepts fixed and exponent forms, so "1.5e3" gives 1500. Infinities and NaN
  // are refused, and so are values out of double range, which report an error code.
  if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::int64_t> ParseBcdText(std::string_view text) noexcept {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::string_view whole = text, fraction;
  if (auto dot = text.find('.'); dot != std::string_view::npos) {
    whole = text.substr(0, dot);
    fraction = text.substr(dot + 1);
    // More than four decimal places cannot be held exactly in the x 10000 form, so such a text is
    // rejected rather than rounded.
    if (fraction.size() > 4) return std::nullopt;
  }
  // A lone "." or a bare sign has no digits at all; "5." and ".25" are still accepted.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  std::int64_t w = 0, f = 0;
  if (!whole.empty()) {
    auto v = Digits(whole);
    if (!v) return std::nullopt;
    w = *v;
  }
  if (!fraction.empty()) {
    auto v = Digits(fraction);
    if (!v) return std::nullopt;
    f = *v;
    // The fraction is padded to four digits: ".25" gives 25, then 250, then 2500, so "12.25"
    // becomes 122500.
    for (std::size_t i = fraction.size(); i < 4; ++i) f *= 10;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // This rejects w * 10000 + f beyond int64 before the multiplication could overflow.
  if (w > (kMax - f) / 10000) return std::nullopt;
  std::int64_t scaled = w * 10000 + f;
  return negative ? -scaled : scaled;
}

std::optional<bool> ParseBooleanText(std::string_view text) noexcept {
  text = Trim(text);
  if (EqualsNoCase(text, "TRUE")) return true;
  if (EqualsNoCase(text, "FALSE")) return false;
  return std::nullopt;
}

std::optional<std::int32_t> ParseDateText(std::string_view text) noexcept {
  text = Trim(text);
  auto first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto y = Digits(text.substr(0, first));
  auto m = Digits(text.substr(first + 1, second - first - 1));
  auto d = Digits(text.substr(second + 1));
  // The month and day ranges are left to IsValidDate; a third '-' lands in the day part and fails
  // Digits.
  if (!y || !m || !d || *y > 9999 || !IsValidDate(std::int32_t(*y), std::int32_t(*m), std::int32_t(*d)))
    return std::nullopt;
  return EncodeDayNumber(std::int32_t(*y), std::int32_t(*m), std::int32_t(*d));
}

std::optional<std::int32_t> ParseTimeText(std::string_view text) noexcept {
  text = Trim(text);
  // An AM/PM marker may stand anywhere after the numbers, with or without a blank.
  int meridiem = 0;  // 1 = AM, 2 = PM
  if (text.size() >= 2) {
    std::string_view tail = text.substr(text.size() - 2);
    if (EqualsNoCase(tail, "AM")) meridiem = 1;
    if (EqualsNoCase(tail, "PM")) meridiem = 2;
    // "AM" or "PM" with nothing before it leaves an empty text, which fails at the first Digits
    // call.
    if (meridiem) text = Trim(text.substr(0, text.size() - 2));
  }
  std::int64_t parts[3] = {0, 0, 0};
  std::int64_t msecs = 0;
  std::size_t count = 0;
  std::string_view rest = text;
  while (true) {
    auto colon = rest.find(':');
    std::string_view piece = rest.substr(0, colon);
    if (count == 2 || colon == std::string_view::npos) {
      // The last piece may carry ".millis" when it is the seconds.
      if (auto dot = piece.find('.'); dot != std::string_view::npos) {
        // A dot in the hour or minute, as in "8.5" or "8:05.5", is refused.
        if (count != 2) return std::nullopt;
        // The milliseconds are a whole number, not a decimal fraction:
        // "08:05:09.5" is 5 ms past the second, "08:05:09.500" 500 ms.
        auto ms = Digits(piece.substr(dot + 1));
        if (!ms || *ms > 999) return std::nullopt;
        msecs = *ms;
        piece = piece.substr(0, dot);
      }
    }
    auto v = Digits(piece);
    // A fourth colon-separated piece fails here because count is already 3.
    if (!v || count >= 3) return std::nullopt;
    parts[count++] = *v;
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  // An hour alone is not a time.
  if (count < 2) return std::nullopt;
  std::int64_t hour = parts[0];
  if (meridiem) {
    if (hour < 1 || hour > 12) return std::nullopt;
    if (meridiem == 1 && hour == 12) hour = 0;
    // "7:05 PM" becomes hour 19, which gives (19 * 60 + 5) * 60 * 1000 = 68,700,000 ms.
    if (meridiem == 2 && hour != 12) hour += 12;
  }
  if (hour > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
  return std::int32_t(((hour * 60 + parts[1]) * 60 + parts[2]) * 1000 + msecs);
}

std::optional<double> ParseTimestampText(std::string_view text) noexcept {
  text = Trim(text);
  // A date alone and a time alone are tried before splitting at a blank. This way "7:05 PM", whose
  // blank belongs to the time, is read as a time.
  if (auto date = ParseDateText(text)) return double(*date) * kMsecsPerDay;
  if (auto time = ParseTimeText(text)) return double(*time);
  auto blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view time_text = text.substr(blank + 1);
  if (!time_text.empty() && time_text.front() == ' ') return std::nullopt;  // exactly one blank
  auto date = ParseDateText(text.substr(0, blank));
  auto time = ParseTimeText(time_text);
  if (!date || !time) return std::nullopt;
  return double(*date) * kMsecsPerDay + *time;
}

bool IsAcceptableValueText(TValueTextKind kind, std::string_view text) noexcept {
  // The empty text is accepted for every kind, NoText included, before the marker or the kind is
  // looked at.
  if (text.empty()) return true;
  TCurrentMarker marker = CurrentMarkerOf(text);
  switch (kind) {
    case TValueTextKind::Any: return true;
    case TValueTextKind::NoText: return false;
    case TValueTextKind::Boolean: return ParseBooleanText(text).has_value();
    case TValueTextKind::Smallint: return ParseIntegerText(text, -32768, 32767).has_value();
    case TValueTextKind::Integer:
      return ParseIntegerText(text, std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::max()).has_value();
    case TValueTextKind::Word: return ParseIntegerText(text, 0, 65535).has_value();
    case TValueTextKind::Largeint:
      return ParseIntegerText(text, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max()).has_value();
    case TValueTextKind::Float: return ParseFloatText(text).has_value();
    case TValueTextKind::Bcd: return ParseBcdText(text).has_value();
    case TValueTextKind::Date: return marker == TCurrentMarker::Date || ParseDateText(text).has_value();
    case TValueTextKind::Time: return marker == TCurrentMarker::Time || ParseTimeText(text).has_value();
    case TValueTextKind::Timestamp:
      // A timestamp field also takes the date and time markers; CURRENT_GUID is accepted only by
      // Any.
      return marker == TCurrentMarker::Timestamp || marker == TCurrentMarker::Date ||
             marker == TCurrentMarker::Time || ParseTimestampText(text).has_value();
  }
  // Reached only for a kind value outside the listed enumerators.
  return false;
}

}  // namespace gavrix
