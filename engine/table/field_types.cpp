/*
 * Computes the per-type facts of the engine's field types (value byte sizes, type text, the BLOB
 * test) and converts values to and from their stored bytes: 4-place fixed-point numbers to and
 * from 32-digit BCD, and VARBYTES values to and from a length-prefixed field. The BCD pair works
 * on an unsigned 128-bit magnitude with the sign kept apart, and both round half to even when
 * places are dropped. EngineTypeName takes its string lengths from PhysicalSize.
 */
#include "engine/table/field_types.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace gavrix {

std::int32_t PhysicalSize(std::uint8_t type, std::uint8_t subtype, std::uint16_t declared_size) noexcept {
  switch (type) {
    case ftEngineString:
      // Each string kind adds one terminator byte, and the wide kind doubles the declared size
      // first: declared 10 gives 11 as VARCHAR and 21 as WIDECHAR.
      return subtype == fstWideChar ? 2 * std::int32_t(declared_size) + 1 : std::int32_t(declared_size) + 1;
    case ftEngineDate:
    case ftEngineInteger:
    case ftEngineTime:
      return 4;
    case ftEngineBlob:
    case ftEngineFloat:
    case ftEngineTimestamp:
    case ftEngineLargeint:
      return 8;
    case ftEngineBoolean:
    case ftEngineSmallint:
    case ftEngineWord:
      return 2;
    case ftEngineBcd:
      return kBcdPhysicalSize;
    case ftEngineBytes:
    case ftEngineVarBytes:
      return declared_size;
    default:
      return 0;
  }
}

bool IsBlobType(std::uint8_t type) noexcept { return type == ftEngineBlob; }

std::string EngineTypeName(std::uint8_t type, std::uint8_t subtype, std::uint16_t declared_size,
                           std::uint8_t scale) {
  // n is computed for every type but used only by the string names. Taking the terminator back off
  // gives VARCHAR(20) for declared 20 and WIDECHAR(20) for declared 10.
  const std::string n = std::to_string(PhysicalSize(type, subtype, declared_size) - 1);
  switch (type) {
    case ftEngineString:
      switch (subtype) {
        case fstFixedChar: return "CHAR(" + n + ")";
        case fstWideChar: return "WIDECHAR(" + n + ")";
        case fstGuid: return "GUID";
        default: return "VARCHAR(" + n + ")";
      }
    case ftEngineDate: return "DATE";
    case ftEngineBlob: return subtype == fstMemo ? "MEMO" : subtype == fstGraphic ? "GRAPHIC" : "BLOB";
    case ftEngineBoolean: return "BOOLEAN";
    case ftEngineSmallint: return "SMALLINT";
    case ftEngineInteger: return subtype == fstAutoInc ? "AUTOINC" : "INTEGER";
    case ftEngineFloat: return subtype == fstMoney ? "MONEY" : "FLOAT";
    // The precision printed is always 0, whatever the scale.
    case ftEngineBcd: return "DECIMAL(0," + std::to_string(scale) + ")";
    case ftEngineBytes: return "BYTES(" + std::to_string(declared_size) + ")";
    case ftEngineTime: return "TIME";
    case ftEngineTimestamp: return "TIMESTAMP";
    case ftEngineWord: return "WORD";
    case ftEngineVarBytes: return "VARBYTES(" + std::to_string(declared_size) + ")";
    case ftEngineLargeint: return "LARGEINT";
    default: return {};
  }
}

