/*
 * Implements TValue, a tagged value holding one of these: null, integer, float, fixed-point BCD
 * scaled by 10000, text, date-time as a day number plus milliseconds, boolean, or raw bytes. Each
 * factory sets the kind and its payload. The As converters coerce between kinds, parse text
 * through the engine's value-text helpers, and raise "'x' is not a valid y value" for a kind or
 * text they cannot convert. Null converts to zero, false or empty in every converter.
 */
#include "components/field_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/core/date_time.h"
#include "engine/core/errors.h"
#include "engine/table/value_text.h"

namespace gavrix {
namespace {

[[noreturn]] void RaiseNotA(const std::string& text, const char* what) {
  throw EDatabaseError("'" + text + "' is not a valid " + what + " value");
}

// Rounds half away from zero; NaN and values beyond 64 bits are refused.
std::int64_t RoundToInt64(double v, const TValue& source) {
  const double r = std::round(v);
  // The bound is 2 to the 63rd; the negated test also catches NaN, because every comparison with
  // NaN is false. round(2.5) gives 3 and round(-2.5) gives -3.
  if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) RaiseNotA(source.AsText(), "integer");
  return static_cast<std::int64_t>(r);
}

std::int64_t RoundBcd(std::int64_t fixed4) noexcept {
  // Division truncates toward zero, so the remainder carries the sign: 15000 gives 2, 14999 gives
  // 1 and -15000 gives -2.
  const std::int64_t q = fixed4 / 10000, r = fixed4 % 10000;
  if (r >= 5000) return q + 1;
  if (r <= -5000) return q - 1;
  return q;
}

}  // namespace

TValue TValue::Integer(std::int64_t v) {
  TValue t;
  t.kind_ = TValueKind::vkInteger;
  t.int_ = v;
  return t;
}

TValue TValue::Float(double v) {
  TValue t;
  t.kind_ = TValueKind::vkFloat;
  t.float_ = v;
  return t;
}

TValue TValue::Bcd(std::int64_t scaled_by_10000) {
  TValue t;
  t.kind_ = TValueKind::vkBcd;
  t.int_ = scaled_by_10000;
  return t;
}

TValue TValue::Text(std::string ansi) {
  TValue t;
  t.kind_ = TValueKind::vkText;
  t.text_ = std::move(ansi);
  return t;
}

TValue TValue::DateTime(std::int32_t days, std::int32_t msecs) {
  TValue t;
  t.kind_ = TValueKind::vkDateTime;
  t.days_ = days;
  t.msecs_ = msecs;
  return t;
}

TValue TValue::Boolean(bool v) {
  TValue t;
  t.kind_ = TValueKind::vkBoolean;
  t.int_ = v ? 1 : 0;
  return t;
}

TValue TValue::Bytes(std::string bytes) {
  TValue t;
  t.kind_ = TValueKind::vkBytes;
  t.text_ = std::move(bytes);
  return t;
}

void TValue::AssignText(std::string_view ansi) {
  kind_ = TValueKind::vkText;
  text_.assign(ansi);
}

void TValue::AssignBytes(std::string_view bytes) {
  kind_ = TValueKind::vkBytes;
  text_.assign(bytes);
}

std::int64_t TValue::AsInteger() const {
  switch (kind_) {
    case TValueKind::vkNull: return 0;
    case TValueKind::vkInteger:
    case TValueKind::vkBoolean: return int_;
    case TValueKind::vkFloat: return RoundToInt64(float_, *this);
    case TValueKind::vkBcd: return RoundBcd(int_);
    // A date-time converts to its day number; the time of day is dropped.
    case TValueKind::vkDateTime: return days_;
    case TValueKind::vkText: {
      auto v = ParseIntegerText(text_, std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max());
      if (!v) RaiseNotA(text_, "integer");
      return *v;
    }
    case TValueKind::vkBytes: break;
  }
  RaiseNotA(AsText(), "integer");
}

double TValue::AsFloat() const {
  switch (kind_) {
    case TValueKind::vkNull: return 0;
    case TValueKind::vkInteger:
    case TValueKind::vkBoolean: return double(int_);
    case TValueKind::vkFloat: return float_;
    case TValueKind::vkBcd: return double(int_) / 10000.0;
    // A date-time becomes its total milliseconds: days times kMsecsPerDay, plus msecs.
    case TValueKind::vkDateTime: return double(days_) * kMsecsPerDay + msecs_;
    case TValueKind::vkText: {
      auto v = ParseFloatText(text_);
      if (!v) RaiseNotA(text_, "floating point");
      return *v;
    }
    case TValueKind::vkBytes: break;
  }
  RaiseNotA(AsText(), "floating point");
}

