/*
 * Opens a local directory's tables for the table commands and turns field values into the tool's
 * CSV text. TLocalTables owns one engine session and the directory it opened, and Open makes
 * cursors on that directory, so each cursor must go before the TLocalTables that made it.
 * FieldText formats one field of a cursor's current record according to the field's type, and
 * CsvQuote wraps the result for a CSV line.
 */
#include "cli/local_tables.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "engine/core/data_engine.h"
#include "engine/core/date_time.h"
#include "platform/code_page.h"

namespace gavrix::cli {

TLocalTables::TLocalTables(const std::string& directory, const std::string& password) {
  // An empty listing of a directory that is not there would read as success.
  std::error_code ec;
  // The in-memory database name skips the check; any other name must be an existing directory.
  if (!SameNameNoCase(directory, kMemoryDatabaseName) && !std::filesystem::is_directory(directory, ec))
    throw EDatabaseError("The directory '" + directory + "' does not exist");
  InstallLocalSessions();
  session_ = &AsLocalSession(Engine().CreateSession());
  if (!password.empty()) session_->AddPassword(password);
  directory_ = &session_->OpenDirectory(directory);
}

// Frees the session this object created; directory_ came from it and must not be used afterwards.
TLocalTables::~TLocalTables() { Engine().FreeSession(*session_); }

std::unique_ptr<TDataCursor> TLocalTables::Open(const std::string& table) const {
  auto cursor = std::make_unique<TDataCursor>(*directory_, table, false, true);
  // Opening here hands callers a ready cursor; if OpenTable throws, the unique_ptr frees the
  // cursor.
  cursor->OpenTable();
  return cursor;
}

namespace {

std::string DateText(std::int64_t days) {
  std::int32_t y, m, d;
  DecodeDayNumber(std::int32_t(days), y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

// Splits milliseconds since midnight: 3723004 gives hour 1, 62 % 60 = 2 minutes, 3723 % 60 = 3
// seconds and 4 ms, so "01:02:03.004".
std::string TimeText(std::int64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60),
                int(ms % 1000));
  return buf;
}

std::string DoubleText(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// fixed4 holds the value times 10000: -12345 with scale 2 gives "1" and fraction "2345" cut to
// "23", so "-1.23"; scale 6 pads the fraction to "234500"; scale 0 writes no point.
std::string BcdText(std::int64_t fixed4, int scale) {
  const bool negative = fixed4 < 0;
  // Negating in unsigned arithmetic is defined even for the most negative int64.
  unsigned long long a = negative ? 0ull - static_cast<unsigned long long>(fixed4) : static_cast<unsigned long long>(fixed4);
  std::string digits = std::to_string(a / 10000);
  std::string frac = std::to_string(a % 10000);
  frac.insert(0, 4 - frac.size(), '0');
  if (scale < 4) frac.resize(std::size_t(scale));  // stored values carry only `scale` decimals
  else frac.append(std::size_t(scale - 4), '0');
  return (negative ? "-" : "") + digits + (scale > 0 ? "." + frac : "");
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace

std::string FieldText(TDataCursor& cursor, const TFieldDescriptor& f) {
  const TFieldValue v = cursor.GetField(f.FieldNumber);
  if (std::holds_alternative<std::monostate>(v)) return {};
  switch (f.Type) {
    case ftEngineString: return platform::AnsiCodePage().ToUtf8(std::get<std::string>(v));
    case ftEngineDate: return DateText(std::get<std::int64_t>(v));
    case ftEngineTime: return TimeText(std::get<std::int64_t>(v));
    case ftEngineTimestamp: {
      const double t = std::get<double>(v);
      // Flooring keeps the time of day within one day even before day zero: -1 ms gives day -1 and
      // the day's last millisecond.
      const std::int64_t days = std::int64_t(std::floor(t / kMsecsPerDay));
      return DateText(days) + " " + TimeText(std::int64_t(t - double(days) * kMsecsPerDay));
    }
    case ftEngineBoolean: return std::get<bool>(v) ? "true" : "false";
    case ftEngineFloat: return DoubleText(std::get<double>(v));
    case ftEngineBcd: return BcdText(std::get<TBcdValue>(v).Fixed4, f.Scale);
    case ftEngineBytes:
    case ftEngineVarBytes: return Hex(std::get<std::vector<std::uint8_t>>(v));
    case ftEngineBlob: {
      // A memo as text, other BLOBs as hex.
      const std::vector<std::uint8_t> value = cursor.ReadBlobValue(f.FieldNumber);
      if (f.SubType == fstMemo) return platform::AnsiCodePage().ToUtf8(std::string(value.begin(), value.end()));
      return Hex(value);
    }
    default:
      // Integer kinds land here and print in decimal; any other value type gives empty text.
      if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
      return {};
  }
}

std::string CsvQuote(const std::string& text) {
  // Quotes only when a comma, quote, CR or LF appears; inner quotes are doubled, so a"b becomes
  // "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string q = "\"";
  for (char c : text) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

}  // namespace gavrix::cli
