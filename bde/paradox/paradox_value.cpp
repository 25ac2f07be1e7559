#include "bde/paradox/paradox_value.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace gavrix::bde::paradox {

TFieldType FieldTypeOf(TParadoxType type) noexcept {
  switch (type) {
    case TParadoxType::Alpha: return ftString;
    case TParadoxType::Date: return ftDate;
    case TParadoxType::Short: return ftSmallint;
    case TParadoxType::Long: return ftInteger;
    case TParadoxType::Currency: return ftCurrency;
    case TParadoxType::Number: return ftFloat;
    case TParadoxType::Logical: return ftBoolean;
    case TParadoxType::Memo: return ftMemo;
    case TParadoxType::Binary: return ftBlob;
    case TParadoxType::FormattedMemo: return ftFmtMemo;
    case TParadoxType::Ole: return ftParadoxOle;
    case TParadoxType::Graphic: return ftGraphic;
    case TParadoxType::Time: return ftTime;
    case TParadoxType::Timestamp: return ftDateTime;
    case TParadoxType::AutoInc: return ftAutoInc;
    case TParadoxType::Bcd: return ftBCD;
    case TParadoxType::Bytes: return ftBytes;
  }
  return ftUnknown;
}

namespace {

std::int32_t Int32Of(const std::uint8_t* p) noexcept { return static_cast<std::int32_t>(Be32(p) ^ 0x80000000u); }
std::int16_t Int16Of(const std::uint8_t* p) noexcept { return static_cast<std::int16_t>(Be16(p) ^ 0x8000u); }

double DoubleOf(const std::uint8_t* p) noexcept {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | p[i];
  bits = (bits & 0x8000000000000000ull) ? (bits & 0x7FFFFFFFFFFFFFFFull) : ~bits;
  return std::bit_cast<double>(bits);
}

// Days and milliseconds of a timestamp in milliseconds since day 0.
TTimeStamp StampOf(double ms) noexcept {
  if (!std::isfinite(ms)) return {};
  const double days = std::floor(ms / kMsecsPerDay);
  if (days < INT32_MIN || days > INT32_MAX) return {};
  const double rest = std::round(ms - days * kMsecsPerDay);
  TTimeStamp t{static_cast<std::int32_t>(days), static_cast<std::int32_t>(rest)};
  if (t.Msecs >= kMsecsPerDay) {  // rounding reached the next day
    ++t.Days;
    t.Msecs -= kMsecsPerDay;
  }
  return t;
}

template <typename T>
void Put(std::span<std::uint8_t> out, T value) noexcept {
  std::memcpy(out.data(), &value, sizeof value);
}

// The 32 digit nibbles of a BCD, sign removed (negative values inverted).
std::array<std::uint8_t, kBcdDigits> Nibbles(std::span<const std::uint8_t, kBcdWidth> b) noexcept {
  const bool negative = (b[0] & 0x80) == 0;
  std::array<std::uint8_t, kBcdDigits> d{};
  for (std::size_t i = 0; i < kBcdDigits; ++i) {
    std::uint8_t n = (i % 2 == 0) ? (b[1 + i / 2] >> 4) : (b[1 + i / 2] & 0x0F);
    d[i] = negative ? static_cast<std::uint8_t>(15 - n) : n;
  }
  return d;
}

}  // namespace

bool IsBlankBcd(std::span<const std::uint8_t, kBcdWidth> bytes) noexcept {
  return (bytes[0] & 0x80) == 0 && AllZero(bytes.subspan(1));
}

double BcdToDouble(std::span<const std::uint8_t, kBcdWidth> bytes) noexcept {
  const bool negative = (bytes[0] & 0x80) == 0;
  const std::size_t places = std::min<std::size_t>(bytes[0] & 0x3F, kBcdDigits);
  auto nibbles = Nibbles(bytes);
  // Face value of digits above 9: carry into the next higher digit. One more
  // leading digit takes the last carry.
  std::array<std::uint8_t, kBcdDigits + 1> digits{};
  unsigned carry = 0;
  for (std::size_t i = kBcdDigits; i-- > 0;) {
    const unsigned v = nibbles[i] + carry;
    digits[i + 1] = static_cast<std::uint8_t>(v % 10);
    carry = v / 10;
  }
  digits[0] = static_cast<std::uint8_t>(carry);
  char text[kBcdDigits + 4];
  std::size_t n = 0;
  if (negative) text[n++] = '-';
  const std::size_t point = kBcdDigits + 1 - places;  // digits before the point
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i == point) text[n++] = '.';
    text[n++] = static_cast<char>('0' + digits[i]);
  }
  text[n] = '\0';
  return std::strtod(text, nullptr);
}

