/*
 * Turns a source table's structure into Gavrix field and index definitions and logs every change
 * it makes. Fields and indexes are copied, and names and sizes are brought within the engine's
 * limits. Validity checks become required flags and min, max and default texts, and index field
 * lists are rewritten for renamed fields. MapStructure runs these steps in order, and the other
 * functions are its helpers plus text formatting of dates, times, floats and paths.
 */
#include "app/core/structure_mapping.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "bde/source_error.h"
#include "components/field_defs.h"

namespace gavrix::app {
namespace {

// Only spaces are stripped; tabs and other whitespace stay, so "  A B " becomes "A B".
std::string Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// MapStructure creates fields of these types with size 0 instead of passing them through
// ConvertFieldSize.
bool IsBlobLike(TFieldType t) {
  return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo || t == ftTypedBinary;
}

// Every failed source call is reported as an invalid-handle source error that names the table, the
// call and its numeric result; it never returns.
[[noreturn]] void RaiseBdeError(const char* call, bde::DBIResult rc, const std::string& table) {
  bde::RaiseSourceError(bde::TSourceErrorKind::seInvalidHandle, table,
                        std::string(call) + " failed with result " + std::to_string(rc));
}

// Reads the first sizeof(T) bytes of the value buffer as a T in native byte order; memcpy avoids
// alignment and aliasing problems, and the static_assert keeps the read inside the buffer.
template <typename T>
T Native(const std::array<std::uint8_t, bde::DBIMAXSCFLDLEN>& buffer) {
  static_assert(sizeof(T) <= bde::DBIMAXSCFLDLEN);
  T v;
  std::memcpy(&v, buffer.data(), sizeof v);
  return v;
}

// Takes the text up to the first zero byte, or the whole buffer when it holds none, so a value
// without a terminator is not read past the buffer.
std::string NativeText(const std::array<std::uint8_t, bde::DBIMAXSCFLDLEN>& buffer) {
  const char* p = reinterpret_cast<const char*>(buffer.data());
  return std::string(p, strnlen(p, buffer.size()));
}

std::string DecodedDate(bde::DBIDATE date) {
  std::uint16_t month = 0, day = 0;
  std::int16_t year = 0;
  bde::DbiDateDecode(date, month, day, year);  // result not checked
  return DateText(year, month, day);
}

// The decoded milliseconds are split into seconds and milliseconds: 12345 gives second 12 and
// millisecond 345.
std::string DecodedTime(bde::TIME time) {
  std::uint16_t hour = 0, minute = 0, msecs = 0;
  bde::DbiTimeDecode(time, hour, minute, msecs);
  return TimeText(hour, minute, msecs / 1000, msecs % 1000);
}

}  // namespace

// Renders a check value as text by field type. The indicator is the check's has-value flag, and
// its special values select the current-date or current-time keywords instead of the stored bytes.
// Types without a case give empty text.
std::string CheckValueText(TFieldType type, std::uint16_t indicator,
                           const std::array<std::uint8_t, bde::DBIMAXSCFLDLEN>& value) {
  switch (type) {
    case ftString:
    case ftFixedChar:
      return NativeText(value);
    case ftSmallint:
      return std::to_string(Native<std::int16_t>(value));
    case ftInteger:
      return std::to_string(Native<std::int32_t>(value));
    case ftWord:
      return std::to_string(Native<std::uint16_t>(value));
    case ftBoolean:
      // Any nonzero 32-bit value reads as True.
      return Native<std::int32_t>(value) != 0 ? "True" : "False";
    case ftFloat:
      return FloatText(Native<double>(value));
    case ftBCD: {
      double d = 0;
      // BCD goes through a double, and FloatText then prints at most 15 significant digits.
      bde::DbiBcdToFloat(Native<bde::FMTBcd>(value), d);
      return FloatText(d);
    }
    case ftDate:
      return indicator == bde::kValueCurrentDate ? "CURRENT_DATE" : DecodedDate(Native<bde::DBIDATE>(value));
    case ftTime:
      return indicator == bde::kValueCurrentTime ? "CURRENT_TIME" : DecodedTime(Native<bde::TIME>(value));
    case ftDateTime: {
      // A datetime field uses the current-time indicator, and it is written as CURRENT_TIMESTAMP.
      if (indicator == bde::kValueCurrentTime) return "CURRENT_TIMESTAMP";
      bde::DBIDATE date = 0;
      bde::TIME time = 0;
      bde::DbiTimeStampDecode(Native<bde::TIMESTAMP>(value), date, time);
      return DecodedDate(date) + " " + DecodedTime(time);
    }
    case ftLargeint:
      return std::to_string(Native<std::int64_t>(value));
    default:
      return {};
  }
}

namespace {

// Lists the same types as the cases of CheckValueText; for any other type, CopyValidityCheck
// copies no min, max or default at all.
bool CarriesValueText(TFieldType type) {
  switch (type) {
    case ftString: case ftFixedChar: case ftSmallint: case ftInteger: case ftWord: case ftBoolean:
    case ftFloat: case ftBCD: case ftDate: case ftTime: case ftDateTime: case ftLargeint:
      return true;
    default:
      return false;
  }
}

// Builds a new string instead of replacing in place. The search resumes after each hit, so text
// brought in by `to` is never matched again: replacing "A" with "AA" in "ABA" gives "AABAA". An
// empty `from` leaves the text unchanged.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  out.append(text, pos);
  text = std::move(out);
}

}  // namespace

