// TIndexKey: the fixed-length binary key of one index, built from a record,
// compared, and filled for partial-key searches.
//
// Key of an ordinary index (all integers big-endian):
//
//   per key field, in index order:
//     1 byte        presence: 0x00 NULL, 0x01 a value (RecordID, RecordHash: always 0x01)
//     key width     the encoded value; a NULL field encodes its all-zero stored bytes
//   non-unique index: 4 bytes RecordID, encoded like an INTEGER
//
//   type (code)                     width   encoding
//   string (1)                      size+1  characters up to the first zero byte, zero-padded;
//                                           upper-cased in the table locale for a NOCASE index
//   DATE (2), INTEGER (6), TIME (10)  4     two's complement, top bit inverted
//   SMALLINT (5)                    2       two's complement, top bit inverted
//   BOOLEAN (4), WORD (12)          2       unsigned
//   LARGEINT (18)                   8       two's complement, top bit inverted
//   FLOAT/MONEY (7), TIMESTAMP (11) 8       IEEE double: sign bit clear or -0.0: top bit set;
//                                           otherwise all bits inverted (NaN by its sign bit)
//   DECIMAL (8)                     8       ten-thousandths as a signed 64-bit count
//                                           (half to even, saturated), then as LARGEINT
//   BYTES (9), VARBYTES (15), other size    the stored bytes
//   BLOB/MEMO/GRAPHIC (3)           -       never part of an ordinary key
//
// Key of the full-text index "Sys Text" (68 bytes, not unique):
//   0 (1) 0x01, 1 (2) field number, 3 (61) word upper-cased in the table
//   locale, zero-padded, 64 (4) RecordID encoded like an INTEGER.
//
// Unsigned byte order of the encoded values is value order; a descending
// field negates the comparison of its bytes, and string fields of a table
// with a non-zero locale compare through the locale's collation.
//
// Key length rule: the key fields (each key width + 1) must take 1..4106
// bytes and at most (page size - 13) div 3, else GAVRIX_INVALIDKEY; the
// 4-byte record-identifier suffix of a non-unique key comes on top, so a
// whole key is at most 4110 bytes. At page size 4096 a key may hold 1361
// bytes of fields, unique or not: a page still takes two keys of either kind
// with their pointers, which is all a split needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/index_descriptor.h"

namespace gavrix {

namespace platform {
class TNlsLocale;
}

// Engine field type codes as far as keys care.
enum TKeyFieldType : std::uint8_t {
  kTypeString = 1,
  kTypeDate = 2,
  kTypeBlob = 3,
  kTypeBoolean = 4,
  kTypeSmallInt = 5,
  kTypeInteger = 6,
  kTypeFloat = 7,
  kTypeBcd = 8,
  kTypeBytes = 9,
  kTypeTime = 10,
  kTypeTimestamp = 11,
  kTypeWord = 12,
  kTypeVarBytes = 15,
  kTypeLargeInt = 18,
};

// The longest key fields part; a whole key adds kRecordIDSuffixLength when
// the index is not unique.
inline constexpr std::size_t kMaxKeyLength = 4106;
inline constexpr std::size_t kRecordIDSuffixLength = 4;
inline constexpr std::size_t kPageHeaderSize = 13;

// The key length rule for a whole key of `key_length` bytes (suffix
// included when not `unique`) in pages of `page_size` bytes.
constexpr bool KeyLengthFits(std::size_t key_length, bool unique, std::size_t page_size) noexcept {
  const std::size_t suffix = unique ? 0 : kRecordIDSuffixLength;
  if (key_length <= suffix || page_size < kPageHeaderSize) return false;
  const std::size_t fields = key_length - suffix;
  return fields <= kMaxKeyLength && fields <= (page_size - kPageHeaderSize) / 3;
}
inline constexpr std::size_t kRecordIDRecordOffset = 5;
inline constexpr std::size_t kRecordHashRecordOffset = 9;
// Full-text key layout.
inline constexpr std::size_t kTextWordOffset = 3;
inline constexpr std::size_t kTextWordLength = 61;
inline constexpr std::size_t kTextRecordIDOffset = 64;

// What a key needs to know of one field of the table.
struct TKeyFieldSource {
  std::string Name;
  std::uint8_t Type = 0;
  std::uint8_t SubType = 0;
  std::uint16_t PhysicalSize = 0;
  std::uint16_t NullOffset = 0;  // offset of the field's null byte in the record
};
// Field number (1-based) -> field, or nullopt when the table has no such field.
using TFieldResolver = std::function<std::optional<TKeyFieldSource>(std::int16_t field_number)>;

// Key-encoding helpers (big-endian, sign bit inverted where signed).
void EncodeInt32Key(std::int32_t v, std::uint8_t* out) noexcept;
void EncodeInt64Key(std::int64_t v, std::uint8_t* out) noexcept;
void EncodeDoubleKey(double v, std::uint8_t* out) noexcept;
// A stored 34-byte BCD value as ten-thousandths, half to even, saturated.
std::int64_t BcdToTenThousandths(std::span<const std::uint8_t> bcd) noexcept;

class TIndexKey {
 public:
  struct TField {
    std::int16_t FieldNumber = 0;
    std::uint8_t Type = 0;
    std::uint16_t Width = 0;       // key width, presence byte not included
    std::uint16_t KeyOffset = 0;   // of the presence byte
    std::int32_t NullOffset = -1;  // record offset of the null byte, -1 for the system fields
    std::uint32_t ValueOffset = 0; // record offset of the stored value
    bool Descending = false;
    bool IsString = false;
  };