std::int64_t TValue::AsBcd() const {
  switch (kind_) {
    case TValueKind::vkNull: return 0;
    case TValueKind::vkBcd: return int_;
    case TValueKind::vkInteger:
    case TValueKind::vkBoolean:
      // The range is checked before multiplying so that int_ * 10000 cannot overflow; 7 becomes
      // 70000.
      if (int_ > std::numeric_limits<std::int64_t>::max() / 10000 ||
          int_ < std::numeric_limits<std::int64_t>::min() / 10000)
        RaiseNotA(AsText(), "BCD");
      return int_ * 10000;
    // 1.23456 scales to 12345.6 and rounds to 12346.
    case TValueKind::vkFloat: return RoundToInt64(float_ * 10000.0, *this);
    case TValueKind::vkText: {
      auto v = ParseBcdText(text_);
      if (!v) RaiseNotA(text_, "BCD");
      return *v;
    }
    case TValueKind::vkDateTime:
    case TValueKind::vkBytes: break;
  }
  RaiseNotA(AsText(), "BCD");
}

bool TValue::AsBoolean() const {
  switch (kind_) {
    case TValueKind::vkNull: return false;
    case TValueKind::vkBoolean:
    case TValueKind::vkInteger:
    case TValueKind::vkBcd: return int_ != 0;
    case TValueKind::vkFloat: return float_ != 0;
    case TValueKind::vkText: {
      auto v = ParseBooleanText(text_);
      if (!v) RaiseNotA(text_, "boolean");
      return *v;
    }
    case TValueKind::vkDateTime:
    case TValueKind::vkBytes: break;
  }
  RaiseNotA(AsText(), "boolean");
}

const std::string& TValue::AsBytes() const noexcept {
  static const std::string kEmpty;
  // Other kinds get a reference to a static empty string, not a converted value, so the result
  // stays valid after the call.
  return (kind_ == TValueKind::vkText || kind_ == TValueKind::vkBytes) ? text_ : kEmpty;
}

std::string TValue::AsText() const {
  char buf[64];
  switch (kind_) {
    case TValueKind::vkNull: return {};
    case TValueKind::vkInteger: return std::to_string(int_);
    case TValueKind::vkBoolean: return int_ ? "True" : "False";
    case TValueKind::vkFloat: {
      // to_chars without a format gives the shortest text that reads back as the same double.
      auto r = std::to_chars(buf, buf + sizeof buf, float_);
      return std::string(buf, r.ptr);
    }
    case TValueKind::vkBcd: {
      // The magnitude is taken in unsigned arithmetic so that the most negative int_ does not
      // overflow. For example, -12500 gives "-1", then ".2500" trimmed to ".25", so "-1.25"; 30000
      // gives just "3".
      const std::uint64_t mag = int_ < 0 ? 0 - std::uint64_t(int_) : std::uint64_t(int_);
      std::string s;
      if (int_ < 0) s += '-';
      s += std::to_string(mag / 10000);
      std::uint64_t frac = mag % 10000;
      if (frac != 0) {
        std::snprintf(buf, sizeof buf, ".%04u", unsigned(frac));
        s += buf;
        while (s.back() == '0') s.pop_back();
      }
      return s;
    }
    case TValueKind::vkDateTime: {
      std::string s;
      if (days_ != 0) {
        std::int32_t y, m, d;
        DecodeDayNumber(days_, y, m, d);
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", int(y), int(m), int(d));
        s = buf;
      }
      // Day 0 shows only the time, even when that is zero ("00:00:00.000"); a non-zero day with
      // zero msecs shows only the date. Msecs 3723004 gives 01:02:03.004.
      if (msecs_ != 0 || days_ == 0) {
        const int ms = msecs_;
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                      ms % 1000);
        if (!s.empty()) s += ' ';
        s += buf;
      }
      return s;
    }
    case TValueKind::vkText:
    case TValueKind::vkBytes: return text_;
  }
  return {};
}

}  // namespace gavrix
