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

namespace {

using TUint128 = unsigned __int128;

// The 32 digits at face value, as an integer (places not applied): a
// nibble above 9 adds its own value at its position, so 33 digits at most.
TUint128 BcdMagnitude(std::span<const std::uint8_t, kBcdWidth> bytes) noexcept {
  TUint128 m = 0;
  for (std::uint8_t n : Nibbles(bytes)) m = m * 10 + n;
  return m;
}

std::size_t BcdPlaces(std::span<const std::uint8_t, kBcdWidth> bytes) noexcept {
  return std::min<std::size_t>(bytes[0] & 0x3F, kBcdDigits);
}

}  // namespace

std::optional<std::int64_t> BcdToFixed4(std::span<const std::uint8_t, kBcdWidth> bytes) noexcept {
  const bool negative = (bytes[0] & 0x80) == 0;
  const std::size_t places = BcdPlaces(bytes);
  TUint128 m = BcdMagnitude(bytes);
  if (places <= 4) {
    for (std::size_t i = places; i < 4; ++i) m *= 10;  // < 10^37: no overflow
  } else {
    TUint128 divisor = 1;
    for (std::size_t i = 4; i < places; ++i) divisor *= 10;
    const TUint128 rest = m % divisor;
    m /= divisor;
    if (2 * rest >= divisor) ++m;  // half away from zero: m is the magnitude
  }
  const TUint128 limit = (TUint128{1} << 63) - (negative ? 0 : 1);
  if (m > limit) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(m)) : static_cast<std::int64_t>(m);
}

std::string BcdText(std::span<const std::uint8_t, kBcdWidth> bytes) {
  const std::size_t places = BcdPlaces(bytes);
  std::string digits;
  for (TUint128 m = BcdMagnitude(bytes); m != 0; m /= 10) digits.insert(digits.begin(), char('0' + int(m % 10)));
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  if (places > 0) digits.insert(digits.size() - places, 1, '.');
  return ((bytes[0] & 0x80) == 0 ? "-" : "") + digits;
}

bool DecodeValue(TParadoxType type, std::span<const std::uint8_t> b, TSourceValue& out) {
  if (type == TParadoxType::Bcd) {
    const auto bcd = b.first<kBcdWidth>();
    out.SetNull();
    if (IsBlankBcd(bcd)) return true;
    const std::optional<std::int64_t> fixed = BcdToFixed4(bcd);
    if (fixed) out.SetBcd(*fixed);
    return fixed.has_value();
  }
  if (AllZero(b)) {
    out.SetNull();
    return true;
  }
  const std::uint8_t* p = b.data();
  switch (type) {
    case TParadoxType::Alpha: {
      const auto* end = std::find(p, p + b.size(), std::uint8_t{0});
      out.SetText(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
      return true;
    }
    case TParadoxType::Short: out.SetInteger(Int16Of(p)); return true;
    case TParadoxType::Long:
    case TParadoxType::AutoInc: out.SetInteger(Int32Of(p)); return true;
    case TParadoxType::Currency:
    case TParadoxType::Number: out.SetFloat(DoubleOf(p)); return true;
    case TParadoxType::Date: out.SetDateTime({Int32Of(p), 0}); return true;
    case TParadoxType::Time: out.SetDateTime({0, Int32Of(p)}); return true;
    case TParadoxType::Timestamp: out.SetDateTime(StampOf(DoubleOf(p))); return true;
    case TParadoxType::Logical: out.SetBoolean((p[0] & 0x7F) != 0); return true;
    case TParadoxType::Bytes:
      out.SetBytes(std::string_view(reinterpret_cast<const char*>(p), b.size()));
      return true;
    default: out.SetNull(); return true;  // BLOBs are not decoded here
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