// ASCII letters, the underscore and bytes 128 to 254 may start a name; digits, byte 255 and other
// punctuation may not.
bool IsNameStartChar(char c) noexcept {
  auto b = static_cast<unsigned char>(c);
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || (b >= 128 && b <= 254);
}

// Only expressions made of '+'-joined terms are accepted; any parenthesis or minus sign rules the
// expression out.
bool CanConvertExpression(std::string_view expression) noexcept {
  return expression.find_first_of("()-") == std::string_view::npos;
}

// Turns a '+'-joined expression into a ';'-separated list, each piece trimmed of spaces. Empty
// pieces before the first non-empty one are dropped and later ones are kept: " A + B+C " gives
// "A;B;C", "+A" gives "A", and "A++B" gives "A;;B".
std::string ConvertExpression(std::string_view expression) {
  std::string out;
  bool started = false;
  std::size_t pos = 0;
  while (true) {
    std::size_t plus = expression.find('+', pos);
    // A length of npos takes the rest of the expression; otherwise the piece ends just before the
    // '+'.
    std::string piece = Trim(expression.substr(pos, plus == std::string_view::npos ? plus : plus - pos));
    if (started) {
      out += ';';
      out += piece;
    } else if (!piece.empty()) {
      out = piece;
      started = true;
    }
    if (plus == std::string_view::npos) break;
    pos = plus + 1;
  }
  return out;
}

// String, byte and fixed-character lengths are capped at kMaxFieldLength, and BCD sizes at
// kMaxBcdDecimals, with one log line for each cap; every other type keeps its size.
std::int32_t ConvertFieldSize(TFieldType type, std::int32_t size, std::string_view field_name,
                              std::string_view table_name, TStatusLog& log) {
  switch (type) {
    case ftString:
    case ftBytes:
    case ftFixedChar:
      if (size > kMaxFieldLength) {
        log.Add("Field length of " + std::string(field_name) + " in table " + std::string(table_name) +
                " exceeds maximum field length of 512, truncated...");
        return kMaxFieldLength;
      }
      return size;
    case ftBCD:
      if (size > kMaxBcdDecimals) {
        log.Add("Field decimals of " + std::string(field_name) + " in source table " + std::string(table_name) +
                " exceeds maximum number of BCD decimals (4), truncated...");
        return kMaxBcdDecimals;
      }
      return size;
    default:
      return size;
  }
}

namespace {

// The name rules shared by fields and indexes; `kind` is "Field" or "Index".
std::string AdjustedName(std::string name, const char* kind, const char* what, std::string_view table_name,
                         TStatusLog& log) {
  // front() needs a non-empty name; both callers return early when the name is empty.
  if (!IsNameStartChar(name.front())) {
    log.Add(std::string(kind) + " name " + name + " in table " + std::string(table_name) +
            " does not begin with an alpha character, renamed to A" + name + "...");
    // The prefix is added before the length check, so a 60-character name that starts with a digit
    // grows to 61 characters and is then cut back to 60.
    name = "A" + name;
  }
  // The log line shows the name after any "A" prefix was added.
  if (name.size() > kMaxNameLength) {
    log.Add(std::string(kind) + " name " + name + " in table " + std::string(table_name) + " exceeds maximum " +
            what + " name length of 60, truncated...");
    name.resize(kMaxNameLength);
  }
  return name;
}

}  // namespace

