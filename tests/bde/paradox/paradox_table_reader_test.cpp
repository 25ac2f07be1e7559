// The Paradox reader against the real tables under shared/data/sources/px-*
// and their reference dumps (*.oracle.csv from independent readers).
#include "bde/paradox/paradox_table_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bde/source_error.h"
#include "engine/core/md5.h"
#include "tests/support/csv.h"
#include "tests/support/shared_data.h"

namespace gavrix::bde::paradox {
namespace {

namespace fs = std::filesystem;

using test::SourcesDir;

// Turns each byte into two lowercase hex digits, high nibble first, so the byte 0xAB becomes "ab".
// The oracle uses this form for ftBytes values and for MD5 digests.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) out += digits[b >> 4], out += digits[b & 15];
  return out;
}

// Converts a day number to "YYYY-MM-DD" through DecodeDayNumber. Years outside 1..9999 do not fit
// the four-digit form, so they come back as the raw count, for example "#days:-5". The oracle
// files must use that same marker.
std::string DateText(std::int32_t days) {
  std::int32_t y = 0, m = 0, d = 0;
  DecodeDayNumber(days, y, m, d);
  if (y < 1 || y > 9999) return "#days:" + std::to_string(days);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

// Splits milliseconds since midnight into hours, minutes and seconds. For example, 30600500 gives
// 8 hours, 510 % 60 = 30 minutes and 30600 % 60 = 0 seconds. The ".500" part is added only when
// the millisecond remainder is not zero, so the result is "08:30:00.500", while 30600000 gives
// plain "08:30:00".
std::string TimeText(std::int32_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
  std::string s = buf;
  if (ms % 1000) {
    std::snprintf(buf, sizeof buf, ".%03d", ms % 1000);
    s += buf;
  }
  return s;
}

// A decimal text as the engine's BCD holds it: x 10000, rounded half away
// from zero at the 4th decimal.
std::int64_t Fixed4Of(std::string_view text) {
  // The sign is taken off first so that rounding works on the magnitude, then put back; this is
  // what makes the rounding go away from zero.
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  // When there is no '.', find returns npos, and min clamps the point to the end of the text.
  const std::size_t point = std::min(text.find('.'), text.size());
  std::string fraction(point < text.size() ? text.substr(point + 1) : std::string_view());
  // The fraction is padded to at least five digits, so fraction[4] always exists as the rounding
  // digit. Digits after the fifth are never looked at.
  fraction.resize(std::max<std::size_t>(fraction.size(), 5), '0');
  // Integer digits followed by exactly four fraction digits give the value times 10000. For
  // example, "-0.01" gives "0" + "0100" = 100, the fifth digit '0' adds nothing, and the result is
  // -100. For "1234.56785" the value is 12345678, then the '5' rounds it up to 12345679.
  std::int64_t v = std::stoll(std::string(text.substr(0, point)) + fraction.substr(0, 4));
  if (fraction[4] >= '5') ++v;
  return negative ? -v : v;
}

// The value as the oracle writes it.
std::string OracleText(const TSourceFieldDef& def, const TSourceValue& v, const platform::TCodePage& page) {
  // BCD, Float and Currency are checked numerically by the test before this function is reached.
  // Any other type not listed here falls through to "?".
  switch (def.DataType) {
    case ftString: return page.ToUtf8(v.AsBytes());
    case ftSmallint:
    case ftInteger:
    case ftAutoInc: return std::to_string(v.AsInteger());
    case ftBoolean: return v.AsBoolean() ? "true" : "false";
    case ftDate: return DateText(v.AsDateTime().Days);
    case ftTime: return TimeText(v.AsDateTime().Msecs);
    case ftDateTime: {
      const TTimeStamp t = v.AsDateTime();
      std::int32_t y = 0, m = 0, d = 0;
      DecodeDayNumber(t.Days, y, m, d);
      if (y < 1) {
        char buf[48];
        // For days before year 1, the instant is written as its total milliseconds with one
        // decimal, which is the oracle's own marker.
        std::snprintf(buf, sizeof buf, "#ms:%.1f", static_cast<double>(t.Days) * kMsecsPerDay + t.Msecs);
        return buf;
      }
      return DateText(t.Days) + "T" + TimeText(t.Msecs);
    }
    case ftBytes: return Hex(v.AsBytes());
    case ftMemo:
    case ftFmtMemo:
    case ftBlob:
    case ftGraphic:
    // Blob-like fields are compared by their byte length and the hex MD5 of their content, not by
    // the bytes themselves.
    case ftParadoxOle: return "len:" + std::to_string(v.AsBytes().size()) + ";md5:" + Hex(std::string_view(
                                  reinterpret_cast<const char*>(Md5(v.AsBytes()).data()), 16));
    default: return "?";
  }
}

// One table per test instance. The code page is forced only when the case gives one.
struct TOracleCase {
  const char* Table;       // relative to the sources directory
  const char* CodePage;    // forced when the header names none; nullptr = header
};

class OracleTest : public ::testing::TestWithParam<TOracleCase> {};

// Checks in this order: the header row against the field names, the record count, the field types
// against the structure oracle, and then every record, value by value.
TEST_P(OracleTest, FieldsCountAndValuesMatchTheOracle) {
  REQUIRE_SHARED_SOURCES();
  const fs::path path = SourcesDir() / GetParam().Table;
  TReaderOptions options{.Path = path};
  if (GetParam().CodePage) options.CodePage = platform::TCodePage::Find(GetParam().CodePage);
  TParadoxTableReader reader(options);
  const auto rows = test::ReadCsvFile(path.string() + ".oracle.csv");
  ASSERT_FALSE(rows.empty());
  const auto& defs = reader.FieldDefs();
  // The CSV has one column per field plus one last column, which lists the indices of the NULL
  // fields.
  ASSERT_EQ(rows[0].size(), defs.size() + 1);
  const platform::TCodePage& page = *reader.CodePage();
  for (std::size_t i = 0; i < defs.size(); ++i) EXPECT_EQ(page.ToUtf8(defs[i].Name), rows[0][i]);
  // Every CSV row after the header stands for exactly one record.
  ASSERT_EQ(reader.RecordCount(), static_cast<std::int32_t>(rows.size() - 1));

  // Types as the structure oracle reports them, in field order.
  std::ifstream st(path.string() + ".structure.oracle.json");
  // The whole structure JSON is read into memory.
  const std::string json((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
  const std::string type_key = "\"type\": \"";
  // This is a plain text scan, not a JSON parse. The k-th `"type": "` occurrence is paired with
  // the k-th field, so it depends on that exact spacing and on types appearing in field order. The
  // scan stops once every field has been checked.
  std::size_t k = 0;
  for (std::size_t at = json.find(type_key); at != std::string::npos && k < defs.size();
       at = json.find(type_key, at + 1), ++k) {
    const std::size_t begin = at + type_key.size();
    EXPECT_EQ(FieldTypeShortName(defs[k].DataType), json.substr(begin, json.find('"', begin) - begin))
        << defs[k].Name;
  }

  // One value vector is reused for every record that ReadNext fills.
  std::vector<TSourceValue> values(defs.size());
  std::size_t row = 1;
  std::size_t mismatches = 0;
  while (reader.ReadNext(values)) {
    ASSERT_LT(row, rows.size());
    const auto& expected = rows[row];
    // NULL fields are gathered as semicolon-joined indices; for example, NULL fields 0 and 3 give
    // "0;3". This is compared with the last CSV column.
    std::string nulls;
    for (std::size_t i = 0; i < defs.size(); ++i) {
      if (values[i].IsNull()) {
        if (!nulls.empty()) nulls += ';';
        nulls += std::to_string(i);
        continue;
      }
      const std::string& want = expected[i];
      if (want.rfind("#bcd:", 0) == 0) continue;  // digits above 9: checked by a case of its own
      if (defs[i].DataType == ftBCD) {
        // A BCD value is compared as the scaled integer from Fixed4Of, so "1234.5" must equal
        // 12345000.
        EXPECT_EQ(values[i].AsBcd(), Fixed4Of(want)) << "row " << row << " " << defs[i].Name << " " << want;
        continue;
      }
      if (defs[i].DataType == ftFloat || defs[i].DataType == ftCurrency) {
        // Float and Currency values must be exactly equal to strtod's parse of the oracle text;
        // there is no tolerance.
        EXPECT_EQ(values[i].AsFloat(), std::strtod(want.c_str(), nullptr)) << "row " << row << " " << defs[i].Name;
        continue;
      }
      const std::string got = OracleText(defs[i], values[i], page);
      if (got != want && ++mismatches < 10) ADD_FAILURE() << "row " << row << " field " << defs[i].Name << ": " << got << " != " << want;
    }
    EXPECT_EQ(nulls, expected.back()) << "row " << row;
    ++row;
  }
  // Reaching rows.size() means the reader returned exactly as many records as the oracle has data
  // rows.
  EXPECT_EQ(row, rows.size());
  EXPECT_EQ(mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    RealTables, OracleTest,
    ::testing::Values(
        TOracleCase{"px-paradoxdriver-areas/AREACODE.DB", "437"}, TOracleCase{"px-paradoxdriver-areas/STATES.DB", "437"},
        TOracleCase{"px-paradoxdriver-areas/ZIPCODES.DB", nullptr}, TOracleCase{"px-paradoxdriver-db/AREACODE.DB", nullptr},
        TOracleCase{"px-paradoxdriver-db/AREACODES.DB", nullptr}, TOracleCase{"px-paradoxdriver-db/CONTACTS.DB", nullptr},
        TOracleCase{"px-paradoxdriver-db/CUSTOMER.DB", nullptr}, TOracleCase{"px-paradoxdriver-db/DECIMAL.DB", nullptr},
        TOracleCase{"px-paradoxdriver-db/GENERAL.DB", nullptr}, TOracleCase{"px-paradoxdriver-db/HERCULES.DB", nullptr},
        TOracleCase{"px-paradoxdriver-db/ORDERS.DB", nullptr}, TOracleCase{"px-paradoxdriver-db/ROMAN8.db", "1051"},
        TOracleCase{"px-paradoxdriver-db/SERVER.DB", nullptr}, TOracleCase{"px-paradoxdriver-fields/bcd.db", nullptr},
        TOracleCase{"px-paradoxdriver-encrypt/encrypted.db", nullptr},
        TOracleCase{"px-paradoxdriver-encrypt/encrypted35.db", nullptr},
        TOracleCase{"px-paradoxdriver-encrypt/encryptedmemo.db", nullptr},
        TOracleCase{"px-paradoxdriver-fields/bytes.db", nullptr}, TOracleCase{"px-paradoxdriver-fields/date35.db", nullptr},
        TOracleCase{"px-paradoxdriver-fields/date4.db", nullptr}, TOracleCase{"px-paradoxdriver-fields/date5.db", nullptr},
        TOracleCase{"px-paradoxdriver-fields/date7.db", nullptr}, TOracleCase{"px-paradoxdriver-fields/fmemo.db", nullptr},
        TOracleCase{"px-paradoxdriver-fields/graphic.db", nullptr}, TOracleCase{"px-paradoxdriver-fields/graphic240.db", nullptr},
        TOracleCase{"px-paradoxdriver-fields/logical.db", nullptr}, TOracleCase{"px-paradoxdriver-fields/long.db", nullptr},
        TOracleCase{"px-paradoxdriver-fields/memo.db", nullptr}, TOracleCase{"px-paradoxdriver-fields/ole.db", nullptr},
        TOracleCase{"px-paradoxdriver-fields/time.db", nullptr}, TOracleCase{"px-paradoxdriver-fields/timestamp.db", nullptr},
        TOracleCase{"px-paradoxdriver-joins/A.db", nullptr}, TOracleCase{"px-paradoxdriver-joins/B.db", nullptr},
        TOracleCase{"px-paradoxdriver-joins/C.DB", nullptr}, TOracleCase{"px-paradoxdriver-joins/case.db", nullptr},
        TOracleCase{"px-paradoxdriver-joins/destination.db", nullptr}, TOracleCase{"px-paradoxdriver-joins/fk1.db", nullptr},
        TOracleCase{"px-paradoxdriver-joins/fk2.db", nullptr}, TOracleCase{"px-paradoxdriver-joins/fk3.db", nullptr},
        TOracleCase{"px-paradoxdriver-joins/fk4.db", nullptr}, TOracleCase{"px-paradoxdriver-joins/indexed.db", nullptr},
        TOracleCase{"px-paradoxdriver-joins/joina.db", nullptr}, TOracleCase{"px-paradoxdriver-joins/joinb.db", nullptr},
        TOracleCase{"px-paradoxdriver-joins/multiple.db", nullptr}, TOracleCase{"px-paradoxdriver-joins/origin.db", nullptr},
        TOracleCase{"px-paradoxdriver-joins/paradox-ascii.db", nullptr}, TOracleCase{"px-paradoxdriver-joins/primary.db", nullptr},
        TOracleCase{"px-paradoxdriver-joins/to_multiple.db", nullptr}, TOracleCase{"px-paradoxdriver-joins/two.db", nullptr},
        TOracleCase{"px-rparadox-extdata/TypSammlung.DB", nullptr}, TOracleCase{"px-rparadox-extdata/empty.db", nullptr},
        TOracleCase{"px-rparadox-extdata/of.db", "866"}, TOracleCase{"px-rparadox-extdata/of_cp866.db", nullptr}),
    [](const auto& info) {
      // The test name drops the leading "px-" and replaces every non-alphanumeric character with
      // '_', because gtest accepts only those characters. For example,
      // "px-paradoxdriver-db/AREACODE.DB" becomes "paradoxdriver_db_AREACODE_DB".
      std::string name = std::string(info.param.Table).substr(3);
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

}  // namespace
}  // namespace gavrix::bde::paradox
