// The engine's field type set: type codes, subtypes, names, physical sizes
// and the byte encodings of values inside a record.
//
// | Type | Sub | Name              | Declared size | Physical | Encoding (little-endian)              |
// |------|-----|-------------------|---------------|----------|---------------------------------------|
// | 1    | 0   | VARCHAR(n)        | n = 1..512    | n + 1    | ANSI, 0-terminated, rest 0            |
// | 1    | 31  | CHAR(n)           | n = 1..512    | n + 1    | as VARCHAR, trailing blanks kept      |
// | 1    | 32  | WIDECHAR(2n)      | n = 1..256    | 2n + 1   | as VARCHAR                            |
// | 1    | 50  | GUID              | 38            | 39       | {XXXXXXXX-XXXX-...} text, 0-terminated|
// | 2    | 0   | DATE              | 0             | 4        | int32 day, 0001-01-01 = day 1         |
// | 3    | 0   | BLOB              | 0             | 8        | int32 first block, int32 BLOB stamp   |
// | 3    | 22  | MEMO              | 0             | 8        | as BLOB                               |
// | 3    | 26  | GRAPHIC           | 0             | 8        | as BLOB                               |
// | 4    | 0   | BOOLEAN           | 0             | 2        | uint16 0/1                            |
// | 5    | 0   | SMALLINT          | 0             | 2        | int16                                 |
// | 6    | 0   | INTEGER           | 0             | 4        | int32                                 |
// | 6    | 29  | AUTOINC           | 0             | 4        | int32                                 |
// | 7    | 0   | FLOAT             | 0             | 8        | IEEE double                           |
// | 7    | 21  | MONEY             | 0             | 8        | IEEE double                           |
// | 8    | 0   | DECIMAL(0,s)      | 0 (scale s)   | 34       | BCD, see EncodeBcd                    |
// | 9    | 0   | BYTES(n)          | n = 1..512    | n        | raw                                   |
// | 10   | 0   | TIME              | 0             | 4        | int32 ms since midnight               |
// | 11   | 0   | TIMESTAMP         | 0             | 8        | double: day * 86400000 + ms           |
// | 12   | 0   | WORD              | 0             | 2        | uint16                                |
// | 15   | 0   | VARBYTES(n)       | n = 1..512    | n        | raw, as supplied                      |
// | 18   | 0   | LARGEINT          | 0             | 8        | int64                                 |
//
// Code 0 is invalid in a data file; any other code outside the table
// carries no value bytes (the field is only its null byte).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gavrix {

inline constexpr std::uint8_t ftEngineString = 1;
inline constexpr std::uint8_t ftEngineDate = 2;
inline constexpr std::uint8_t ftEngineBlob = 3;
inline constexpr std::uint8_t ftEngineBoolean = 4;
inline constexpr std::uint8_t ftEngineSmallint = 5;
inline constexpr std::uint8_t ftEngineInteger = 6;
inline constexpr std::uint8_t ftEngineFloat = 7;
inline constexpr std::uint8_t ftEngineBcd = 8;
inline constexpr std::uint8_t ftEngineBytes = 9;
inline constexpr std::uint8_t ftEngineTime = 10;
inline constexpr std::uint8_t ftEngineTimestamp = 11;
inline constexpr std::uint8_t ftEngineWord = 12;
inline constexpr std::uint8_t ftEngineVarBytes = 15;
inline constexpr std::uint8_t ftEngineLargeint = 18;

// Codes outside the type set: the engine stores no value bytes for them, but
// descriptors written by other programs may carry them, and the dataset
// layer names them when it reads such a descriptor back.
inline constexpr std::uint8_t ftEngineLongWord = 13;   // unsigned 32-bit, read as an integer
inline constexpr std::uint8_t ftEngineCursor = 17;
inline constexpr std::uint8_t ftEngineLargeWord = 19;  // unsigned 64-bit, read as a large integer
inline constexpr std::uint8_t ftEngineAdt = 20;
inline constexpr std::uint8_t ftEngineArray = 21;
inline constexpr std::uint8_t ftEngineReference = 22;
inline constexpr std::uint8_t ftEngineDataSet = 23;