void ValidateIndexName(TGavrixIndexDef& def, std::string_view table_name, TStatusLog& log) {
  if (def.Name().empty()) return;
  def.SetName(AdjustedName(def.Name(), "Index", "index", table_name, log));
}

void ValidateFieldName(TGavrixFieldDef& def, std::string_view table_name, TStatusLog& log) {
  if (def.Name().empty()) return;
  std::string name = AdjustedName(def.Name(), "Field", "field", table_name, log);
  // The engine's system fields: a user field of that name steps aside.
  if (SameName(name, "RecordID") || SameName(name, "RecordHash")) name = "_" + name;
  def.SetName(name);
}

// The required flag is always copied. Min, max and default are copied only for types
// CheckValueText can render, and each only when its flag is set; the flag also picks the
// current-date or current-time form.
void CopyValidityCheck(TGavrixFieldDef& def, const bde::VCHKDesc& check) {
  def.SetRequired(check.bRequired != 0);
  TFieldType type = def.DataType();
  if (!CarriesValueText(type)) return;
  if (check.bHasMinVal) def.SetMinValue(CheckValueText(type, check.bHasMinVal, check.aMinVal));
  if (check.bHasMaxVal) def.SetMaxValue(CheckValueText(type, check.bHasMaxVal, check.aMaxVal));
  if (check.bHasDefVal) def.SetDefaultValue(CheckValueText(type, check.bHasDefVal, check.aDefVal));
}

void MapStructure(bde::TSourceTable& source, const std::string& table_name, TGavrixFieldDefs& field_defs,
                  TGavrixIndexDefs& index_defs, TStatusLog& log) {
  // 1. Refresh.
  source.UpdateFieldDefs();
  source.UpdateIndexDefs();

  // 2. dBASE's lock field is neither created nor copied.
  auto& source_fields = source.FieldDefs();
  // Walks backward so that an erase does not shift the positions still to be visited; the lock
  // field is removed from the source's own definitions, which the later steps read.
  for (std::size_t i = source_fields.size(); i-- > 0;)
    if (source_fields[i].DataType == ftUnknown && SameName(source_fields[i].Name, "_DBASELOCK"))
      source_fields.erase(source_fields.begin() + std::ptrdiff_t(i));

  // 3. Index definitions. An expression that reads as a field list is
  // carried over only when it names fields the table has: a key the source
  // layer could not resolve (a long field name of a database container that
  // is missing) would otherwise fail the whole table instead of one index.
  auto names_source_fields = [&](const std::string& fields) {
    // Each ';'-separated name must be one of the source's fields or an engine system field; the
    // first unknown name rejects the whole expression.
    std::size_t pos = 0;
    while (true) {
      const std::size_t semicolon = fields.find(';', pos);
      const std::string name = fields.substr(pos, semicolon == std::string::npos ? semicolon : semicolon - pos);
      bool known = SameName(name, "RecordID") || SameName(name, "RecordHash");
      for (const auto& f : source_fields) known = known || SameName(f.Name, name);
      if (!known) return false;
      if (semicolon == std::string::npos) return true;
      pos = semicolon + 1;
    }
  };
  for (const auto& src : source.IndexDefs()) {
    TGavrixIndexDef* def = nullptr;
    // An expression index becomes a field-list index: the expression is converted and the
    // expression option is dropped. A rejected one is logged and skipped, not raised, so the other
    // indexes still go through.
    if (src.Options.Contains(ixExpression)) {
      if (!CanConvertExpression(src.Expression) || !names_source_fields(ConvertExpression(src.Expression))) {
        log.Add("Expression index " + Trim(src.Name) + " in source table " + table_name + " not transferred...");
        continue;
      }
      def = &index_defs.Add(src.Name, ConvertExpression(src.Expression), src.Options - TIndexOptions{ixExpression},
                            src.DescFields, icFull, false);
    } else {
      def = &index_defs.Add(src.Name, src.Fields, src.Options, src.DescFields, icFull, false);
    }
    // The name is adjusted after the index is added, so the index keeps its place in the list.
    ValidateIndexName(*def, table_name, log);
  }

  // 4. Field definitions, numbered by their position in the source.
  std::int32_t number = 0;
  for (const auto& src : source_fields) {
    ++number;
    // BLOB-like fields get size 0 and skip the size conversion and its log lines.
    std::int32_t size =
        IsBlobLike(src.DataType) ? 0 : ConvertFieldSize(src.DataType, src.Size, src.Name, table_name, log);
    // Required comes from the field definition here; the empty min, max and default texts are
    // filled in by step 5.
    TGavrixFieldDef& def =
        field_defs.Add(number, src.Name, src.DataType, size, src.Required, "", "", "", "", fcNoChange, 0);
    ValidateFieldName(def, table_name, log);
  }

  // 5. Validity checks.
  bde::CURProps props{};
  // A failed call raises through RaiseBdeError; the definitions added up to this point stay in
  // field_defs and index_defs.
  if (auto rc = bde::DbiGetCursorProps(source.Handle(), props); rc != bde::DBIERR_NONE)
    RaiseBdeError("DbiGetCursorProps", rc, table_name);
  // Checks are numbered from 1. `n != 0` ends the loop when n wraps around, which happens if
  // iValChecks is 65535.
  for (std::uint16_t n = 1; n <= props.iValChecks && n != 0; ++n) {
    bde::VCHKDesc check{};
    if (auto rc = bde::DbiGetVChkDesc(source.Handle(), n, check); rc != bde::DBIERR_NONE)
      RaiseBdeError("DbiGetVChkDesc", rc, table_name);
    // iFldNum is 1-based; a check that names field 0, or a field past those created, is skipped.
    if (check.iFldNum == 0 || check.iFldNum > field_defs.Count()) continue;
    CopyValidityCheck(field_defs[check.iFldNum - 1u], check);
  }

  // 6. Index field lists follow renamed fields (a plain, case-sensitive
  // substring replacement over the whole list).
  for (std::size_t j = 0; j < source_fields.size() && j < field_defs.Count(); ++j) {
    const std::string& from = source_fields[j].Name;
    const std::string& to = field_defs[j].Name();
    // Only fields renamed by the "A" prefix, truncation or the system-name rule lead to a rewrite,
    // and the rewrite is applied to the lists of all indexes.
    if (from == to) continue;
    for (std::size_t k = 0; k < index_defs.Count(); ++k) {
      std::string fields = index_defs[k].Fields();
      // Every occurrence is replaced: with 1ST renamed to A1ST, "1ST;NAME" becomes "A1ST;NAME".
      ReplaceAll(fields, from, to);
      index_defs[k].SetFields(fields);
    }
  }
}

