/*
 * Converts values of the layer's TValue type to the engine's TFieldValue variant and back, with
 * one subclass per family of field types. Reads and writes go either to the owning dataset's
 * active record or to a record buffer the caller supplies. In the base class, SetValue runs
 * PrepareWrite (the dataset's modify check, then OnValidate) and then stores either the empty
 * variant for null or the result of the subclass's ToEngine. Value reads the variant back and
 * returns null for monostate, or calls FromEngine. String fields skip the variant for text, and
 * BLOB fields skip it entirely by moving their content through a TGavrixBlobStream. MakeField
 * chooses the subclass from the field type.
 */
#include "components/gavrix_field.h"

#include <cmath>
#include <limits>
#include <vector>

#include "components/gavrix_blob_stream.h"
#include "components/gavrix_data_set.h"
#include "engine/core/date_time.h"
#include "engine/core/errors.h"
#include "engine/table/value_text.h"

namespace gavrix {
namespace {

// Raises EDatabaseError naming the rejected value's text and the field. The converters call it for
// kinds they cannot convert, so nothing is stored.
[[noreturn]] void RaiseInvalidValue(const TGavrixField& f, const TValue& v) {
  throw EDatabaseError("'" + v.AsText() + "' is not a valid value for field '" + f.FieldName() + "'");
}

// Copies each char into one byte; the string's size bounds the copy, so embedded zero bytes are
// kept.
std::vector<std::uint8_t> ToByteVector(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TGavrixField::TGavrixField(TGavrixDataSet& data_set, std::string name, TFieldType type, std::int32_t size,
                           int field_no, bool required)
    : data_set_(data_set), name_(std::move(name)), type_(type), size_(size), field_no_(field_no),
      required_(required) {}

// This list matches the BLOB cases in MakeField, so IsBlob is true exactly for fields built as
// TGavrixBlobField.
bool TGavrixField::IsBlob() const noexcept {
  switch (type_) {
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftOraBlob: case ftOraClob:
      return true;
    default:
      return false;
  }
}

// A field is null when the dataset's active record holds the empty variant for its field number;
// subclasses with other storage override this.
bool TGavrixField::IsNull() const {
  return std::holds_alternative<std::monostate>(data_set_.GetFieldData(field_no_));
}

// The dataset check runs first, so OnValidate never sees a write that the state or read-only rule
// would refuse; a throw from either step leaves the record untouched.
void TGavrixField::PrepareWrite(const TValue& v) {
  data_set_.CheckCanModify(*this);
  if (OnValidate) OnValidate(*this, v);
}

void TGavrixField::Clear() { SetValue(TValue::Null()); }

void TGavrixField::SetValue(const TValue& v) {
  PrepareWrite(v);
  // Null is stored as a default-constructed TFieldValue (monostate) without calling ToEngine, so
  // the converters only ever receive non-null values.
  data_set_.SetFieldData(field_no_, v.IsNull() ? TFieldValue{} : ToEngine(v));
}

void TGavrixField::StoreInto(const TRecordLayout& layout, std::span<std::uint8_t> record, const TValue& v) const {
  // Applies the same null rule as SetValue but skips PrepareWrite, and writes through the cursor
  // into the given buffer rather than the active record.
  data_set_.Cursor()->SetField(layout, record, field_no_, v.IsNull() ? TFieldValue{} : ToEngine(v));
}

TValue TGavrixField::Value() const {
  const TFieldValue raw = data_set_.GetFieldData(field_no_);
  if (std::holds_alternative<std::monostate>(raw)) return TValue::Null();
  return FromEngine(raw);
}

TValue TGavrixField::ValueIn(std::span<const std::uint8_t> record) const {
  // Reads from the caller's buffer through the cursor instead of the active record; monostate
  // becomes null, as in Value.
  const TFieldValue raw = data_set_.Cursor()->GetField(record, field_no_);
  if (std::holds_alternative<std::monostate>(raw)) return TValue::Null();
  return FromEngine(raw);
}

// --- Strings ------------------------------------------------------------------------------

void TGavrixStringField::SetValue(const TValue& v) {
  // A non-text value takes the base path, where ToEngine converts it through AsText.
  if (v.Kind() != TValueKind::vkText) return TGavrixField::SetValue(v);
  PrepareWrite(v);
  std::string_view text = v.AsBytes();
  // A Size of 0 or below means no cut. For example, Size 5 and the text "abcdefg" store "abcde";
  // substr with a count past the end keeps the whole text.
  if (Size() > 0) text = text.substr(0, std::size_t(Size()));
  // The raw bytes go straight to SetFieldText, so no engine variant is built for a text value.
  data_set_.SetFieldText(FieldNo(), text);
}

void TGavrixStringField::StoreInto(const TRecordLayout& layout, std::span<std::uint8_t> record,
                                   const TValue& v) const {
  if (v.Kind() != TValueKind::vkText) return TGavrixField::StoreInto(layout, record, v);
  std::string_view text = v.AsBytes();
  if (Size() > 0) text = text.substr(0, std::size_t(Size()));
  data_set_.Cursor()->SetFieldText(layout, record, FieldNo(), text);
}

TFieldValue TGavrixStringField::ToEngine(const TValue& v) const {
  std::string text = v.AsText();
  // For example, with Size 3 the integer 12345 becomes the text "12345" and is cut to "123".
  if (Size() > 0 && text.size() > std::size_t(Size())) text.resize(std::size_t(Size()));
  return text;
}

TValue TGavrixStringField::FromEngine(const TFieldValue& v) const {
  return TValue::Text(std::get<std::string>(v));
}

// --- Integers -----------------------------------------------------------------------------

TFieldValue TGavrixIntegerField::ToEngine(const TValue& v) const {
  // Date-time and byte values have no integer reading and are refused; every other kind goes
  // through AsInteger.
  if (v.Kind() == TValueKind::vkDateTime || v.Kind() == TValueKind::vkBytes) RaiseInvalidValue(*this, v);
  return v.AsInteger();
}

TValue TGavrixIntegerField::FromEngine(const TFieldValue& v) const {
  return TValue::Integer(std::get<std::int64_t>(v));
}

// --- Floats -------------------------------------------------------------------------------

TFieldValue TGavrixFloatField::ToEngine(const TValue& v) const {
  if (v.Kind() == TValueKind::vkDateTime || v.Kind() == TValueKind::vkBytes) RaiseInvalidValue(*this, v);
  return v.AsFloat();
}

TValue TGavrixFloatField::FromEngine(const TFieldValue& v) const { return TValue::Float(std::get<double>(v)); }

// --- BCD ----------------------------------------------------------------------------------

TFieldValue TGavrixBcdField::ToEngine(const TValue& v) const {
  if (v.Kind() == TValueKind::vkDateTime || v.Kind() == TValueKind::vkBytes) RaiseInvalidValue(*this, v);
  // Wraps the result of AsBcd as a TBcdValue; FromEngine reads its Fixed4 member back.
  return TBcdValue{v.AsBcd()};
}

TValue TGavrixBcdField::FromEngine(const TFieldValue& v) const {
  return TValue::Bcd(std::get<TBcdValue>(v).Fixed4);
}

// --- Booleans -----------------------------------------------------------------------------

TFieldValue TGavrixBooleanField::ToEngine(const TValue& v) const {
  if (v.Kind() == TValueKind::vkDateTime || v.Kind() == TValueKind::vkBytes) RaiseInvalidValue(*this, v);
  return v.AsBoolean();
}

TValue TGavrixBooleanField::FromEngine(const TFieldValue& v) const { return TValue::Boolean(std::get<bool>(v)); }

// --- Dates and times ----------------------------------------------------------------------
// Engine forms: DATE the day number, TIME milliseconds, TIMESTAMP the double
// day x 86'400'000 + milliseconds.

TFieldValue TGavrixDateTimeField::ToEngine(const TValue& v) const {
  // Both parts start at 0, so a date text leaves msecs at 0 and a time text leaves days at 0.
  std::int64_t days = 0, msecs = 0;
  switch (v.Kind()) {
    case TValueKind::vkDateTime:
      days = v.Days();
      msecs = v.Msecs();
      break;
    case TValueKind::vkText: {
      const std::string& t = v.AsBytes();
      if (DataType() == ftDate) {
        auto d = ParseDateText(t);
        if (!d) RaiseInvalidValue(*this, v);
        days = *d;
      } else if (DataType() == ftTime) {
        auto ms = ParseTimeText(t);
        if (!ms) RaiseInvalidValue(*this, v);
        msecs = *ms;
      } else {
        auto ts = ParseTimestampText(t);
        if (!ts) RaiseInvalidValue(*this, v);
        // floor keeps timestamps before day zero right: ts = -1000 gives days -1 and msecs
        // 86'399'000, where truncation would give day 0 and msecs -1000.
        days = std::int64_t(std::floor(*ts / kMsecsPerDay));
        msecs = std::int64_t(*ts - double(days) * kMsecsPerDay);
      }
      break;
    }
    default:
      RaiseInvalidValue(*this, v);
  }
  // A date-time value given to a date field loses its time part, and one given to a time field
  // loses its day part.
  if (DataType() == ftDate) return days;
  if (DataType() == ftTime) return msecs;
  return double(days) * kMsecsPerDay + double(msecs);
}

TValue TGavrixDateTimeField::FromEngine(const TFieldValue& v) const {
  if (DataType() == ftDate) return TValue::DateTime(std::int32_t(std::get<std::int64_t>(v)), 0);
  if (DataType() == ftTime) return TValue::DateTime(0, std::int32_t(std::get<std::int64_t>(v)));
  const double ts = std::get<double>(v);
  const double days = std::floor(ts / kMsecsPerDay);
  // The millisecond remainder is rounded to the nearest whole number rather than truncated, since
  // the double subtraction can leave it just below a whole value.
  return TValue::DateTime(std::int32_t(days), std::int32_t(std::llround(ts - days * kMsecsPerDay)));
}

// --- Bytes --------------------------------------------------------------------------------

TFieldValue TGavrixBytesField::ToEngine(const TValue& v) const {
  // Only bytes and text are accepted, and both are read as raw bytes through AsBytes.
  if (v.Kind() != TValueKind::vkBytes && v.Kind() != TValueKind::vkText) RaiseInvalidValue(*this, v);
  if (DataType() == ftVarBytes) {
    const std::string bytes = v.AsBytes();
    // For ftVarBytes the bytes are packed by PackVarBytes with the field's Size as capacity, and
    // FromEngine unpacks them with UnpackVarBytes; ftBytes stores the bytes as they are.
    return PackVarBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                        std::size_t(Size()));
  }
  return ToByteVector(v.AsBytes());
}

TValue TGavrixBytesField::FromEngine(const TFieldValue& v) const {
  const auto& stored = std::get<std::vector<std::uint8_t>>(v);
  if (DataType() == ftVarBytes) {
    const std::vector<std::uint8_t> b = UnpackVarBytes(stored);
    return TValue::Bytes(std::string(b.begin(), b.end()));
  }
  return TValue::Bytes(std::string(stored.begin(), stored.end()));
}

// --- BLOBs --------------------------------------------------------------------------------
// The content travels whole through a BLOB stream; an empty value is NULL.

bool TGavrixBlobField::IsMemo() const noexcept {
  // Memo types give text from Value; every other BLOB type gives bytes.
  return DataType() == ftMemo || DataType() == ftFmtMemo || DataType() == ftOraClob;
}

bool TGavrixBlobField::IsNull() const {
  // Once the content was changed, the record's own null marker is not consulted; the content is
  // measured through a read stream instead, and zero bytes count as null.
  if (data_set_.BlobModified(FieldNo())) {
    TGavrixBlobStream s(*this, TBlobStreamMode::bmRead);
    return s.Size() == 0;
  }
  return TGavrixField::IsNull();
}

void TGavrixBlobField::Clear() {
  PrepareWrite(TValue::Null());
  // No Write follows, so the stream is left holding zero bytes, which IsNull and Value both read
  // as null.
  TGavrixBlobStream s(*this, TBlobStreamMode::bmWrite);  // write mode empties the value
}

void TGavrixBlobField::SetValue(const TValue& v) {
  if (v.IsNull()) return Clear();
  PrepareWrite(v);
  // Text and bytes are stored as their raw bytes; any other kind is stored as its text form, so
  // the integer 42 becomes "42".
  const std::string content =
      (v.Kind() == TValueKind::vkText || v.Kind() == TValueKind::vkBytes) ? v.AsBytes() : v.AsText();
  TGavrixBlobStream s(*this, TBlobStreamMode::bmWrite);
  s.Write(content.data(), std::int64_t(content.size()));
}

TValue TGavrixBlobField::Value() const {
  // When the content is unchanged and the record marks it null, null is returned without opening a
  // stream.
  if (!data_set_.BlobModified(FieldNo()) && TGavrixField::IsNull()) return TValue::Null();
  TGavrixBlobStream s(*this, TBlobStreamMode::bmRead);
  std::string content(std::size_t(s.Size()), '\0');
  // The buffer is sized from the stream's Size and then shrunk to the count Read returns, so a
  // shorter read leaves no trailing zero bytes.
  content.resize(std::size_t(s.Read(content.data(), std::int64_t(content.size()))));
  if (content.empty()) return TValue::Null();
  return IsMemo() ? TValue::Text(std::move(content)) : TValue::Bytes(std::move(content));
}

// BLOB content never passes through the engine variant; any path that reaches these, such as the
// base StoreInto, stores or reads null.
TFieldValue TGavrixBlobField::ToEngine(const TValue&) const { return {}; }
TValue TGavrixBlobField::FromEngine(const TFieldValue&) const { return TValue::Null(); }

// --- Factory ------------------------------------------------------------------------------

std::unique_ptr<TGavrixField> MakeField(TGavrixDataSet& ds, std::string name, TFieldType type, std::int32_t size,
                                        int field_no, bool required) {
  // The lambda moves name into the new field, so at most one call happens per MakeField run; each
  // case returns directly.
  auto make = [&]<typename T>() -> std::unique_ptr<TGavrixField> {
    return std::make_unique<T>(ds, std::move(name), type, size, field_no, required);
  };
  switch (type) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid:
      return make.operator()<TGavrixStringField>();
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
      return make.operator()<TGavrixIntegerField>();
    case ftFloat: case ftCurrency:
      return make.operator()<TGavrixFloatField>();
    case ftBCD:
      return make.operator()<TGavrixBcdField>();
    case ftBoolean:
      return make.operator()<TGavrixBooleanField>();
    case ftDate: case ftTime: case ftDateTime:
      return make.operator()<TGavrixDateTimeField>();
    case ftBytes: case ftVarBytes:
      return make.operator()<TGavrixBytesField>();
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftOraBlob: case ftOraClob:
      return make.operator()<TGavrixBlobField>();
    default:
      // A type not listed above, including object and unknown types, still gets a field object, so
      // field numbers stay dense.
      return make.operator()<TGavrixObjectField>();
  }
}

}  // namespace gavrix