inline constexpr std::uint8_t fstNone = 0;
inline constexpr std::uint8_t fstFixedChar = 31;
inline constexpr std::uint8_t fstWideChar = 32;
inline constexpr std::uint8_t fstGuid = 50;
inline constexpr std::uint8_t fstMemo = 22;
inline constexpr std::uint8_t fstGraphic = 26;
inline constexpr std::uint8_t fstAutoInc = 29;
inline constexpr std::uint8_t fstMoney = 21;
// BLOB subtypes that other writers use for text; the engine keeps them as
// plain BLOBs, the dataset layer reads them as memo fields.
inline constexpr std::uint8_t fstFmtMemo = 24;
inline constexpr std::uint8_t fstLongMemo = 33;
inline constexpr std::uint8_t fstRecordHash = 100;  // the RecordHash system field (type 9)

inline constexpr std::uint16_t kMaxStringSize = 512;
inline constexpr std::uint16_t kMaxWideCharSize = 256;
inline constexpr std::uint16_t kGuidSize = 38;
inline constexpr std::uint16_t kBcdPhysicalSize = 34;
inline constexpr std::uint8_t kBcdPrecision = 32;

// Value bytes of a field (without its null byte); may exceed what a record
// can hold when the declared size is out of range.
std::int32_t PhysicalSize(std::uint8_t type, std::uint8_t subtype, std::uint16_t declared_size) noexcept;
// The engine's type text ("VARCHAR(20)", "DECIMAL(0,2)"), empty for codes
// outside the type set.
std::string EngineTypeName(std::uint8_t type, std::uint8_t subtype, std::uint16_t declared_size,
                           std::uint8_t scale);
bool IsBlobType(std::uint8_t type) noexcept;

// The engine stores a VARBYTES value as the bytes it is given. The field
// layer keeps the value's length inside those bytes, so that a short value
// reads back at its own length:
//   offset 0  2  uint16  length L (little-endian), at most declared - 2
//   offset 2  L  the value's bytes, the rest zero
// A longer value is cut to declared - 2 bytes. A stored length beyond the
// field (a damaged record) reads as the whole field.
std::vector<std::uint8_t> PackVarBytes(std::span<const std::uint8_t> value, std::size_t declared_size);
std::vector<std::uint8_t> UnpackVarBytes(std::span<const std::uint8_t> stored);

// BCD: values travel as signed 64-bit fixed-point numbers with 4 decimal
// places (value x 10000).
//   byte 0      precision, 32
//   byte 1      decimal places s in the low 6 bits, bit 7 set when negative
//   bytes 2..17 32 decimal digits of the absolute value scaled to s places,
//               right-aligned, two per byte, earlier digit in the high nibble
//   bytes 18..33 zero
// Scaling to s < 4 places divides by 10^(4 - s) rounding to nearest, ties to
// even; s > 4 multiplies by 10^(s - 4) (exact: 32 digits hold it).
using TBcdBytes = std::array<std::uint8_t, kBcdPhysicalSize>;
// Empty when the scale is above 32 or the scaled value needs more than 32
// digits.
std::optional<TBcdBytes> EncodeBcd(std::int64_t fixed4, std::uint8_t scale);
// A precision byte of 0 reads as 0. False when the bytes hold no valid BCD
// or a value that does not fit the 4-place 64-bit form.
bool DecodeBcd(const std::uint8_t* bytes, std::int64_t& fixed4);

// Identifiers (record IDs, auto-increment values, BLOB stamps) are 32-bit
// and wrap from 2147483647 to 1.
inline constexpr std::int32_t NextIdentifier(std::int32_t last) noexcept {
  return last >= 2147483647 ? 1 : last + 1;
}

}  // namespace gavrix