void DecodeValue(TParadoxType type, std::span<const std::uint8_t> b, TSourceValue& out) {
  if (type == TParadoxType::Bcd) {
    const auto bcd = b.first<kBcdWidth>();
    if (IsBlankBcd(bcd)) out.SetNull();
    else out.SetFloat(BcdToDouble(bcd));
    return;
  }
  if (AllZero(b)) {
    out.SetNull();
    return;
  }
  const std::uint8_t* p = b.data();
  switch (type) {
    case TParadoxType::Alpha: {
      const auto* end = std::find(p, p + b.size(), std::uint8_t{0});
      out.SetText(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
      return;
    }
    case TParadoxType::Short: out.SetInteger(Int16Of(p)); return;
    case TParadoxType::Long:
    case TParadoxType::AutoInc: out.SetInteger(Int32Of(p)); return;
    case TParadoxType::Currency:
    case TParadoxType::Number: out.SetFloat(DoubleOf(p)); return;
    case TParadoxType::Date: out.SetDateTime({Int32Of(p), 0}); return;
    case TParadoxType::Time: out.SetDateTime({0, Int32Of(p)}); return;
    case TParadoxType::Timestamp: out.SetDateTime(StampOf(DoubleOf(p))); return;
    case TParadoxType::Logical: out.SetBoolean((p[0] & 0x7F) != 0); return;
    case TParadoxType::Bytes:
      out.SetBytes(std::string_view(reinterpret_cast<const char*>(p), b.size()));
      return;
    default: out.SetNull(); return;  // BLOBs are not decoded here
  }
}

bool EncodeNative(TParadoxType type, std::span<const std::uint8_t> b, std::span<std::uint8_t> out) {
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  TSourceValue v;
  if (type == TParadoxType::Bcd) {
    const auto bcd = b.first<kBcdWidth>();
    if (IsBlankBcd(bcd)) return false;
    FMTBcd native;
    native.iPrecision = kBcdDigits;
    native.iSignSpecialPlaces = static_cast<std::uint8_t>(((bcd[0] & 0x80) ? 0 : 0x80) | (bcd[0] & 0x3F));
    const auto nibbles = Nibbles(bcd);
    for (std::size_t i = 0; i < kBcdDigits; i += 2)
      native.iFraction[i / 2] = static_cast<std::uint8_t>((nibbles[i] << 4) | nibbles[i + 1]);
    if (out.size() < sizeof native) return false;
    std::memcpy(out.data(), &native, sizeof native);
    return true;
  }
  if (IsBlobType(type) || out.size() < 8) return false;
  DecodeValue(type, b, v);
  if (v.IsNull()) return false;
  switch (type) {
    case TParadoxType::Alpha: {
      const std::size_t n = std::min(v.AsBytes().size(), out.size() - 1);
      std::memcpy(out.data(), v.AsBytes().data(), n);
      return true;
    }
    case TParadoxType::Short: Put(out, static_cast<std::int16_t>(v.AsInteger())); return true;
    case TParadoxType::Long:
    case TParadoxType::AutoInc: Put(out, static_cast<std::int32_t>(v.AsInteger())); return true;
    case TParadoxType::Currency:
    case TParadoxType::Number: Put(out, v.AsFloat()); return true;
    case TParadoxType::Logical: Put(out, static_cast<std::int32_t>(v.AsBoolean() ? 1 : 0)); return true;
    case TParadoxType::Date: Put(out, static_cast<DBIDATE>(v.AsDateTime().Days)); return true;
    case TParadoxType::Time: Put(out, static_cast<TIME>(v.AsDateTime().Msecs)); return true;
    case TParadoxType::Timestamp: {
      const TTimeStamp t = v.AsDateTime();
      Put(out, static_cast<TIMESTAMP>(static_cast<double>(t.Days) * kMsecsPerDay + t.Msecs));
      return true;
    }
    case TParadoxType::Bytes: {
      const std::size_t n = std::min(v.AsBytes().size(), out.size());
      std::memcpy(out.data(), v.AsBytes().data(), n);
      return true;
    }
    default: return false;
  }
}

}  // namespace gavrix::bde::paradox