std::optional<TBcdBytes> EncodeBcd(std::int64_t fixed4, std::uint8_t scale) {
  if (scale > kBcdPrecision) return std::nullopt;
  TBcdBytes out{};
  out[0] = kBcdPrecision;
  out[1] = std::uint8_t(scale | (fixed4 < 0 ? 0x80 : 0));
  // Unsigned 128-bit magnitude: exact for the most negative value and for
  // every scale up to 32 digits.
  using u128 = unsigned __int128;
  // Negating fixed4 + 1 and then adding 1 keeps the most negative int64 from overflowing: -5 gives
  // 4 + 1 = 5.
  u128 magnitude = fixed4 < 0 ? u128(-(fixed4 + 1)) + 1 : u128(fixed4);
  if (scale < 4) {
    u128 divisor = 1;
    for (int i = scale; i < 4; ++i) divisor *= 10;
    u128 q = magnitude / divisor, r = magnitude % divisor;
    // For fixed4 = 12345 (1.2345) at scale 2: divisor 100, q 123, r 45, so the result is 123
    // (1.23). For 12350, r 50 is a tie and odd q rounds up to 124.
    if (2 * r > divisor || (2 * r == divisor && (q & 1))) ++q;
    magnitude = q;
  } else {
    u128 limit = 1;
    for (int i = 0; i < 31; ++i) limit *= 10;  // 10^31: one more digit still fits 32
    // Each place beyond 4 multiplies by 10, but only while the magnitude is below 10^31, so the
    // result keeps within 32 digits.
    for (int i = 4; i < scale; ++i) {
      if (magnitude >= limit) return std::nullopt;
      magnitude *= 10;
    }
  }
  // 32 digits, right-aligned: digit i (0 = leftmost) goes to byte 2 + i / 2.
  for (int i = 31; i >= 0; --i) {
    auto digit = std::uint8_t(magnitude % 10);
    magnitude /= 10;
    std::uint8_t& byte = out[std::size_t(2 + i / 2)];
    byte = std::uint8_t((i % 2) ? (byte & 0xF0) | digit : (byte & 0x0F) | (digit << 4));
  }
  return out;
}

bool DecodeBcd(const std::uint8_t* bytes, std::int64_t& fixed4) {
  fixed4 = 0;
  const std::uint8_t precision = bytes[0];
  // fixed4 is already 0 here, so the value reads as zero.
  if (precision == 0) return true;
  if (precision > kBcdPrecision) return false;
  // Bit 6 of the places byte is ignored.
  const std::uint8_t places = bytes[1] & 0x3F;
  const bool negative = (bytes[1] & 0x80) != 0;
  if (places > precision) return false;
  // The last `precision` digits of the 32-digit field are significant.
  unsigned __int128 magnitude = 0;
  // All 32 nibbles are read whatever the precision. Any nibble above 9 rejects the bytes.
  for (int i = 0; i < 32; ++i) {
    std::uint8_t byte = bytes[2 + i / 2];
    std::uint8_t digit = (i % 2) ? (byte & 0x0F) : (byte >> 4);
    if (digit > 9) return false;
    magnitude = magnitude * 10 + digit;
  }
  // Back to 4 places: more places are rounded, ties to even.
  if (places > 4) {
    unsigned __int128 divisor = 1;
    for (int i = 4; i < places; ++i) divisor *= 10;
    unsigned __int128 q = magnitude / divisor, r = magnitude % divisor;
    if (2 * r > divisor || (2 * r == divisor && (q & 1))) ++q;
    magnitude = q;
  } else {
    for (int i = places; i < 4; ++i) {
      magnitude *= 10;
      // This check only stops the scale-up early; the sign-aware limit below decides the final
      // fit.
      if (magnitude > ((unsigned __int128)1 << 64)) return false;
    }
  }
  // A negative value may reach 2^63, which is exactly the most negative int64.
  const unsigned __int128 limit = negative ? ((unsigned __int128)1 << 63) : ((unsigned __int128)1 << 63) - 1;
  if (magnitude > limit) return false;
  if (magnitude == 0) return true;
  // Subtracting 1 before the negation keeps 2^63 from overflowing on its way to INT64_MIN.
  fixed4 = negative ? -std::int64_t(magnitude - 1) - 1 : std::int64_t(magnitude);
  return true;
}

std::vector<std::uint8_t> PackVarBytes(std::span<const std::uint8_t> value, std::size_t declared_size) {
  std::vector<std::uint8_t> out(declared_size, 0);
  // A field under 2 bytes has no room for the length prefix, so it stays all zeros.
  if (declared_size < 2) return out;
  // Declared 10 with a 12-byte value stores length 8 and the first 8 bytes.
  const std::size_t n = std::min(value.size(), declared_size - 2);
  out[0] = std::uint8_t(n & 0xFF);
  out[1] = std::uint8_t(n >> 8);
  std::copy_n(value.begin(), n, out.begin() + 2);
  return out;
}

std::vector<std::uint8_t> UnpackVarBytes(std::span<const std::uint8_t> stored) {
  if (stored.size() < 2) return {};
  const std::size_t n = std::size_t(stored[0]) | std::size_t(stored[1]) << 8;
  // A stored length larger than the field is returned as the whole field, length bytes included.
  if (n > stored.size() - 2) return {stored.begin(), stored.end()};
  return {stored.begin() + 2, stored.begin() + 2 + std::ptrdiff_t(n)};
}

}  // namespace gavrix