  // The key of slot `slot` of a table: validates the key fields and the key
  // length rule (10023, 12292, 10026; a stored key length that disagrees with
  // the fields is 8961). `record_size` bounds the field offsets.
  static TIndexKey Create(const TIndexDescriptor& descriptor, std::size_t slot, const TFieldResolver& fields,
                          std::size_t record_size, std::uint32_t locale_id, std::uint32_t page_size,
                          std::string_view table_name);
  // The key length a descriptor's fields give (suffix included), 0 when a field
  // is unknown; no limits checked.
  static std::size_t ComputeKeyLength(const TIndexDescriptor& descriptor, std::size_t slot,
                                      const TFieldResolver& fields);

  std::size_t KeyLength() const noexcept { return key_length_; }
  bool Unique() const noexcept { return unique_; }
  // Whether CompareKeys is a plain byte comparison (no collation, nothing
  // descending).
  bool PlainBytes() const noexcept { return plain_bytes_; }
  bool IsTextIndex() const noexcept { return text_; }
  bool CaseInsensitive() const noexcept { return case_insensitive_; }
  std::uint32_t LocaleID() const noexcept { return locale_id_; }
  const std::vector<TField>& Fields() const noexcept { return fields_; }

  // Record buffer -> key (KeyLength() bytes at `key`).
  void BuildKey(std::span<const std::uint8_t> record, std::uint8_t* key) const;
  // The full-text key of a word of field `field_number` of the record with
  // `record_id` (the word is cut to 61 characters and upper-cased).
  void BuildTextKey(std::int16_t field_number, std::string_view word, std::int32_t record_id,
                    std::uint8_t* key) const;

  // -1, 0 or 1 over the first n bytes.
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) const;
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b) const { return CompareKeys(a, b, key_length_); }

  // Every byte from position p on set to the lowest (highest) value of its
  // field, so that the key becomes the lowest (highest) key with its first p
  // bytes. For the full-text index p counts word characters plus one.
  void FillKeyLow(std::uint8_t* key, std::size_t p) const;
  void FillKeyHigh(std::uint8_t* key, std::size_t p) const;
  void MinimumKey(std::uint8_t* key) const;
  void MaximumKey(std::uint8_t* key) const;
  // The byte count of a search on the first `field_count` key fields, plus a
  // prefix of `string_prefix` characters of the next (string) field.
  std::size_t PartialLength(std::size_t field_count, std::size_t string_prefix = 0) const;

 private:
  void Fill(std::uint8_t* key, std::size_t p, bool high) const;

  std::vector<TField> fields_;
  std::size_t key_length_ = 0;
  bool unique_ = true;
  bool text_ = false;
  bool case_insensitive_ = false;
  bool plain_bytes_ = true;  // CompareKeys is memcmp
  std::uint32_t locale_id_ = 0;
  const platform::TNlsLocale* locale_ = nullptr;
};

}  // namespace gavrix
