// Field values of Paradox records: the stored encodings turned into the
// source layer's values (TSourceValue) and native formats (bde_api.h).
//
// Stored encodings (all big-endian; an all-zero field is blank = NULL):
//   A          text in the table's code page, zero-padded
//   S          int16 with the sign bit inverted
//   I, +       int32 with the sign bit inverted
//   D          int32 day number (0001-01-01 = 1), sign bit inverted
//   T          int32 milliseconds since midnight, sign bit inverted
//   N, $, @    IEEE double: a value >= 0 has its sign bit set, a negative
//              value has all bits inverted; @ holds milliseconds since the
//              start of day 0 (86'400'000 ms per day, day 1 = 0001-01-01)
//   L          0x80 false, 0x81 true
//   #          17 bytes: byte 0 bit 7 set for values >= 0, bits 0-5 the
//              decimals (bit 6 set in every written value); then 32 digit
//              nibbles, most significant first, the last `decimals` of them
//              after the decimal point; a negative value has every nibble
//              inverted (15 - digit). Blank when bit 7 is clear and every
//              digit is 0.
//   Y          raw bytes
// BLOB fields (M, F, B, O, G) are read by TParadoxBlobFile.
//
// BCD values go to the engine's form exactly: a 64-bit fixed-point number
// with 4 decimals (value x 10000), made from the digits without a double.
// More decimals are rounded half away from zero at the 4th; a value whose
// integer part does not fit (more than 15 digits, or 922337203685477.5807
// and up) cannot be held and is not decoded.
//
// BCD digits above 9: the BDE writes them in the low digits of scale-32
// fields (bcd.db holds 0.12299999999999999980b00e00000bf4a). They are taken
// at their face value (a nibble n at position k adds n * 10^k, carries go
// into the higher digits) before the value is rounded to 4 decimals, which
// gives 0.1230 there - what the BDE showed for that value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "bde/bde_api.h"
#include "bde/paradox/paradox_format.h"
#include "bde/source_value.h"
#include "components/field_types.h"

namespace gavrix::bde::paradox {

// The dataset type the BDE reported for a Paradox field type.
TFieldType FieldTypeOf(TParadoxType type) noexcept;

// Decodes a non-BLOB field into out; blank fields become NULL. False (and
// NULL) for a value the source layer cannot hold: a BCD out of range.
bool DecodeValue(TParadoxType type, std::span<const std::uint8_t> bytes, TSourceValue& out);

// The field's value in the native format of its dataset type (bde_api.h),
// written to out (zero-filled first). False for a blank value or a type
// without a native format (BLOBs).
bool EncodeNative(TParadoxType type, std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out);

// The value of a stored BCD x 10000, rounded half away from zero; nullopt
// when it lies outside the signed 64-bit range.
std::optional<std::int64_t> BcdToFixed4(std::span<const std::uint8_t, kBcdWidth> bytes) noexcept;
// The exact decimal of a stored BCD with all its places ("-12.3400"), for
// messages about a value that could not be taken.
std::string BcdText(std::span<const std::uint8_t, kBcdWidth> bytes);
bool IsBlankBcd(std::span<const std::uint8_t, kBcdWidth> bytes) noexcept;

}  // namespace gavrix::bde::paradox
