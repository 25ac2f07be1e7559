// TIndexDescriptor: the definition of one index, as stored in the 32 slots of
// the index file's descriptor block.
//
// Disk image (768 bytes, integers little-endian):
//
//   offset size field            meaning
//   0      61   IndexName        length byte + 60 characters; empty for the primary index
//   61     2    KeyLength        key length in bytes, record-identifier suffix included
//   63     63   reserved         0
//   126    1    Descending       1 when any key field is descending
//   127    1    CaseInsensitive  1 for a NOCASE index
//   128    1    Unique           1 for a unique index (always for slot 0, never for slot 31)
//   129    1    Compression      leaf compression: 0 none, 1 duplicate-byte, 2 trailing-byte, 3 full
//   130    1    FieldCount       number of key fields, 1..128 (0 allowed for slot 31)
//   131    128  DescFlags        byte i-1 is 1 when key field i is descending
//   259    256  FieldNumbers     128 x int16: field number of key field i (-1 RecordID,
//                                -2 RecordHash), unused entries 0, no gaps
//   515    1    NoKeyStatistics  1 when branch entries carry no key counts
//   516    1    reserved         0
//   517    1    reserved         0 on disk; in memory: marked for removal
//   518    250  reserved         0
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/record_prefix.h"

namespace gavrix {

enum class TKeyCompression : std::uint8_t { kcNone = 0, kcDuplicateByte = 1, kcTrailingByte = 2, kcFull = 3 };

inline constexpr std::size_t kIndexDescriptorSize = 768;
inline constexpr std::size_t kIndexSlotCount = 32;
inline constexpr std::size_t kMaxSecondaryIndexes = 30;
inline constexpr std::size_t kTextIndexSlot = 31;
inline constexpr std::size_t kMaxIndexFields = 128;
inline constexpr std::size_t kMaxIndexNameLength = 60;
inline constexpr std::string_view kTextIndexName = "Sys Text";
inline constexpr std::uint16_t kTextIndexKeyLength = 68;

namespace index_descriptor_layout {
inline constexpr std::size_t kIndexName = 0;
inline constexpr std::size_t kKeyLength = 61;
inline constexpr std::size_t kDescending = 126;
inline constexpr std::size_t kCaseInsensitive = 127;
inline constexpr std::size_t kUnique = 128;
inline constexpr std::size_t kCompression = 129;
inline constexpr std::size_t kFieldCount = 130;
inline constexpr std::size_t kDescFlags = 131;
inline constexpr std::size_t kFieldNumbers = 259;
inline constexpr std::size_t kNoKeyStatistics = 515;
inline constexpr std::size_t kMarkedForRemoval = 517;
static_assert(kDescFlags + kMaxIndexFields == kFieldNumbers);
static_assert(kFieldNumbers + 2 * kMaxIndexFields == kNoKeyStatistics);
}  // namespace index_descriptor_layout

struct TIndexDescriptor {
  std::string IndexName;
  std::uint16_t KeyLength = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Unique = false;
  TKeyCompression Compression = TKeyCompression::kcNone;
  std::uint8_t FieldCount = 0;
  std::array<bool, kMaxIndexFields> DescFlags{};
  std::array<std::int16_t, kMaxIndexFields> FieldNumbers{};
  bool NoKeyStatistics = false;
  bool MarkedForRemoval = false;  // memory only

  // The index of a table without a defined primary index: RecordID, unique,
  // key length 5.
  static TIndexDescriptor DefaultPrimary();
  // The full-text index "Sys Text" over the given string or MEMO fields.
  static TIndexDescriptor TextIndex(std::span<const std::int16_t> fields);
  bool IsDefaultPrimary() const noexcept;

  // Reads a disk image. Flag bytes other than 0 count as set; a compression
  // byte above 3 and a field count above 128 are kept as read, for the
  // header validation to reject.
  void Load(std::span<const std::uint8_t, kIndexDescriptorSize> image);
  void Store(std::span<std::uint8_t, kIndexDescriptorSize> image) const;
  std::size_t KeyFieldCount() const noexcept { return FieldCount < kMaxIndexFields ? FieldCount : kMaxIndexFields; }
};

}  // namespace gavrix
