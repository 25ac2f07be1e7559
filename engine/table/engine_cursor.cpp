/*
 * Converts default-value text into typed field values, fills new record images with those
 * defaults, and writes values into record images. String fields are stored in place with their
 * length cut, blanks trimmed and case set, BLOB fields take only a reference's first block, and
 * every other value goes to WriteFieldValue. The base cursor's navigation methods raise a
 * logic_error naming the table, while SetIndex by name and FieldNumber resolve trimmed names
 * before use. Name lookups and record-size checks report through RaiseFieldError, which passes the
 * table and field name to the engine.
 */
#include "engine/table/engine_cursor.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/core/data_engine.h"
#include "engine/core/date_time.h"
#include "engine/core/errors.h"
#include "engine/table/value_text.h"
#include "platform/guid.h"
#include "platform/nls/locale_compare.h"

namespace gavrix {
namespace {

// A CURRENT_ marker's value, or the parsed text, in the field's terms.
std::optional<std::int64_t> DateValue(std::string_view text) {
  // The CURRENT_ date marker gives today's day count; other text must parse as a date, or the
  // answer is nullopt.
  if (CurrentMarkerOf(text) == TCurrentMarker::Date) return LocalNow().Days;
  if (auto d = ParseDateText(text)) return *d;
  return std::nullopt;
}
std::optional<std::int64_t> TimeValue(std::string_view text) {
  // The time marker gives the current Msecs of LocalNow; text that neither matches nor parses
  // gives nullopt.
  if (CurrentMarkerOf(text) == TCurrentMarker::Time) return LocalNow().Msecs;
  if (auto t = ParseTimeText(text)) return *t;
  return std::nullopt;
}
std::optional<double> TimestampValue(std::string_view text) {
  const TLocalDateTime now = LocalNow();
  switch (CurrentMarkerOf(text)) {
    // Timestamps are Days * kMsecsPerDay + Msecs: Days 2 and Msecs 500 give 2 * kMsecsPerDay +
    // 500. A date marker gives today at zero msecs; a time marker puts the current time on
    // kDay18991230.
    case TCurrentMarker::Timestamp: return double(now.Days) * kMsecsPerDay + now.Msecs;
    case TCurrentMarker::Date: return double(now.Days) * kMsecsPerDay;
    case TCurrentMarker::Time: return double(kDay18991230) * kMsecsPerDay + now.Msecs;
    default: return ParseTimestampText(text);
  }
}

}  // namespace

// Returns monostate when the text does not parse, is out of the type's range, or the type has no
// case here (BLOB types among them). For example, "70000" for a Smallint gives monostate.
TFieldValue TextValue(const TFieldDescriptor& f, std::string_view text) {
  switch (f.Type) {
    case ftEngineString:
      // The GUID marker yields fresh GUID text on every call, so each record initialized gets its
      // own.
      if (CurrentMarkerOf(text) == TCurrentMarker::Guid) return platform::NewGuidText();
      return std::string(text);
    case ftEngineBytes:
    case ftEngineVarBytes: return std::vector<std::uint8_t>(text.begin(), text.end());
    case ftEngineDate:
      if (auto v = DateValue(text)) return *v;
      break;
    case ftEngineTime:
      if (auto v = TimeValue(text)) return *v;
      break;
    case ftEngineTimestamp:
      if (auto v = TimestampValue(text)) return *v;
      break;
    case ftEngineBoolean:
      if (auto v = ParseBooleanText(text)) return *v;
      break;
    case ftEngineSmallint:
      if (auto v = ParseIntegerText(text, -32768, 32767)) return *v;
      break;
    case ftEngineInteger:
      if (auto v = ParseIntegerText(text, INT32_MIN, INT32_MAX)) return *v;
      break;
    case ftEngineWord:
      if (auto v = ParseIntegerText(text, 0, 65535)) return *v;
      break;
    case ftEngineLargeint:
      if (auto v = ParseIntegerText(text, INT64_MIN, INT64_MAX)) return *v;
      break;
    case ftEngineFloat:
      if (auto v = ParseFloatText(text)) return *v;
      break;
    case ftEngineBcd:
      if (auto v = ParseBcdText(text)) return TBcdValue{*v};
      break;
    default: break;
  }
  return std::monostate{};
}


void TEngineCursor::RaiseFieldError(std::uint16_t code, std::string_view field) const {
  Engine().RaiseError(
      TErrorInfo{.ErrorCode = code, .ErrorTableName = TableName(), .ErrorFieldName = std::string(field)});
}

// The navigation a cursor kind does not offer raises an error naming the
// table; the local and the remote cursor override every one of them.
namespace {
[[noreturn]] void RaiseUnsupported(std::string_view table, std::string_view what) {
  throw std::logic_error(std::string(what) + " is not available on this cursor of table '" + std::string(table) + "'");
}
}  // namespace

std::vector<TIndexDescriptor> TEngineCursor::Indexes() const { RaiseUnsupported(TableName(), "Indexes"); }
void TEngineCursor::SetIndex(int) { RaiseUnsupported(TableName(), "SetIndex"); }
void TEngineCursor::Last() { RaiseUnsupported(TableName(), "Last"); }
bool TEngineCursor::FindKey(std::span<const std::uint8_t>, std::size_t) { RaiseUnsupported(TableName(), "FindKey"); }
bool TEngineCursor::FindNearest(std::span<const std::uint8_t>, std::size_t) {
  RaiseUnsupported(TableName(), "FindNearest");
}
void TEngineCursor::SetRange(std::span<const std::uint8_t>, std::size_t, std::span<const std::uint8_t>, std::size_t) {
  RaiseUnsupported(TableName(), "SetRange");
}
void TEngineCursor::CancelRange() { RaiseUnsupported(TableName(), "CancelRange"); }
std::uint64_t TEngineCursor::Position() { RaiseUnsupported(TableName(), "Position"); }
void TEngineCursor::DeleteCurrent() { RaiseUnsupported(TableName(), "DeleteCurrent"); }
void TEngineCursor::Refresh() { RaiseUnsupported(TableName(), "Refresh"); }

// Index 0 is chosen by blank or "Primary" in any case, so the search over Indexes() starts at 1.
// On this base class Indexes() itself raises.
void TEngineCursor::SetIndex(std::string_view name) {
  const std::string n = TrimBlanks(name);
  if (n.empty() || SameNameNoCase(n, "Primary")) return SetIndex(0);
  const std::vector<TIndexDescriptor> indexes = Indexes();
  for (std::size_t k = 1; k < indexes.size(); ++k)
    if (SameNameNoCase(indexes[k].IndexName, n)) return SetIndex(int(k));
  // The message's name slot is the field's: an unknown index name goes there.
  RaiseFieldError(GAVRIX_OUTOFRANGE, n);
}

int TEngineCursor::FieldNumber(std::string_view name) const {
  // The name is looked up trimmed, but an error reports it as given.
  auto n = Layout().FieldNumberByName(TrimBlanks(name));
  if (!n) RaiseFieldError(GAVRIX_OUTOFRANGE, name);
  return *n;
}

void TEngineCursor::InitializeRecord(std::span<std::uint8_t> record) const {
  // The whole image is zeroed first, so fields with no default, BLOB fields and defaults that fail
  // to parse all stay zero.
  std::fill(record.begin(), record.end(), 0);
  for (const TFieldDescriptor& f : Layout().Fields) {
    const std::string text = f.DefaultValue.Get();
    if (text.empty() || IsBlobType(f.Type)) continue;
    const TFieldValue value = TextValue(f, TrimBlanks(text));
    if (!std::holds_alternative<std::monostate>(value)) SetField(record, f.FieldNumber, value);
  }
}

namespace {

// A string field takes the text up to its first NUL, cut to the field,
// without trailing blanks unless fixed, in the field's character case.
void StoreString(const TRecordLayout& layout, const TFieldDescriptor& f, std::uint8_t* p, std::string_view text) {
  // Byte p[0] is the flag and the characters start at p + 1. At most PhysicalSize - 1 characters
  // are copied: with PhysicalSize 5, "abcdef" keeps "abcd".
  std::memset(p + 1, 0, f.PhysicalSize);
  std::size_t n = std::min<std::size_t>(text.size(), f.PhysicalSize - 1);
  if (const void* nul = std::memchr(text.data(), 0, n)) n = std::size_t(static_cast<const char*>(nul) - text.data());
  // Trailing blanks are trimmed only for non-fixed strings: "ab  " stores "ab".
  if (f.SubType != fstFixedChar)
    while (n > 0 && text[n - 1] == ' ') --n;
  std::memcpy(p + 1, text.data(), n);
  // CharCase 1 lowers and 2 raises the stored characters, using the layout's locale.
  if (f.CharCase == 1) platform::LocaleLowerCase(layout.LocaleID, reinterpret_cast<char*>(p + 1), n);
  if (f.CharCase == 2) platform::LocaleUpperCase(layout.LocaleID, reinterpret_cast<char*>(p + 1), n);
  // The flag is set only when the first character is non-zero, so empty or all-blank non-fixed
  // text is stored with flag 0.
  p[0] = p[1] != 0 ? 1 : 0;
}

}  // namespace

void TEngineCursor::SetField(const TRecordLayout& layout, std::span<std::uint8_t> record, int field,
                             const TFieldValue& value) const {
  // Field numbers start at 1; zero, negative or unknown numbers raise out of range with no field
  // name.
  const TFieldDescriptor* f = field > 0 ? layout.FieldByNumber(field) : nullptr;
  if (!f) RaiseFieldError(GAVRIX_OUTOFRANGE);
  // A record image shorter than RecordSize raises file-corrupt naming the field, before any byte
  // is written.
  if (record.size() < std::size_t(layout.RecordSize)) RaiseFieldError(GAVRIX_FILECORRUPT, f->Name.Get());
  // Only a string value takes the direct path; a string field given another alternative goes to
  // WriteFieldValue.
  if (f->Type == ftEngineString) {
    if (const std::string* s = std::get_if<std::string>(&value)) {
      StoreString(layout, *f, record.data() + f->Offset, *s);
      return;
    }
  }
  // A monostate for a BLOB field, and any alternative other than a reference, fall through to
  // WriteFieldValue.
  if (f->Type == ftEngineBlob && !std::holds_alternative<std::monostate>(value)) {
    // Only the first 4 bytes of a BLOB reference are set this way.
    if (const TBlobReference* r = std::get_if<TBlobReference>(&value)) {
      std::memcpy(record.data() + f->Offset + 1, &r->FirstBlock, sizeof r->FirstBlock);
      record[f->Offset] = 1;
      return;
    }
  }
  WriteFieldValue(layout, record, field, value);
}

void TEngineCursor::SetFieldText(const TRecordLayout& layout, std::span<std::uint8_t> record, int field,
                                 std::string_view text) const {
  const TFieldDescriptor* f = field > 0 ? layout.FieldByNumber(field) : nullptr;
  // A valid string field in a large enough record is stored without building a TFieldValue.
  // Anything else is passed to SetField as a string value, which raises for a bad field number or
  // short record.
  if (f && f->Type == ftEngineString && record.size() >= std::size_t(layout.RecordSize)) {
    StoreString(layout, *f, record.data() + f->Offset, text);
    return;
  }
  SetField(layout, record, field, TFieldValue(std::string(text)));
}

}  // namespace gavrix
