/*
 * Implements BDE-style calls on a cursor's table reader and on date, time, timestamp and BCD
 * values. Each call returns a DBIResult and writes its output parameters only when it returns
 * DBIERR_NONE. Times are milliseconds within a day, and a timestamp is a day number times
 * kMsecsPerDay plus such a time.
 */
#include "bde/bde_api.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bde/source_table.h"
#include "bde/source_value.h"

namespace gavrix::bde {

namespace {
// Zero-fills the array and copies at most N-1 bytes, so the text always ends in a 0 byte. With N =
// 8, "TABLEFILE" is stored as "TABLEFI".
template <std::size_t N>
void CopyText(std::array<char, N>& out, std::string_view text) {
  out.fill(0);
  std::memcpy(out.data(), text.data(), std::min(text.size(), N - 1));
}
}  // namespace

DBIResult DbiGetCursorProps(hDBICur cursor, CURProps& props) {
  if (!cursor || !cursor->Active()) return DBIERR_INVALIDHNDL;
  TTableReader& r = cursor->Reader();
  CURProps p;
  CopyText(p.szName, cursor->FilePath().filename().string());
  CopyText(p.szTableType, r.TableType());
  p.iFields = static_cast<std::uint16_t>(r.FieldDefs().size());
  p.iRecBufSize = r.RecordSize();
  p.iIndexes = static_cast<std::uint16_t>(r.IndexDefs().size());
  p.iValChecks = static_cast<std::uint16_t>(r.ValidityChecks().size());
  p.iCodePage = static_cast<std::int32_t>(r.CodePage()->Number());
  p.iTblLevel = r.Level();
  props = p;
  return DBIERR_NONE;
}

DBIResult DbiGetVChkDesc(hDBICur cursor, std::uint16_t check_number, VCHKDesc& desc) {
  if (!cursor || !cursor->Active()) return DBIERR_INVALIDHNDL;
  const auto& checks = cursor->Reader().ValidityChecks();
  // check_number is 1-based: 1 selects checks[0], and 0 or any number above the count is out of
  // range.
  if (check_number < 1 || check_number > checks.size()) return DBIERR_OUTOFRANGE;
  desc = checks[check_number - 1u];
  return DBIERR_NONE;
}

DBIResult DbiDateDecode(DBIDATE date, std::uint16_t& month, std::uint16_t& day, std::int16_t& year) {
  std::int32_t y, m, d;
  DecodeDayNumber(date, y, m, d);
  month = static_cast<std::uint16_t>(m);
  day = static_cast<std::uint16_t>(d);
  year = static_cast<std::int16_t>(y);
  return DBIERR_NONE;
}

DBIResult DbiDateEncode(std::uint16_t month, std::uint16_t day, std::int16_t year, DBIDATE& date) {
  if (!IsValidDate(year, month, day)) return DBIERR_OUTOFRANGE;
  date = EncodeDayNumber(year, month, day);
  return DBIERR_NONE;
}

DBIResult DbiTimeDecode(TIME time, std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& msecs) {
  // The time is first reduced modulo one day. Example: 45,296,789 gives hour 12, minute 34 and
  // msecs 56,789, which holds seconds and milliseconds together.
  time %= static_cast<TIME>(kMsecsPerDay);
  hour = static_cast<std::uint16_t>(time / 3'600'000);
  minute = static_cast<std::uint16_t>(time / 60'000 % 60);
  msecs = static_cast<std::uint16_t>(time % 60'000);
  return DBIERR_NONE;
}

DBIResult DbiTimeEncode(std::uint16_t hour, std::uint16_t minute, std::uint16_t msecs, TIME& time) {
  if (hour > 23 || minute > 59 || msecs > 59'999) return DBIERR_OUTOFRANGE;
  // Inverse of decode: 12, 34 and 56,789 give 45,296,789.
  time = hour * 3'600'000u + minute * 60'000u + msecs;
  return DBIERR_NONE;
}

DBIResult DbiTimeStampDecode(TIMESTAMP stamp, DBIDATE& date, TIME& time) {
  // NaN, infinities and magnitudes above 1e15 are rejected before the conversion to int64.
  if (!std::isfinite(stamp) || std::fabs(stamp) > 1e15) return DBIERR_OUTOFRANGE;
  const auto ms = static_cast<std::int64_t>(std::floor(stamp));
  std::int64_t days = ms / kMsecsPerDay, rest = ms % kMsecsPerDay;
  // Integer division truncates toward zero, so a negative remainder is moved into the previous
  // day: -1 ms becomes day -1 with time kMsecsPerDay - 1.
  if (rest < 0) {
    rest += kMsecsPerDay;
    --days;
  }
  date = static_cast<DBIDATE>(days);
  time = static_cast<TIME>(rest);
  return DBIERR_NONE;
}

DBIResult DbiTimeStampEncode(DBIDATE date, TIME time, TIMESTAMP& stamp) {
  stamp = static_cast<double>(date) * kMsecsPerDay + time;
  return DBIERR_NONE;
}

// Digits are packed two per byte, high nibble first. The low six bits of iSignSpecialPlaces give
// the decimal places, and bit 0x80 gives the sign. Example: precision 4, bytes 0x12 0x34 and 2
// places give 1234 / 100 = 12.34.
DBIResult DbiBcdToFloat(const FMTBcd& bcd, double& value) {
  const unsigned precision = std::min<unsigned>(bcd.iPrecision, 64);
  const unsigned places = bcd.iSignSpecialPlaces & 0x3F;
  double v = 0;
  for (unsigned i = 0; i < precision; ++i) {
    const std::uint8_t byte = bcd.iFraction[i / 2];
    const unsigned digit = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
    // A nibble above 9 is not a decimal digit, so the whole conversion fails and value is left
    // untouched.
    if (digit > 9) return DBIERR_OUTOFRANGE;
    v = v * 10 + digit;
  }
  v /= std::pow(10.0, static_cast<double>(places));
  value = (bcd.iSignSpecialPlaces & 0x80) ? -v : v;
  return DBIERR_NONE;
}

}  // namespace gavrix::bde
