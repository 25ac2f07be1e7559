/*
 * Converts between the bytes of one field in a plain record image and a TFieldValue variant, and
 * reads a BLOB field's reference. Each entry point first resolves the field through Field, which
 * checks the field number and the image size. RecordID and RecordHash live in the fixed record
 * prefix and have no null byte, so they are handled before any null-byte logic. Every other field
 * is a null byte followed by PhysicalSize value bytes at its Offset. The field type then selects
 * how those value bytes are decoded or encoded.
 */
#include "engine/table/field_value.h"

#include <cstring>
#include <limits>

#include "engine/core/data_engine.h"
#include "engine/core/errors.h"

namespace gavrix {
namespace {

// memcpy is used because field values sit at arbitrary byte offsets (after the prefix and each
// one's null byte), so reading through a typed pointer could be misaligned.
template <typename T>
T Load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void Store(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The error names the table and the field; with no descriptor, the field number as text stands in
// the field name.
[[noreturn]] void Raise(const TRecordLayout& layout, std::uint16_t code, const TFieldDescriptor* field, int number) {
  Engine().RaiseError(TErrorInfo{.ErrorCode = code,
                                 .ErrorTableName = std::string(layout.TableName),
                                 .ErrorFieldName = field ? field->Name.Get() : std::to_string(number)});
}

// An unknown number is checked first, so it raises GAVRIX_OUTOFRANGE even when the image is also
// too short. A layout with RecordSize 0 counts as corrupt for every field.
const TFieldDescriptor& Field(const TRecordLayout& layout, std::size_t record_size, int number) {
  const TFieldDescriptor* f = layout.FieldByNumber(number);
  if (!f) Raise(layout, GAVRIX_OUTOFRANGE, nullptr, number);
  if (record_size < std::size_t(layout.RecordSize) || layout.RecordSize == 0)
    Raise(layout, GAVRIX_FILECORRUPT, f, number);
  return *f;
}

// These two numbers map to bytes in the record prefix, not to a null byte plus value at the
// field's Offset.
bool IsSystemField(int number) { return number == kRecordIDField || number == kRecordHashField; }

}  // namespace

// Reads the 8 bytes after the null byte without looking at the null byte, so a NULL BLOB still
// yields the reference that setting NULL left in place.
TBlobReference BlobReferenceOf(const TRecordLayout& layout, std::span<const std::uint8_t> record, int number) {
  const TFieldDescriptor& f = Field(layout, record.size(), number);
  if (!IsBlobType(f.Type) || IsSystemField(number)) Raise(layout, GAVRIX_INVALIDFLDTYPE, &f, number);
  const std::uint8_t* v = record.data() + f.Offset + 1;
  return {Load<std::int32_t>(v), Load<std::int32_t>(v + 4)};
}

TFieldValue ReadFieldValue(const TRecordLayout& layout, std::span<const std::uint8_t> record, int number) {
  const TFieldDescriptor& f = Field(layout, record.size(), number);
  // RecordID is widened to int64 and is never NULL; the hash is always the 16 bytes at its prefix
  // offset.
  if (number == kRecordIDField) return std::int64_t(Load<std::int32_t>(record.data() + kRecordIDOffset));
  if (number == kRecordHashField)
    return std::vector<std::uint8_t>(record.data() + kRecordHashOffset, record.data() + kRecordHashOffset + 16);
  // A zero null byte means NULL for every non-system type, whatever the value bytes hold.
  if (record[f.Offset] == 0) return std::monostate{};
  const std::uint8_t* v = record.data() + f.Offset + 1;
  switch (f.Type) {
    case ftEngineString: {
      // One byte of PhysicalSize is kept for a terminating zero, and strnlen stops at capacity
      // even without one. For example, PhysicalSize 21 reads back at most 20 characters.
      const std::size_t capacity = f.PhysicalSize ? f.PhysicalSize - 1u : 0u;
      const auto* text = reinterpret_cast<const char*>(v);
      return std::string(text, strnlen(text, capacity));
    }
    case ftEngineDate:
    case ftEngineTime:
    case ftEngineInteger: return std::int64_t(Load<std::int32_t>(v));
    case ftEngineSmallint: return std::int64_t(Load<std::int16_t>(v));
    case ftEngineWord: return std::int64_t(Load<std::uint16_t>(v));
    case ftEngineLargeint: return Load<std::int64_t>(v);
    // Any nonzero 16-bit value reads as true; writes store only 0 or 1.
    case ftEngineBoolean: return Load<std::uint16_t>(v) != 0;
    case ftEngineFloat:
    case ftEngineTimestamp: return Load<double>(v);
    case ftEngineBcd: {
      TBcdValue bcd;
      // Bytes that DecodeBcd rejects are treated as file corruption, not as a type error.
      if (!DecodeBcd(v, bcd.Fixed4)) Raise(layout, GAVRIX_FILECORRUPT, &f, number);
      return bcd;
    }
    case ftEngineBytes:
    // The whole physical size comes back, including the zero padding a shorter written value
    // received.
    case ftEngineVarBytes: return std::vector<std::uint8_t>(v, v + f.PhysicalSize);
    case ftEngineBlob: return TBlobReference{Load<std::int32_t>(v), Load<std::int32_t>(v + 4)};
    default: return std::vector<std::uint8_t>{};  // a code outside the type set: only the null byte
  }
}

void WriteFieldValue(const TRecordLayout& layout, std::span<std::uint8_t> record, int number, const TFieldValue& value) {
  const TFieldDescriptor& f = Field(layout, record.size(), number);
  // wrong raises GAVRIX_INVALIDFLDTYPE for a value of another kind. integer also raises it when
  // the int64 lies outside [lo, hi]. For example, 40000 for a SMALLINT exceeds INT16_MAX and
  // raises, and -1 for a WORD is below 0 and raises.
  auto wrong = [&]() { Raise(layout, GAVRIX_INVALIDFLDTYPE, &f, number); };
  auto integer = [&](std::int64_t lo, std::int64_t hi) {
    const auto* i = std::get_if<std::int64_t>(&value);
    if (!i || *i < lo || *i > hi) wrong();
    return *i;
  };
  // A monostate value for RecordID fails integer's get_if, so a system field cannot be made NULL.
  // The hash needs exactly 16 bytes.
  if (number == kRecordIDField) {
    Store(record.data() + kRecordIDOffset, std::int32_t(integer(INT32_MIN, INT32_MAX)));
    return;
  }
  if (number == kRecordHashField) {
    const auto* b = std::get_if<std::vector<std::uint8_t>>(&value);
    if (!b || b->size() != 16) wrong();
    std::memcpy(record.data() + kRecordHashOffset, b->data(), 16);
    return;
  }

  std::uint8_t* null_byte = record.data() + f.Offset;
  std::uint8_t* v = null_byte + 1;
  // A BLOB field keeps its reference bytes when set to NULL; every other type has its value bytes
  // zeroed.
  auto set_null = [&] {
    *null_byte = 0;
    if (!IsBlobType(f.Type)) std::memset(v, 0, f.PhysicalSize);
  };
  // NULL is accepted for any non-system type before the type switch is reached.
  if (std::holds_alternative<std::monostate>(value)) return set_null();

  switch (f.Type) {
    case ftEngineString: {
      const auto* s = std::get_if<std::string>(&value);
      if (!s) wrong();
      std::string_view text(*s);
      // Only subtype fstNone loses trailing blanks. For example, "ab  " stores "ab", and "   "
      // becomes empty and is stored as NULL.
      if (f.SubType == fstNone)
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      // A value stops at its first 0 byte, as it reads back.
      text = text.substr(0, std::min(text.find('\0'), text.size()));
      if (text.empty()) return set_null();
      // Longer text is cut so that the last byte stays zero. For example, PhysicalSize 11 with
      // "hello world!" (12 chars) stores "hello worl".
      const std::size_t capacity = f.PhysicalSize ? f.PhysicalSize - 1u : 0u;
      std::memset(v, 0, f.PhysicalSize);
      std::memcpy(v, text.data(), std::min(text.size(), capacity));
      break;
    }
    case ftEngineDate:
    case ftEngineTime:
    case ftEngineInteger: Store(v, std::int32_t(integer(INT32_MIN, INT32_MAX))); break;
    case ftEngineSmallint: Store(v, std::int16_t(integer(INT16_MIN, INT16_MAX))); break;
    case ftEngineWord: Store(v, std::uint16_t(integer(0, UINT16_MAX))); break;
    case ftEngineLargeint: Store(v, integer(INT64_MIN, INT64_MAX)); break;
    case ftEngineBoolean: {
      const auto* b = std::get_if<bool>(&value);
      if (!b) wrong();
      Store(v, std::uint16_t(*b ? 1 : 0));
      break;
    }
    case ftEngineFloat:
    case ftEngineTimestamp: {
      const auto* d = std::get_if<double>(&value);
      if (!d) wrong();
      Store(v, *d);
      break;
    }
    case ftEngineBcd: {
      const auto* bcd = std::get_if<TBcdValue>(&value);
      if (!bcd) wrong();
      // The value is encoded at the field's Scale; when EncodeBcd yields no bytes, the write
      // raises as a wrong kind.
      std::optional<TBcdBytes> bytes = EncodeBcd(bcd->Fixed4, f.Scale);
      if (!bytes) wrong();
      std::memcpy(v, bytes->data(), bytes->size());
      break;
    }
    case ftEngineBytes:
    case ftEngineVarBytes: {
      const auto* b = std::get_if<std::vector<std::uint8_t>>(&value);
      if (!b) wrong();
      // The value bytes are zeroed first, so shorter input is zero-padded and longer input is cut
      // to PhysicalSize.
      std::memset(v, 0, f.PhysicalSize);
      std::memcpy(v, b->data(), std::min(b->size(), std::size_t(f.PhysicalSize)));
      break;
    }
    case ftEngineBlob: {
      const auto* ref = std::get_if<TBlobReference>(&value);
      if (!ref) wrong();
      Store(v, ref->FirstBlock);
      Store(v + 4, ref->Stamp);
      break;
    }
    // An unlisted type code gets only its null byte set; its value bytes are left as they were.
    default: break;  // only the null byte
  }
  *null_byte = 1;
}

}  // namespace gavrix
