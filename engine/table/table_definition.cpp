/*
 * Checks and normalizes a table definition before a table is created, and verifies field
 * descriptors read back from an existing table. ValidateTableDefinition works in a fixed order. It
 * rounds block and page sizes, checks global limits, and then trims and checks each field. It
 * builds a field resolver from the normalized fields and validates the primary and secondary
 * indexes against it. Finally it clears unused index slots and rebuilds the text-index slot. Every
 * failure raises an engine error naming the table and, where known, the field or index. The
 * resolver maps a 1-based field number to type, size and null-byte offset, for key-length
 * computation.
 */
#include "engine/table/table_definition.h"

#include <algorithm>
#include <cctype>

#include "engine/core/data_engine.h"
#include "engine/core/errors.h"
#include "engine/table/field_types.h"
#include "platform/nls/nls_locale.h"

namespace gavrix {
namespace {

[[noreturn]] void Raise(std::uint16_t code, std::string_view table, std::string_view field = {},
                        std::string_view index = {}) {
  Engine().RaiseError(TErrorInfo{.ErrorCode = code,
                                 .ErrorTableName = std::string(table),
                                 .ErrorFieldName = std::string(field),
                                 .ErrorIndexName = std::string(index)});
}

// Rounds up to a multiple of 8; values above 0xFFFFFFF0 are capped at 0xFFFFFFF8 instead of
// wrapping. For example, 1000 stays 1000, and 1001 becomes 1008.
std::uint32_t RoundUp8(std::uint32_t v) noexcept { return v > 0xFFFFFFF0u ? 0xFFFFFFF8u : (v + 7) / 8 * 8; }

bool IsSystemFieldName(std::string_view name) noexcept {
  return SameNameNoCase(name, "RecordID") || SameNameNoCase(name, "RecordHash");
}

bool ValidName(std::string_view name) noexcept {
  // Only the first character is checked, beyond non-empty and the length limit.
  return !name.empty() && name.size() <= kMaxFieldNameLength && IsNameStartChar(name[0]);
}

// The declared size rule of a field type: the allowed maximum, 0 when the
// type carries no declared size.
std::uint16_t MaxDeclaredSize(const TFieldDescriptor& f) noexcept {
  // Strings and byte fields need a declared size. A WIDECHAR string has its own maximum; all other
  // types declare none.
  if (f.Type == ftEngineString || f.Type == ftEngineBytes || f.Type == ftEngineVarBytes)
    return f.Type == ftEngineString && f.SubType == fstWideChar ? kMaxWideCharSize : kMaxStringSize;
  return 0;
}

bool TextsAcceptable(const TFieldDescriptor& f) {
  const TValueTextKind kind = ValueTextKindOf(f.Type);
  return IsAcceptableValueText(kind, f.DefaultValue.Get()) && IsAcceptableValueText(kind, f.MinValue.Get()) &&
         IsAcceptableValueText(kind, f.MaxValue.Get());
}

void ValidateField(TFieldDescriptor& f, std::size_t position, std::span<TFieldDescriptor> all,
                   std::string_view table) {
  // The trimmed name is written back, so later checks and the resolver see it.
  const std::string name = TrimBlanks(f.Name.Get());
  f.Name.Set(name);
  if (!ValidName(name) || IsSystemFieldName(name)) Raise(GAVRIX_INVALIDFIELDNAME, table, name);
  // Duplicate names are compared case-insensitively against the fields before this one only.
  for (std::size_t i = 0; i < position; ++i)
    if (SameNameNoCase(all[i].Name.Get(), name)) Raise(GAVRIX_INVALIDFIELDNAME, table, name);
  // 0: not numbered by the caller (the layout numbers fields by position).
  if (f.FieldNumber != 0 && f.FieldNumber != 65535 && f.FieldNumber != 65534)
    for (std::size_t i = 0; i < position; ++i)
      if (all[i].FieldNumber == f.FieldNumber) Raise(GAVRIX_INVALIDFLDTYPE, table, name);
  if (f.Type == 0) Raise(GAVRIX_INVALIDFLDTYPE, table, name);
  if (const std::uint16_t max = MaxDeclaredSize(f)) {
    if (f.Size < 1 || f.Size > max) Raise(GAVRIX_INVALIDFLDTYPE, table, name);
  } else {
    // A type without a declared size has Size forced to 0. The resolver relies on this when it
    // computes physical sizes.
    f.Size = 0;
  }
  if (!TextsAcceptable(f)) Raise(GAVRIX_INVALIDVCHKSTRUCT, table, name);
  // Only BLOB types may be compressed, with levels 1 to 9.
  if (f.CompressionLevel != 0 && (!IsBlobType(f.Type) || f.CompressionLevel >= 10))
    Raise(GAVRIX_INVALIDFLDTYPE, table, name);
  // Scale is kept only for BCD, and ScaleCopy always mirrors the final Scale.
  if (f.Type != ftEngineBcd) f.Scale = 0;
  f.ScaleCopy = f.Scale;
}

// Index rules 2..4 for a secondary index (rule 1 for the primary).
void ValidateIndex(TIndexDescriptor& d, std::size_t slot, const TTableDefinition& def, const TFieldResolver& fields,
                   std::string_view table) {
  // The primary index loses any name and is always unique. With no key fields at all, it becomes
  // the default primary.
  if (slot == 0) {
    d.IndexName.clear();
    d.Unique = true;
    if (d.FieldCount == 0 && std::all_of(d.FieldNumbers.begin(), d.FieldNumbers.end(), [](auto n) { return n == 0; })) {
      d = TIndexDescriptor::DefaultPrimary();
      return;
    }
  } else {
    d.IndexName = TrimBlanks(d.IndexName);
    if (!ValidName(d.IndexName)) Raise(GAVRIX_INVALIDINDEXNAME, table, {}, d.IndexName);
    // Names are compared only against secondaries in earlier slots.
    for (std::size_t k = 1; k < slot; ++k)
      if (SameNameNoCase(def.Indexes[k].IndexName, d.IndexName)) Raise(GAVRIX_INDEXEXISTS, table, {}, d.IndexName);
  }
  const std::string index_name = slot == 0 ? std::string("Primary") : d.IndexName;
  // Key fields: no gaps, each a table field (not a BLOB) or a system field.
  std::size_t count = 0;
  bool gap = false;
  // Key fields must be packed at the front. For example, {3,1,0,...} counts 2, while {3,0,1,...}
  // raises because a field follows a gap.
  for (std::size_t i = 0; i < kMaxIndexFields; ++i) {
    const std::int16_t n = d.FieldNumbers[i];
    if (n == 0) {
      gap = true;
      continue;
    }
    if (gap) Raise(GAVRIX_INVALIDIDXDESC, table, {}, index_name);
    if (n != kRecordIDField && n != kRecordHashField) {
      auto f = fields(n);
      if (!f) Raise(GAVRIX_INVALIDIDXDESC, table, {}, index_name);
      if (f->Type == ftEngineBlob) Raise(GAVRIX_SEARCHCOLREQD, table, f->Name, index_name);
    }
    ++count;
  }
  // A declared count above the packed count is an error; a lower one is raised to the count found.
  if (d.FieldCount > count) Raise(GAVRIX_INVALIDIDXDESC, table, {}, index_name);
  d.FieldCount = std::uint8_t(count);
  d.Descending = std::any_of(d.DescFlags.begin(), d.DescFlags.begin() + count, [](bool b) { return b; });
  // Flags past the key fields are cleared, so Descending reflects the used fields only.
  std::fill(d.DescFlags.begin() + count, d.DescFlags.end(), false);
  const std::size_t length = TIndexKey::ComputeKeyLength(d, slot, fields);
  // The key length is checked against the rounded page size and uniqueness before being stored.
  if (!KeyLengthFits(length, d.Unique, def.IndexPageSize))
    Raise(GAVRIX_INVALIDKEY, table, {}, index_name);
  d.KeyLength = std::uint16_t(length);
}

void ValidateTextIndex(TTableDefinition& def, const TFieldResolver& fields, std::string_view table) {
  for (std::int16_t n : def.TextIndexFields) {
    auto f = fields(n);
    if (!f) Raise(GAVRIX_INVALIDIDXDESC, table, {}, kTextIndexName);
    // Only strings and memo BLOBs may be text-indexed. Each field is checked before the total
    // count.
    if (!(f->Type == ftEngineString || (f->Type == ftEngineBlob && f->SubType == fstMemo)))
      Raise(GAVRIX_SEARCHCOLREQD, table, f->Name, kTextIndexName);
  }
  if (def.TextIndexFields.size() > kMaxIndexFields) Raise(GAVRIX_INVALIDIDXDESC, table, {}, kTextIndexName);
  // The text-index slot is always rebuilt from the field list, replacing whatever it held.
  def.Indexes[kTextIndexSlot] = TIndexDescriptor::TextIndex(def.TextIndexFields);
}

}  // namespace

bool IsNameStartChar(char c) noexcept {
  const auto b = static_cast<unsigned char>(c);
  // Accepts ASCII letters, underscore and bytes 128..254; byte 255 is rejected.
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || (b >= 128 && b <= 254);
}

bool SameNameNoCase(std::string_view a, std::string_view b) noexcept {
  // Sizes are compared first; the unsigned char cast keeps toupper defined for bytes above 127.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

std::string TrimBlanks(std::string_view s) {
  // Only spaces are trimmed, not tabs. An all-blank string gives an empty result.
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

TValueTextKind ValueTextKindOf(std::uint8_t type) noexcept {
  switch (type) {
    case ftEngineDate: return TValueTextKind::Date;
    case ftEngineBlob: return TValueTextKind::NoText;
    case ftEngineBoolean: return TValueTextKind::Boolean;
    case ftEngineSmallint: return TValueTextKind::Smallint;
    case ftEngineInteger: return TValueTextKind::Integer;
    case ftEngineWord: return TValueTextKind::Word;
    case ftEngineFloat: return TValueTextKind::Float;
    case ftEngineBcd: return TValueTextKind::Bcd;
    case ftEngineTime: return TValueTextKind::Time;
    case ftEngineTimestamp: return TValueTextKind::Timestamp;
    case ftEngineLargeint: return TValueTextKind::Largeint;
    // String, bytes and other unlisted types accept any text.
    default: return TValueTextKind::Any;
  }
}

TFieldResolver MakeFieldResolver(std::span<const TFieldDescriptor> fields) {
  // Offsets as the record layout gives them (running from 25).
  std::vector<TKeyFieldSource> sources;
  sources.reserve(fields.size());
  // Each field takes its physical size plus one null byte. For example, a first field of physical
  // size 4 has its null byte at 25, and the next field starts at 30.
  std::int64_t offset = kRecordPrefixSize;
  for (const TFieldDescriptor& f : fields) {
    const std::int32_t physical = PhysicalSize(f.Type, f.SubType, f.Size);
    sources.push_back(TKeyFieldSource{.Name = f.Name.Get(),
                                      .Type = f.Type,
                                      .SubType = f.SubType,
                                      .PhysicalSize = std::uint16_t(std::clamp(physical, 0, 65535)),
                                      .NullOffset = std::uint16_t(std::min<std::int64_t>(offset, 65535))});
    offset += physical + 1;
  }
  return [sources = std::move(sources)](std::int16_t n) -> std::optional<TKeyFieldSource> {
    if (n < 1 || std::size_t(n) > sources.size()) return std::nullopt;
    return sources[std::size_t(n) - 1];
  };
}

void ValidateTableDefinition(TTableDefinition& def, std::string_view table) {
  // Rounding comes first, so the limit checks below see the rounded sizes.
  def.BlobBlockSize = RoundUp8(def.BlobBlockSize);
  def.IndexPageSize = RoundUp8(def.IndexPageSize);
  if (def.Encrypted) {
    const std::string password = TrimBlanks(def.Password);
    if (password.empty() || password.size() > kMaxPasswordLength) Raise(GAVRIX_INVALIDPASSWORD, table);
  }
  if (def.LocaleID != 0 && !platform::IsLocaleAvailable(def.LocaleID)) Raise(GAVRIX_CANNOTLOADLDDRV, table);
  if (def.Fields.empty() || def.Fields.size() > kMaxFieldCount) Raise(GAVRIX_FLDLIMIT, table);
  if (def.IndexPageSize < kMinIndexPageSize || def.IndexPageSize > kMaxIndexPageSize) Raise(GAVRIX_INDEXLIMIT, table);
  if (def.SecondaryCount > kMaxSecondaryIndexes) Raise(GAVRIX_INDEXLIMIT, table);
  if (def.BlobBlockSize < std::uint32_t(kMinBlobBlockSize) || def.BlobBlockSize > std::uint32_t(kMaxBlobBlockSize))
    Raise(GAVRIX_BLOBLIMIT, table);
  // Fields are validated before the resolver is built, so it sees trimmed names and zeroed sizes.
  for (std::size_t i = 0; i < def.Fields.size(); ++i) ValidateField(def.Fields[i], i, def.Fields, table);
  const TFieldResolver fields = MakeFieldResolver(def.Fields);
  for (std::size_t k = 0; k <= def.SecondaryCount; ++k) ValidateIndex(def.Indexes[k], k, def, fields, table);
  // Secondary slots above SecondaryCount and below the text-index slot are reset to empty
  // descriptors.
  for (std::size_t k = def.SecondaryCount + 1; k < kTextIndexSlot; ++k) def.Indexes[k] = TIndexDescriptor{};
  ValidateTextIndex(def, fields, table);
  def.Description = def.Description.substr(0, 100);
  // A stored -1 becomes 0; other values are kept.
  if (def.LastAutoIncValue == -1) def.LastAutoIncValue = 0;
}

void VerifyFieldDescriptors(std::span<const TFieldDescriptor> fields, std::uint32_t locale_id,
                            std::string_view table) {
  if (locale_id != 0 && !platform::IsLocaleAvailable(locale_id)) Raise(GAVRIX_CANNOTLOADLDDRV, table);
  std::int64_t offset = kRecordPrefixSize;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const TFieldDescriptor& f = fields[i];
    const std::string name = TrimBlanks(f.Name.Get());
    // A stored descriptor must be numbered by position (1-based) and sit at the running offset. A
    // non-BCD field must have Scale 0.
    bool bad = !ValidName(name) || f.Type == 0 || f.FieldNumber != i + 1 || !TextsAcceptable(f) ||
               (f.Scale != 0 && f.Type != ftEngineBcd) || f.Offset != offset;
    if (const std::uint16_t max = MaxDeclaredSize(f))
      bad = bad || f.Size > max;
    else
      bad = bad || f.Size != 0;
    // The duplicate check runs only while the field is not yet marked bad.
    for (std::size_t j = 0; j < i && !bad; ++j)
      bad = fields[j].FieldNumber == f.FieldNumber || SameNameNoCase(TrimBlanks(fields[j].Name.Get()), name);
    // A definition read from a header raises GAVRIX_HEADERCORRUPT rather than the creation-time
    // error codes.
    if (bad) Raise(GAVRIX_HEADERCORRUPT, table, name);
    // The stored PhysicalSize is trusted to advance the offset for the next field's check.
    offset += std::int64_t(f.PhysicalSize) + 1;
  }
}

TTextIndexParams TextIndexParamsOf(const TTableDefinition& def) {
  TTextIndexParams params = TTextIndexParams::Defaults();
  if (def.TextIndexStopWords) params.StopWords = *def.TextIndexStopWords;
  auto set_of = [](std::string_view chars) {
    TCharSet set{};
    for (char c : chars) CharSetAdd(set, static_cast<std::uint8_t>(c));
    return set;
  };
  // Only non-empty character lists replace the defaults, so an empty list keeps the default set.
  if (!def.TextIndexSpaceChars.empty()) params.SpaceChars = set_of(def.TextIndexSpaceChars);
  if (!def.TextIndexIncludeChars.empty()) params.IncludeChars = set_of(def.TextIndexIncludeChars);
  return params;
}

}  // namespace gavrix