// Cuts from the last dot only when that dot lies in the final path component, so "dir.d/file"
// stays as it is and "a.tar.gz" becomes "a.tar".
std::string RemoveFileExt(std::string_view name) {
  std::size_t dot = name.rfind('.');
  std::size_t sep = name.find_last_of("\\/");
  if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep))
    return std::string(name.substr(0, dot));
  return std::string(name);
}

// Trims spaces, leaves an empty path empty, and appends kPathDelimiter only when it is not already
// the last character.
std::string AddPathDelimiter(std::string_view path) {
  std::string s = Trim(path);
  if (s.empty()) return s;
  if (s.back() != kPathDelimiter) s += kPathDelimiter;
  return s;
}

// Zero-padded year-month-day; a year below 1000 still gets four digits.
std::string DateText(int year, int month, int day) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

// Hours and minutes are always printed, seconds only when nonzero, and unpadded milliseconds only
// along with seconds: 09:05:00.250 prints "09:05", and 09:05:07.050 prints "09:05:07.50".
std::string TimeText(int hour, int minute, int seconds, int msecs) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
  if (seconds != 0) {
    n += std::snprintf(buf + n, sizeof buf - std::size_t(n), ":%02d", seconds);
    if (msecs != 0) std::snprintf(buf + n, sizeof buf - std::size_t(n), ".%d", msecs);
  }
  return buf;
}

std::string FloatText(double value) {
  // Shortest form of %.15g, written without the C library's locale and with
  // the exponent as "E" plus digits ("1E20", "1.5E-7").
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  // A failed conversion leaves the string empty.
  std::string s(buf, ec == std::errc() ? end : buf);
  std::size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mantissa = s.substr(0, e);
  std::string exponent = s.substr(e + 1);
  bool negative = !exponent.empty() && exponent[0] == '-';
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
  // Strips the exponent's leading zeros but keeps at least one digit: "1e+20" becomes "1E20" and
  // "1.5e-07" becomes "1.5E-7".
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return mantissa + "E" + (negative ? "-" : "") + exponent;
}

}  // namespace gavrix::app
