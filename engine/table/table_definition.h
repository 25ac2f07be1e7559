// TTableDefinition: the creation parameters of a table, and the rules that
// decide whether a definition (at creation) or a stored set of field
// descriptors (at opening) is acceptable.
//
// Creation validates in a fixed order; the first failure raises:
//   1. encrypted and the trimmed password empty or longer than 128 -> 10015
//   2. locale neither 0 nor installed                               -> 15878
//   3. no fields or more than 1024                                  -> 9492
//   4. index page size outside 1024..16384 (after rounding to 8)    -> 9487
//   5. more than 30 secondary indexes                               -> 9487
//   6. BLOB block size outside 64..65536 (after rounding to 8)      -> 9498
//   7. each field in order (FieldRules), 8. each index, then the text index.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/blob/blob_file.h"
#include "engine/index/index_descriptor.h"
#include "engine/index/index_file.h"
#include "engine/index/index_key.h"
#include "engine/index/text_index_params.h"
#include "engine/table/data_file.h"
#include "engine/table/value_text.h"

namespace gavrix {

inline constexpr std::size_t kMaxPasswordLength = 128;
inline constexpr std::size_t kMaxFieldNameLength = 60;
inline constexpr std::uint32_t kDefaultIndexPageSize = 4096;
inline constexpr std::uint32_t kDefaultBlobBlockSize = 512;

struct TTableDefinition {
  std::vector<TFieldDescriptor> Fields;
  // Slot 0 the primary index (no fields: the default RecordID index), slots
  // 1..SecondaryCount the secondary indexes; the text index comes from
  // TextIndexFields.
  std::array<TIndexDescriptor, kIndexSlotCount> Indexes{};
  std::size_t SecondaryCount = 0;
  std::uint32_t LocaleID = 0;
  std::uint16_t UserMajorVersion = 1;
  std::uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  std::uint32_t IndexPageSize = kDefaultIndexPageSize;
  std::uint32_t BlobBlockSize = kDefaultBlobBlockSize;
  std::int32_t LastAutoIncValue = -1;  // -1 stands for 0
  std::vector<std::int16_t> TextIndexFields;
  // Not given: the default stop words; given and empty: none.
  std::optional<std::vector<std::string>> TextIndexStopWords;
  // The characters of each set; empty: the default set.
  std::string TextIndexSpaceChars;
  std::string TextIndexIncludeChars;
};

// A first character of a field or index name: A-Z, a-z, "_" or 128..254.
bool IsNameStartChar(char c) noexcept;
bool SameNameNoCase(std::string_view a, std::string_view b) noexcept;
std::string TrimBlanks(std::string_view s);
TValueTextKind ValueTextKindOf(std::uint8_t type) noexcept;

// Steps 2 and 3 of creation: rounds the sizes, validates every rule in its
// order, and normalizes the definition (trimmed names, sizes and scales of
// the field rules, index key lengths, the default primary and the text
// index in slot 31).
void ValidateTableDefinition(TTableDefinition& def, std::string_view table_name);

// The header verification of stored field descriptors (8961, 15878 for the
// locale), run whenever a table is opened.
void VerifyFieldDescriptors(std::span<const TFieldDescriptor> fields, std::uint32_t locale_id,
                            std::string_view table_name);

// Field number -> what a key needs of it.
TFieldResolver MakeFieldResolver(std::span<const TFieldDescriptor> fields);

// The text-index parameters a definition asks for.
TTextIndexParams TextIndexParamsOf(const TTableDefinition& def);

}  // namespace gavrix
