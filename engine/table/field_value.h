// Reading and writing field values by field number in a plain record image.
//
// Each value kind belongs to a set of engine types:
//   std::string            type 1 (VARCHAR, CHAR, WIDECHAR bytes, GUID text)
//   std::int64_t           DATE (day number), SMALLINT, INTEGER, AUTOINC,
//                          TIME (ms), WORD, LARGEINT, RecordID
//   bool                   BOOLEAN
//   double                 FLOAT, MONEY, TIMESTAMP
//   TBcdValue              DECIMAL
//   std::vector<uint8_t>   BYTES, VARBYTES, RecordHash
//   TBlobReference         BLOB, MEMO, GRAPHIC
//   std::monostate         NULL
//
// Writing rules: a VARCHAR value loses its trailing blanks, a CHAR value
// keeps them; an empty string is stored as NULL; strings and bytes longer
// than the field are cut to it, shorter bytes are zero-padded. Writing NULL
// zeroes the value bytes, except that a BLOB field keeps its reference (the
// BLOB layer still needs it to free the chain).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/table/data_file.h"

namespace gavrix {

struct TBcdValue {
  std::int64_t Fixed4 = 0;  // value x 10000
  bool operator==(const TBcdValue&) const = default;
};

// BLOB reference in a record: first block of the chain and the BLOB stamp.
struct TBlobReference {
  std::int32_t FirstBlock = 0;
  std::int32_t Stamp = 0;
  bool operator==(const TBlobReference&) const = default;
};

using TFieldValue = std::variant<std::monostate, bool, std::int64_t, double, std::string, std::vector<std::uint8_t>,
                                 TBcdValue, TBlobReference>;

// Raises 9985 for an unknown field number, 8962 for a record image shorter
// than the record size or undecodable BCD bytes.
TFieldValue ReadFieldValue(const TRecordLayout& layout, std::span<const std::uint8_t> record, int number);
// Raises 9985 for an unknown field number, 10000 for a value of the wrong
// kind or out of the type's range (a system field cannot be NULL).
void WriteFieldValue(const TRecordLayout& layout, std::span<std::uint8_t> record, int number,
                     const TFieldValue& value);
// The reference bytes of a BLOB field, also when it is NULL.
TBlobReference BlobReferenceOf(const TRecordLayout& layout, std::span<const std::uint8_t> record, int number);

inline TFieldValue ReadFieldValue(const TDataFile& file, std::span<const std::uint8_t> record, int number) {
  return ReadFieldValue(file.Layout(), record, number);
}
inline void WriteFieldValue(const TDataFile& file, std::span<std::uint8_t> record, int number,
                            const TFieldValue& value) {
  WriteFieldValue(file.Layout(), record, number, value);
}
inline TBlobReference BlobReferenceOf(const TDataFile& file, std::span<const std::uint8_t> record, int number) {
  return BlobReferenceOf(file.Layout(), record, number);
}

}  // namespace gavrix
