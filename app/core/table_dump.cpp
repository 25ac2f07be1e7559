/*
 * Turns the fields of an engine cursor's current record into text and writes them as CSV rows.
 * FieldText picks a formatter by the field's engine type: dates, times, BCD, hex bytes, or text
 * decoded through the given code page. WriteCsv writes the header, then walks the cursor with
 * First, OnRecord and Next, passing each record to WriteCsvRecord with the same layout fields. The
 * cursor must be positioned on a record whenever FieldText is called.
 */
#include "app/core/table_dump.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/core/date_time.h"

namespace gavrix::app {
namespace {

std::string DateText(std::int64_t days) {
  std::int32_t y, m, d;
  // The day number is decoded by DecodeDayNumber, and the year is padded to at least four digits.
  DecodeDayNumber(std::int32_t(days), y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string TimeText(std::int64_t ms) {
  char buf[32];
  // The value is milliseconds since midnight, for example 45296789 gives "12:34:56.789". Hours are
  // not wrapped at 24.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60),
                int(ms % 1000));
  return buf;
}

std::string BcdText(std::int64_t fixed4, int scale) {
  const bool negative = fixed4 < 0;
  // Negating in unsigned arithmetic keeps the most negative int64 from overflowing.
  unsigned long long a = negative ? 0ull - static_cast<unsigned long long>(fixed4) : static_cast<unsigned long long>(fixed4);
  // Fixed4 holds the value times 10000. With scale 2, -12345 gives "1" and "2345", which trims to
  // "-1.23". With scale 6 the fraction is padded to "234500", and with scale 0 no point is
  // written.
  std::string digits = std::to_string(a / 10000);
  std::string frac = std::to_string(a % 10000);
  // Pads the fraction to four digits, so a remainder of 5 becomes "0005".
  frac.insert(0, 4 - frac.size(), '0');
  if (scale < 4) frac.resize(std::size_t(scale));  // stored values carry only `scale` decimals
  else frac.append(std::size_t(scale - 4), '0');
  return (negative ? "-" : "") + digits + (scale > 0 ? "." + frac : "");
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Code page 65001 serves as the UTF-8 converter for the UTF-16 text built by the single-byte path.
const platform::TCodePage& Utf8() { return *platform::TCodePage::FindWindows(65001); }

}  // namespace

// Whole numbers up to 2^53 (every one a double holds exactly) as integers,
// 100000 rather than 1e+05: what people and CSV readers expect. The rest in
// the shortest text that reads back to the same double.
std::string DoubleText(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
  // The 2^53 bound keeps fixed output short: 1e300 in fixed form would need about 301 digits and
  // would not fit the 64-byte buffer.
  const bool integral = std::fabs(v) <= kExactIntegers && v == std::trunc(v);
  auto r = integral ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                    : std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string TextToUtf8(std::string_view bytes, const platform::TCodePage& page) {
  // Multi-byte pages convert directly. Single-byte pages map each byte through CharOfByte to one
  // UTF-16 character.
  if (!page.IsSingleByte()) return page.ToUtf8(bytes);
  std::u16string text;
  text.reserve(bytes.size());
  for (char c : bytes) text += page.CharOfByte(static_cast<std::uint8_t>(c));
  return Utf8().FromUtf16(text);
}

std::string TextFromUtf8(std::string_view utf8, const platform::TCodePage& page) {
  if (!page.IsSingleByte()) return page.FromUtf8(utf8);
  std::string bytes;
  for (char16_t c : Utf8().ToUtf16(utf8)) {
    std::uint8_t b = 0;
    // A character with no byte in the page becomes '?'. Only text produced by TextToUtf8 is
    // certain to convert back byte for byte.
    bytes += page.ByteOfChar(c, b) ? char(b) : '?';
  }
  return bytes;
}

std::string FieldText(TEngineCursor& cursor, const TFieldDescriptor& f, const platform::TCodePage& page) {
  const TFieldValue v = cursor.GetField(f.FieldNumber);
  // An empty variant means NULL, which is written as an empty field.
  if (std::holds_alternative<std::monostate>(v)) return {};
  switch (f.Type) {
    case ftEngineString: return TextToUtf8(std::get<std::string>(v), page);
    case ftEngineDate: return DateText(std::get<std::int64_t>(v));
    case ftEngineTime: return TimeText(std::get<std::int64_t>(v));
    case ftEngineTimestamp: {
      const double t = std::get<double>(v);
      // Timestamps are milliseconds. Floor keeps the time of day non-negative: t = -1 gives day -1
      // and time "23:59:59.999".
      const std::int64_t days = std::int64_t(std::floor(t / kMsecsPerDay));
      return DateText(days) + " " + TimeText(std::int64_t(t - double(days) * kMsecsPerDay));
    }
    case ftEngineBoolean: return std::get<bool>(v) ? "true" : "false";
    case ftEngineFloat: return DoubleText(std::get<double>(v));
    case ftEngineBcd: return BcdText(std::get<TBcdValue>(v).Fixed4, f.Scale);
    case ftEngineBytes: return Hex(std::get<std::vector<std::uint8_t>>(v));
    // The stored VarBytes value is unpacked before its bytes are written as hex.
    case ftEngineVarBytes: return Hex(UnpackVarBytes(std::get<std::vector<std::uint8_t>>(v)));
    case ftEngineBlob: {
      // The BLOB content is read separately with ReadBlobValue. Memos are decoded as text; every
      // other subtype is written as hex.
      const std::vector<std::uint8_t> value = cursor.ReadBlobValue(f.FieldNumber);
      if (f.SubType != fstMemo) return Hex(value);
      return TextToUtf8(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()), page);
    }
    default:
      // Any other type that holds an integer is written in decimal. Anything else gives an empty
      // field.
      if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
      return {};
  }
}

std::string CsvQuote(const std::string& text) {
  // Quotes are added only when the text holds a comma, quote, CR or LF, and inner quotes are
  // doubled: a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string q = "\"";
  for (char c : text) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

void WriteCsvHeader(TEngineCursor& cursor, std::ostream& out, const platform::TCodePage& page) {
  std::string line;
  for (const TFieldDescriptor& f : cursor.Layout().Fields) {
    if (!line.empty()) line += ',';
    line += CsvQuote(TextToUtf8(f.Name.Get(), page));
  }
  out << line << "\r\n";
}

void WriteCsvRecord(TEngineCursor& cursor, std::span<const TFieldDescriptor> fields, std::ostream& out,
                    const platform::TCodePage& page) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ',';
    line += CsvQuote(FieldText(cursor, fields[i], page));
  }
  // A one-field row holding NULL would be an empty line, which CSV
  // readers skip as no row at all. No text is empty (the engine keeps an
  // empty string as NULL), so the quoted empty field is NULL unambiguously.
  if (line.empty()) line = "\"\"";
  out << line << "\r\n";
}

void WriteCsv(TEngineCursor& cursor, std::ostream& out, const platform::TCodePage& page) {
  const auto fields = cursor.Layout().Fields;
  WriteCsvHeader(cursor, out, page);
  // Records come in the cursor's current order.
  for (cursor.First(); cursor.OnRecord(); cursor.Next()) WriteCsvRecord(cursor, fields, out, page);
}

}  // namespace gavrix::app
