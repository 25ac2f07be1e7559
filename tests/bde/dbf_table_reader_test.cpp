// The dBASE/FoxPro reader: structures of the real tables against the
// structure dumps, and hand-made files for what no real file shows
// (level-7 properties, .mdx tags, damaged headers and memo files).
#include "bde/dbf_table_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bde/source_error.h"
#include "bde/source_file.h"
#include "bde/source_table.h"
#include "tests/support/dbf_patch.h"
#include "samples/dbf_table_builder.h"
#include "tests/support/shared_data.h"

namespace gavrix::bde {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using test::SourcesDir;

// Each test gets its own scratch directory named from the run's random seed and the test's name,
// so tests never share files; it is emptied on creation in case an earlier run left it behind, and
// removed with everything in it on destruction.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("gavrix-dbf-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes the bytes as the file's whole content, replacing whatever an earlier step of the same
// test left at that path.
void Write(const fs::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Stores v low byte first at at and at+1, the byte order the dBASE headers use; the caller makes
// sure the buffer reaches that far.
void Put16(Bytes& b, std::size_t at, unsigned v) { b[at] = v & 0xFF; b[at + 1] = (v >> 8) & 0xFF; }
// The 32-bit counterpart of Put16, also low byte first.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF; }

using samples::TDbfTableBuilder;

// The session argument is not used; the table is pointed at the file's directory and file name,
// opened, and returned so the call can sit inside an expression.
TSourceTable& OpenTable(TSourceSession&, TSourceTable& table, const fs::path& file) {
  table.SetDatabaseName(file.parent_path().string());
  table.SetTableName(file.filename().string());
  table.Open();
  return table;
}

// --- Real files: structure --------------------------------------------------------------

TEST(DbfStructure, RealTablesMatchTheStructureDumps) {
  REQUIRE_SHARED_SOURCES();
  int tables = 0, indexes = 0;
  for (const auto& set : fs::directory_iterator(SourcesDir())) {
    // Only directories whose names start with "dbf-" hold dBASE sets; rfind at position 0 is a
    // prefix test.
    if (set.path().filename().string().rfind("dbf-", 0) != 0) continue;
    for (const auto& entry : fs::directory_iterator(set.path())) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".dbf.structure.oracle.json")) continue;
      // Strips the 22 characters of ".structure.oracle.json", so "a.dbf.structure.oracle.json"
      // names the table "a.dbf".
      const fs::path file = set.path() / name.substr(0, name.size() - 22);
      SCOPED_TRACE(file.string());
      std::ifstream in(entry.path());
      const nlohmann::json oracle = nlohmann::json::parse(in);
      TSourceSession session;
      TSourceTable table(session);
      OpenTable(session, table, file);
      ++tables;
      ASSERT_EQ(table.FieldDefs().size(), oracle["fields"].size());
      for (std::size_t i = 0; i < table.FieldDefs().size(); ++i) {
        const auto& want = oracle["fields"][i];
        const TSourceFieldDef& def = table.FieldDefs()[i];
        // A null type or size in the dump leaves that attribute unchecked.
        if (!want["type"].is_null()) {
          EXPECT_EQ(FieldTypeShortName(def.DataType), want["type"].get<std::string>()) << def.Name;
        }
        if (!want["size"].is_null()) {
          EXPECT_EQ(def.Size, want["size"].get<int>()) << def.Name;
        }
        // Where the dump gives no type, every field other than string, bytes and varbytes must
        // report size 0.
        if (want["type"].is_null() && def.DataType != ftString && def.DataType != ftBytes && def.DataType != ftVarBytes) {
          EXPECT_EQ(def.Size, 0) << def.Name << ": types without a size report 0";
        }
        EXPECT_EQ(def.Required, want["required"].get<bool>());
      }
      ASSERT_EQ(table.IndexDefs().size(), oracle["indexes"].size());
      for (std::size_t i = 0; i < table.IndexDefs().size(); ++i) {
        const auto& want = oracle["indexes"][i];
        const TSourceIndexDef& def = table.IndexDefs()[i];
        SCOPED_TRACE(def.Name);
        ++indexes;
        EXPECT_EQ(def.Name, want["name"].get<std::string>());
        EXPECT_EQ(def.Options.Contains(ixUnique), want["unique"].get<bool>());
        // Any non-empty "descending" entry in the dump counts as a descending tag.
        EXPECT_EQ(def.Options.Contains(ixDescending), !want["descending"].empty());
        // No dBASE tag is expected to come back as a primary index.
        EXPECT_FALSE(def.Options.Contains(ixPrimary));
        std::string fields;
        // The dump's field list is joined with ';' to compare with Fields, so ["LAST", "FIRST"]
        // becomes "LAST;FIRST".
        for (const auto& f : want["fields"]) fields += (fields.empty() ? "" : ";") + f.get<std::string>();
        // Only when the container file sits beside the table is the unresolved key expected as a
        // plain field name rather than an expression.
        if (want.value("unresolved_key", false) && fs::exists(set.path() / "FOXPRO-DB-TEST.DBC")) {
          // The dump leaves the container's long name unresolved; the
          // container beside the table resolves it to the table's field.
          EXPECT_EQ(def.Fields, want["truncated_field"].get<std::string>());
          EXPECT_FALSE(def.Options.Contains(ixExpression));
        } else if (want["expression"].is_null()) {
          EXPECT_EQ(def.Fields, fields);
          EXPECT_FALSE(def.Options.Contains(ixExpression));
        } else {
          EXPECT_EQ(def.Expression, want["expression"].get<std::string>());
          EXPECT_TRUE(def.Options.Contains(ixExpression));
        }
      }
    }
  }
  // Lower bounds keep the test from passing over an empty or partial collection.
  EXPECT_GE(tables, 40);
  EXPECT_GE(indexes, 15);
}

TEST(DbfStructure, CodePageComesFromTheLanguageDriver) {
  struct Case {
    std::uint8_t version, id;
    std::string name;
    std::uint32_t expected;
  };
  TempDir dir;
  // Files with version byte 0x03 are judged by the language driver byte, those with 0x04 by the
  // driver name, matched whatever its letter case; a zero byte with no name falls back to 1252.
  for (const Case& c : {Case{0x03, 0x26, "", 866}, Case{0x03, 0xC9, "", 1251}, Case{0x03, 0x00, "", 1252},
                        Case{0x04, 0x00, "DB866RU0", 866}, Case{0x04, 0x00, "db852hdc", 852},
                        Case{0x04, 0x00, "DBWINWE0", 1252}}) {
    TDbfTableBuilder spec;
    spec.Version = c.version;
    spec.LanguageDriver = c.id;
    spec.DriverName = c.name;
    spec.Fields = {{"A", 'C', 2}};
    // Every case rewrites the same t.dbf, and each reader opens it afresh.
    Write(dir.path() / "t.dbf", spec.Build());
    TDbfTableReader reader(TReaderOptions{.Path = dir.path() / "t.dbf"});
    EXPECT_EQ(reader.CodePage()->Number(), c.expected) << c.name << " " << int(c.id);
  }
  // A setting fills in for a file without a language driver; forced, it
  // wins over the file.
  TDbfTableBuilder spec;
  spec.Fields = {{"A", 'C', 2}};
  // This file names a driver (0x26, which the first case shows gives 866), so a CodePage option
  // alone does not replace it.
  spec.LanguageDriver = 0x26;
  Write(dir.path() / "t.dbf", spec.Build());
  const auto* cp1251 = platform::TCodePage::FindWindows(1251);
  EXPECT_EQ(TDbfTableReader(TReaderOptions{.Path = dir.path() / "t.dbf", .CodePage = cp1251}).CodePage()->Number(), 866u);
  // With ForceCodePage set, the option wins over the file's own driver.
  EXPECT_EQ(TDbfTableReader(TReaderOptions{.Path = dir.path() / "t.dbf", .CodePage = cp1251, .ForceCodePage = true})
                .CodePage()->Number(),
            1251u);
}

// --- Hand-made files: values ----------------------------------------------------------------

TEST(DbfValues, NumbersDatesAndLogicalsAsTheBdeTypedThem) {
  TempDir dir;
  TDbfTableBuilder spec;
  // By the assertions below, N fields of width 4 read as smallint, 9 as integer and 12 as float,
  // and an N field with decimals as float.
  spec.Fields = {{"SMALL", 'N', 4}, {"INT", 'N', 9}, {"BIG", 'N', 12}, {"AMOUNT", 'N', 10, 2},
                 {"D", 'D', 8},     {"L", 'L', 1},   {"NAME", 'C', 6}};
  // Record takes the deletion flag and one text per field; the rows are a live record, a deleted
  // one, one of blanks and one of unreadable values.
  spec.Records = {spec.Record(' ', {"-123", "12345", "12345678901", "1,200.00", "20240229", "T", " Ann"}),
                  spec.Record('*', {"1", "1", "1", "1.00", "19990101", "F", "delete"}),
                  spec.Record(' ', {"", "", "", "", "00000000", "?", ""}),
                  spec.Record(' ', {"abcd", "12x45", "1.5e300", "********", "20241301", "y", std::string(" \0bc", 4)})};
  Write(dir.path() / "v.dbf", spec.Build());
  TSourceSession session;
  TSourceTable t(session);
  OpenTable(session, t, dir.path() / "v.dbf");
  EXPECT_EQ(t.FieldDefs()[0].DataType, ftSmallint);
  EXPECT_EQ(t.FieldDefs()[1].DataType, ftInteger);
  EXPECT_EQ(t.FieldDefs()[2].DataType, ftFloat);
  EXPECT_EQ(t.FieldDefs()[3].DataType, ftFloat);
  EXPECT_EQ(t.FieldDefs()[4].DataType, ftDate);
  EXPECT_EQ(t.FieldDefs()[5].DataType, ftBoolean);
  EXPECT_EQ(t.FieldDefs()[6].DataType, ftString);
  EXPECT_EQ(t.FieldDefs()[6].Size, 6);
  // The estimate is the header's count of 4, which includes the deleted record; RecordCount counts
  // only the 3 live ones.
  EXPECT_EQ(t.RecordCountEstimate(), 4) << "the header's count, known without a pass";
  EXPECT_EQ(t.RecordCount(), 3) << "the deleted record is not counted";

  t.First();
  EXPECT_EQ(t.Fields(0).Value().AsInteger(), -123);
  EXPECT_EQ(t.Fields(1).Value().AsInteger(), 12345);
  EXPECT_DOUBLE_EQ(t.Fields(2).Value().AsFloat(), 12345678901.0);
  EXPECT_DOUBLE_EQ(t.Fields(3).Value().AsFloat(), 1200.0) << "thousands separator";
  EXPECT_EQ(t.Fields(4).Value().AsDateTime().Days, EncodeDayNumber(2024, 2, 29));
  EXPECT_TRUE(t.Fields(5).Value().AsBoolean());
  // " Ann" is padded with blanks to the field width of 6, and its leading blank stays too.
  EXPECT_EQ(t.Fields(6).Value().AsBytes(), " Ann  ") << "blanks kept as stored";
  EXPECT_TRUE(t.TakeWarnings().empty());

  t.Next();  // blank numbers, zero date, '?' logical: NULL without a warning
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(t.Fields(i).IsNull()) << i;
  // An empty text reads as six blanks, not as NULL.
  EXPECT_EQ(t.Fields(6).Value().AsBytes(), "      ");
  EXPECT_TRUE(t.TakeWarnings().empty());

  // Four values read as NULL but exactly three warnings are expected, the first naming SMALL and
  // the last D; 1.5e300 still parses and 'y' reads as true.
  t.Next();  // garbage: NULL and one warning per value
  EXPECT_TRUE(t.Fields(0).IsNull());
  EXPECT_TRUE(t.Fields(1).IsNull());
  EXPECT_DOUBLE_EQ(t.Fields(2).Value().AsFloat(), 1.5e300);
  EXPECT_TRUE(t.Fields(3).IsNull()) << "overflow stars";
  EXPECT_TRUE(t.Fields(4).IsNull()) << "month 13";
  EXPECT_TRUE(t.Fields(5).Value().AsBoolean());
  EXPECT_EQ(t.Fields(6).Value().AsBytes(), " ") << "text ends at a NUL byte";
  const auto warnings = t.TakeWarnings();
  ASSERT_EQ(warnings.size(), 3u);
  // The message names the file, the record number counting the deleted record, the field and the
  // raw text.
  EXPECT_NE(warnings[0].find("v.dbf', record 4, field SMALL: \"abcd\" is not a number; read as NULL"), std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[2].find("field D: \"20241301\" is not a date"), std::string::npos) << warnings[2];
  t.Next();
  // The third live record was the last, so this Next reaches Eof.
  EXPECT_TRUE(t.Eof());
}

// Decimals are read to the double nearest their text, whatever path the
// reader takes: the same bits as the standard library's conversion, for
// short and long texts, signs, points at either end and negative zero.
TEST(DbfValues, DecimalTextsReadAsTheNearestDouble) {
  TempDir dir;
  TDbfTableBuilder spec;
  // A single N field 20 wide with 6 decimals holds every text below, whatever its own number of
  // decimals.
  spec.Fields = {{"X", 'N', 20, 6}};
  // Hand-picked texts: a negative zero, trailing and leading points, a plus sign, 15 to 17
  // significant digits, and 9007199254740993, which lies just past 2^53 and needs correct
  // rounding.
  std::vector<std::string> texts = {"0.1",  "-0.00", "5.",    ".5",    "-.5",   "+2.25", "999999999999999",
                                    "99999999999999.9", "1234567890123456", "0.000001", "-123456.789012",
                                    "9007199254740993", "0.30000000000000004"};
  std::uint64_t seed = 42;
  // A 64-bit linear congruential generator with a fixed seed, so the 3000 random texts are the
  // same on every run.
  auto next = [&] { return seed = seed * 6364136223846793005u + 1442695040888963407u; };
  for (int i = 0; i < 3000; ++i) {
    // The top 4 bits give 0 to 15, so decimals runs from 0 to 7.
    const int decimals = int(next() >> 60) % 8;
    // The top 5 bits give 0 to 31, so digits runs from 1 to 17.
    const int digits = 1 + int(next() >> 59) % 17;
    // next() >> 11 is below 2^53, so the number has at most 16 digits and the cut keeps up to that
    // many.
    std::string t = std::to_string(next() >> 11).substr(0, std::size_t(digits));
    // The point goes so that `decimals` digits follow it, and only when a digit stays in front:
    // "12345" with 2 becomes "123.45".
    if (decimals > 0 && std::size_t(decimals) < t.size()) t.insert(t.size() - std::size_t(decimals), ".");
    // The top bit makes about half the texts negative.
    if (next() >> 63) t.insert(0, "-");
    texts.push_back(t);
  }
  for (const std::string& t : texts) spec.Records.push_back(spec.Record(' ', {t}));
  Write(dir.path() / "d.dbf", spec.Build());
  TSourceSession session;
  TSourceTable table(session);
  OpenTable(session, table, dir.path() / "d.dbf");
  table.First();
  for (const std::string& t : texts) {
    ASSERT_FALSE(table.Eof());
    // std::from_chars does not accept a leading '+', so the reference value is taken from the text
    // without it.
    const std::string plain = t[0] == '+' ? t.substr(1) : t;
    double want = 0;
    std::from_chars(plain.data(), plain.data() + plain.size(), want);
    // Comparing the bits, not the values, tells -0.0 from 0.0 and catches results one unit in the
    // last place away.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(table.Fields(0).Value().AsFloat()), std::bit_cast<std::uint64_t>(want)) << t;
    table.Next();
  }
  EXPECT_TRUE(table.Eof());
  // Every text is a valid number, so none may raise a warning.
  EXPECT_TRUE(table.TakeWarnings().empty());
}

TEST(DbfValues, TransliterationConvertsOnlyWhenSwitchedOn) {
  TempDir dir;
  TDbfTableBuilder spec;
  spec.LanguageDriver = 0x02;  // code page 850
  spec.Fields = {{"NAME", 'C', 4}, {"N", 'N', 2}};
  // The record is the blank deletion flag, four bytes of NAME and the N value " 1".
  spec.Records = {" Jos\x82 1"};
  Write(dir.path() / "t.dbf", spec.Build());
  TSourceSession session;
  TSourceTable t(session);
  OpenTable(session, t, dir.path() / "t.dbf");
  t.First();
  // Without transliteration the stored byte comes back unchanged.
  EXPECT_EQ(t.Fields(0).Value().AsBytes(), "Jos\x82");
  t.Fields(0).SetTransliterate(true);
  // First() reads the record again, so the switched-on field now converts it out of code page 850.
  t.First();
  EXPECT_EQ(t.Fields(0).Value().AsBytes(), "Jos\xE9");
}

// Level 7 with long names, I, O, @ and + fields, and field properties.
TEST(DbfValues, Level7TypesAndFieldPropertiesBecomeValidityChecks) {
  TempDir dir;
  TDbfTableBuilder spec;
  spec.Version = 0x04;
  spec.DriverName = "DBWINUS0";
  // The I, O, @ and + fields read as integer, float, datetime and autoinc by the assertions below.
  spec.Fields = {{"Quantity in stock", 'I', 4}, {"Price", 'O', 8}, {"Stamp", '@', 8}, {"Id", '+', 4},
                 {"Born", 'D', 8},              {"Code", 'C', 5}};
  // Encodes integers big-endian with the sign bit flipped, the form the reader must undo: be32(-5)
  // gives 7F FF FF FB and be32(7) gives 80 00 00 07.
  auto be32 = [](std::int32_t v) {
    std::uint32_t u = static_cast<std::uint32_t>(v) ^ 0x80000000u;
    return std::string{char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
  };
  auto be64 = [](std::uint64_t u) {
    std::string s;
    for (int i = 7; i >= 0; --i) s += char(u >> (8 * i));
    return s;
  };
  // Non-negative doubles get their sign bit set and negatives have every bit inverted, then the
  // bits are written big-endian.
  auto dbl7 = [&](double d) {
    std::uint64_t u = std::bit_cast<std::uint64_t>(d);
    return be64(d >= 0 ? u ^ 0x8000000000000000ull : ~u);
  };
  // The timestamp is milliseconds counted by day number: 3,723,004 is 1 h (3,600,000) plus 2 min
  // (120,000) plus 3 s (3,000) plus 4 ms; its double's raw bits are stored big-endian with no
  // flip.
  const double stamp_ms = (EncodeDayNumber(2001, 2, 3) * 86400000.0) + 3723004;  // 01:02:03.004
  // Second record: all-zero I, O and @ fields, an autoinc of 8, and blank date and code.
  spec.Records = {" " + be32(-5) + dbl7(-2.5) + be64(std::bit_cast<std::uint64_t>(stamp_ms)) + be32(7) + "20010203" + "AB   ",
                  " " + std::string(4, '\0') + std::string(8, '\0') + std::string(8, '\0') + be32(8) + "        " + "     "};
  // Properties: Quantity required, minimum 1, maximum 100; Born default
  // 2000-01-01; Code default "XY".
  struct Prop { unsigned field, kind; std::string data; };
  // Each property is a 1-based field number, a kind (1 required, 2 minimum, 3 maximum, 4 default)
  // and its raw data.
  const std::vector<Prop> props = {{1, 1, std::string(1, '\1')}, {1, 2, be32(1)}, {1, 3, be32(100)},
                                   {5, 4, "20000101"}, {6, 4, "XY"}};
  // The block is a 16-byte header, one 15-byte descriptor per property, then the data of each
  // property appended in turn.
  Bytes p(16 + props.size() * 15, 0);
  // Offset 0 holds the number of properties and offset 2 where the descriptors start.
  Put16(p, 0, static_cast<unsigned>(props.size()));
  Put16(p, 2, 16);
  for (std::size_t i = 0; i < props.size(); ++i) {
    const std::size_t d = 16 + i * 15;
    Put16(p, d + 2, props[i].field);
    p[d + 4] = static_cast<std::uint8_t>(props[i].kind);
    // Each descriptor points at the buffer's size before its data is appended, which is where that
    // data lands: the first at 16 + 5 × 15 = 91.
    Put16(p, d + 11, static_cast<unsigned>(p.size()));
    Put16(p, d + 13, static_cast<unsigned>(props[i].data.size()));
    p.insert(p.end(), props[i].data.begin(), props[i].data.end());
  }
  // The header's offset 14 gets the total length, known only once all data is appended.
  Put16(p, 14, static_cast<unsigned>(p.size()));
  spec.Properties = p;
  Write(dir.path() / "seven.dbf", spec.Build());

  TSourceSession session;
  TSourceTable t(session);
  OpenTable(session, t, dir.path() / "seven.dbf");
  ASSERT_EQ(t.FieldCount(), 6);
  EXPECT_EQ(t.FieldDefs()[0].Name, "Quantity in stock");
  EXPECT_EQ(t.FieldDefs()[0].DataType, ftInteger);
  EXPECT_TRUE(t.FieldDefs()[0].Required);
  EXPECT_EQ(t.FieldDefs()[1].DataType, ftFloat);
  EXPECT_EQ(t.FieldDefs()[2].DataType, ftDateTime);
  EXPECT_EQ(t.FieldDefs()[3].DataType, ftAutoInc);

  t.First();
  EXPECT_EQ(t.Fields(0).Value().AsInteger(), -5);
  EXPECT_DOUBLE_EQ(t.Fields(1).Value().AsFloat(), -2.5);
  // The @ value decodes to the same day number and 3,723,004 milliseconds it was built from.
  EXPECT_EQ(t.Fields(2).Value().AsDateTime(), (TTimeStamp{EncodeDayNumber(2001, 2, 3), 3723004}));
  EXPECT_EQ(t.Fields(3).Value().AsInteger(), 7);
  t.Next();
  // All-zero bytes read as NULL for the I, O and @ fields, while the autoinc still reads 8.
  EXPECT_TRUE(t.Fields(0).IsNull());
  EXPECT_TRUE(t.Fields(1).IsNull());
  EXPECT_TRUE(t.Fields(2).IsNull());
  EXPECT_EQ(t.Fields(3).Value().AsInteger(), 8);

  CURProps props_out;
  ASSERT_EQ(DbiGetCursorProps(t.Handle(), props_out), DBIERR_NONE);
  // Quantity's required flag, minimum and maximum make one check, and the two defaults one each,
  // three in all.
  ASSERT_EQ(props_out.iValChecks, 3);
  EXPECT_EQ(props_out.iTblLevel, 7);
  EXPECT_EQ(std::string(props_out.szTableType.data()), "DBASE");
  VCHKDesc check;
  // Checks are numbered from 1, and iFldNum is the 1-based field number.
  ASSERT_EQ(DbiGetVChkDesc(t.Handle(), 1, check), DBIERR_NONE);
  EXPECT_EQ(check.iFldNum, 1);
  EXPECT_EQ(check.bRequired, 1);
  EXPECT_EQ(check.bHasMinVal, kValuePresent);
  EXPECT_EQ(check.bHasMaxVal, kValuePresent);
  EXPECT_EQ(check.bHasDefVal, kValueNone);
  std::int32_t v;
  // The minimum and maximum come back as native 4-byte integers, not in the file's flipped
  // big-endian form.
  std::memcpy(&v, check.aMinVal.data(), 4);
  EXPECT_EQ(v, 1);
  std::memcpy(&v, check.aMaxVal.data(), 4);
  EXPECT_EQ(v, 100);
  ASSERT_EQ(DbiGetVChkDesc(t.Handle(), 2, check), DBIERR_NONE);
  EXPECT_EQ(check.iFldNum, 5);
  EXPECT_EQ(check.bRequired, 0);
  DBIDATE date;
  // The default "20000101" comes back as a DBIDATE day number.
  std::memcpy(&date, check.aDefVal.data(), 4);
  std::uint16_t month, day;
  std::int16_t year;
  DbiDateDecode(date, month, day, year);
  EXPECT_EQ(year, 2000);
  EXPECT_EQ(month, 1);
  EXPECT_EQ(day, 1);
  ASSERT_EQ(DbiGetVChkDesc(t.Handle(), 3, check), DBIERR_NONE);
  EXPECT_EQ(check.iFldNum, 6);
  // The default "XY" comes back padded with blanks to the field width of 5.
  EXPECT_STREQ(reinterpret_cast<const char*>(check.aDefVal.data()), "XY   ");
  // Only three checks exist, so number 4 is out of range.
  EXPECT_EQ(DbiGetVChkDesc(t.Handle(), 4, check), DBIERR_OUTOFRANGE);
  t.Close();
  // Closing invalidates the cursor handle.
  EXPECT_EQ(DbiGetCursorProps(t.Handle(), props_out), DBIERR_INVALIDHNDL);
}

// --- Memo files ---------------------------------------------------------------------------

Bytes Dbase4Memo(unsigned block_size, const std::vector<std::string>& memos) {
  // Builds a memo file: block 0 is the header, and each memo starts a new block with the FF FF 08
  // 00 mark and a 32-bit length counting those 8 bytes, padded to whole blocks.
  Bytes b(block_size, 0);
  // Offset 20 of the header holds the block size.
  Put16(b, 20, block_size);
  for (const auto& m : memos) {
    Bytes block(8 + m.size());
    block[0] = 0xFF, block[1] = 0xFF, block[2] = 0x08, block[3] = 0x00;
    Put32(block, 4, static_cast<std::uint32_t>(8 + m.size()));
    std::memcpy(block.data() + 8, m.data(), m.size());
    // Rounds up to whole blocks: with 64-byte blocks "hello" takes 13 bytes and so one block.
    block.resize((block.size() + block_size - 1) / block_size * block_size, 0);
    b.insert(b.end(), block.begin(), block.end());
  }
  // Offset 0 gets the number of blocks in use, which is the next free block: 3 for the header and
  // two one-block memos in the test below.
  Put32(b, 0, static_cast<std::uint32_t>(b.size() / block_size));
  return b;
}

TEST(DbfMemo, Dbase4BlocksHoldBinaryDataWhole) {
  TempDir dir;
  TDbfTableBuilder spec;
  spec.Version = 0x8B;
  spec.Fields = {{"NOTE", 'M', 10}, {"PIC", 'B', 10}};
  // Twelve bytes with 0x1A and NUL inside need an explicit length; the reader must take the stored
  // length, not stop at these bytes.
  const std::string binary("\x1A\x1F\x00\x1A data \x1A\x1A", 12);
  // Each record is the flag, NOTE's 10-character block number and PIC's: blocks 1 and 2, then
  // block 0 for an empty memo, then block 999 with PIC blank.
  spec.Records = {"          1         2", "          0          ", "        999          "};
  Write(dir.path() / "m.dbf", spec.Build());
  // The memo file's name differs in case from the table's.
  Write(dir.path() / "M.DBT", Dbase4Memo(64, {"hello", binary}));
  TSourceSession session;
  TSourceTable t(session);
  OpenTable(session, t, dir.path() / "m.dbf");
  t.First();
  EXPECT_EQ(t.Fields(0).Value().Kind(), TValueKind::vkText);
  EXPECT_EQ(t.Fields(0).Value().AsBytes(), "hello");
  EXPECT_EQ(t.Fields(1).Value().Kind(), TValueKind::vkBytes);
  EXPECT_EQ(t.Fields(1).Value().AsBytes(), binary);
  t.Next();
  // Block 0 reads as NULL without a warning, as the single warning below shows.
  EXPECT_TRUE(t.Fields(0).IsNull());
  t.Next();  // block past the end of the memo file
  EXPECT_TRUE(t.Fields(0).IsNull());
  const auto warnings = t.TakeWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("field NOTE: block 999 is past the end of the memo file"), std::string::npos) << warnings[0];
}

TEST(DbfMemo, MissingOrDamagedMemoFileLeavesTheTableReadable) {
  TempDir dir;
  TDbfTableBuilder spec;
  spec.Version = 0x83;
  spec.Fields = {{"NOTE", 'M', 10}, {"N", 'N', 3}};
  spec.Records = {"          1 42"};
  Write(dir.path() / "m.dbf", spec.Build());
  for (const bool damaged : {false, true}) {
    // The second round writes a 2-byte memo file, too short for a header.
    if (damaged) Write(dir.path() / "m.dbt", Bytes{1, 2});
    TSourceSession session;
    TSourceTable t(session);
    OpenTable(session, t, dir.path() / "m.dbf");
    t.First();
    EXPECT_TRUE(t.Fields(0).IsNull());
    // The non-memo field reads normally either way.
    EXPECT_EQ(t.Fields(1).Value().AsInteger(), 42);
    const auto warnings = t.TakeWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(damaged ? "memo file header is 2 bytes long" : "memo file m.dbt not found"),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find("memo values are read as NULL"), std::string::npos);
  }
}

// --- Index files ----------------------------------------------------------------------------

TEST(DbfIndexes, MdxTagsGiveFieldsExpressionsUniqueAndDescending) {
  TempDir dir;
  TDbfTableBuilder spec;
  spec.Version = 0x8B;
  spec.Fields = {{"LAST", 'C', 10}, {"FIRST", 'C', 10}};
  Write(dir.path() / "people.dbf", spec.Build());
  struct Tag { std::string name, key; std::uint8_t format; };
  const std::vector<Tag> tags = {{"LAST", "last", 0x40}, {"NAMES", "LAST+FIRST", 0x08}, {"UP", "UPPER(FIRST)", 0x00}};
  // One 1024-byte header area and one 512-byte page per tag, page i + 2 belonging to tag i.
  Bytes mdx(1024 + tags.size() * 512, 0);
  mdx[0] = 2;
  // Offset 28 holds the number of tags the reader walks.
  mdx[25] = 48, mdx[26] = 32, mdx[28] = static_cast<std::uint8_t>(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) {
    // Tag entries are 32 bytes each from offset 544: the tag's page number, its name at +4 and its
    // format byte at +15.
    const std::size_t e = 544 + i * 32;
    const std::uint32_t page = static_cast<std::uint32_t>(2 + i);
    Put32(mdx, e, page);
    std::memcpy(mdx.data() + e + 4, tags[i].name.data(), tags[i].name.size());
    mdx[e + 15] = tags[i].format;
    // The tag's page repeats the format byte at +8 and holds the key text at +24.
    mdx[page * 512 + 8] = tags[i].format;
    std::memcpy(mdx.data() + page * 512 + 24, tags[i].key.data(), tags[i].key.size());
  }
  Write(dir.path() / "people.mdx", mdx);

  TDbfTableReader reader(TReaderOptions{.Path = dir.path() / "people.dbf"});
  const auto& idx = reader.IndexDefs();
  ASSERT_EQ(idx.size(), 3u);
  EXPECT_EQ(idx[0].Name, "LAST");
  EXPECT_EQ(idx[0].Fields, "LAST");
  // Going by these expectations, format 0x40 gives unique and 0x08 descending, and the lowercase
  // key "last" resolves to the field LAST.
  EXPECT_EQ(idx[0].Options, (TIndexOptions{ixUnique}));
  EXPECT_EQ(idx[1].Expression, "LAST+FIRST");
  EXPECT_EQ(idx[1].Options, (TIndexOptions{ixExpression, ixDescending}));
  EXPECT_EQ(idx[2].Expression, "UPPER(FIRST)");
  EXPECT_EQ(idx[2].Options, (TIndexOptions{ixExpression}));
  EXPECT_TRUE(reader.TakeWarnings().empty());

  // A damaged index file costs the indexes, not the table.
  mdx.resize(600);
  Write(dir.path() / "people.mdx", mdx);
  TDbfTableReader damaged(TReaderOptions{.Path = dir.path() / "people.dbf"});
  EXPECT_TRUE(damaged.IndexDefs().empty());
  const auto warnings = damaged.TakeWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("index file people.mdx is damaged"), std::string::npos) << warnings[0];
}

// --- Damaged headers --------------------------------------------------------------------------

TEST(DbfCorruption, DamagedHeadersRaiseAnErrorNamingFileAndProblem) {
  TDbfTableBuilder spec;
  // Field descriptors start at 32 and 64, each with its type at +11 and length at +16; the
  // header's offsets 8 and 10 hold header and record length, here 1 + 5 + 3 = 9.
  spec.Fields = {{"A", 'C', 5}, {"B", 'N', 3}};
  spec.Records = {" hello 42"};
  const Bytes good = spec.Build();
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"truncated header", [](Bytes& b) { b.resize(20); }, "header is 20 bytes long, 32 needed"},
      {"dBASE II", [](Bytes& b) { b[0] = 0x02; }, "dBASE II tables are not supported"},
      {"unknown version", [](Bytes& b) { b[0] = 0x07; }, "unknown version byte 0x07"},
      {"header longer than file", [](Bytes& b) { Put16(b, 8, 5000); }, "is shorter than its header (5000 bytes)"},
      {"header shorter than fixed part", [](Bytes& b) { Put16(b, 8, 10); }, "header length 10 is shorter"},
      {"record length short", [](Bytes& b) { Put16(b, 10, 5); }, "record length 5 is shorter than its fields (9 bytes)"},
      {"record length zero", [](Bytes& b) { Put16(b, 10, 0); }, "record length is 0"},
      {"zero-length field", [](Bytes& b) { b[32 + 16] = 0; }, "field A has length 0"},
      {"date of wrong width", [](Bytes& b) { b[64 + 11] = 'D'; }, "field B of type D has the impossible length 3"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages a fresh copy of the good bytes, so damages never add up.
    Bytes b = good;
    c.damage(b);
    Write(dir.path() / "bad.dbf", b);
    try {
      TDbfTableReader reader(TReaderOptions{.Path = dir.path() / "bad.dbf"});
      ADD_FAILURE() << "no error";
    } catch (const ESourceError& e) {
      const std::string message = e.what();
      // Every message names the file's full path as well as the problem.
      EXPECT_NE(message.find("Table '" + (dir.path() / "bad.dbf").string() + "': "), std::string::npos) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
}

TEST(DbfRecords, APassFromFirstToEofCountsTheLiveRecords) {
  TempDir dir;
  TDbfTableBuilder spec;
  spec.Fields = {{"A", 'C', 3}};
  spec.Records = {" one", "*two", " six", "*ten", " old"};
  Write(dir.path() / "d.dbf", spec.Build());
  TSourceSession session;
  TSourceTable t(session);
  OpenTable(session, t, dir.path() / "d.dbf");
  // The header counts all 5 stored records, deleted ones included.
  EXPECT_EQ(t.RecordCountEstimate(), 5);
  int n = 0;
  for (t.First(); !t.Eof(); t.Next()) ++n;
  EXPECT_EQ(n, 3);
  // The pass has counted: the records are not read again (they are gone).
  fs::resize_file(dir.path() / "d.dbf", 40);
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(t.RecordCountEstimate(), 3);
}

TEST(SourceFile, ReadsAnywhereAsTheBytesLie) {
  TempDir dir;
  // 300 KiB plus 17 bytes, so the end of the file falls at an uneven offset.
  Bytes bytes(300 * 1024 + 17);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  Write(dir.path() / "f.bin", bytes);
  TSourceFile f(dir.path() / "f.bin");
  ASSERT_EQ(f.Size(), bytes.size());
  // Small reads inside, across and beyond the read window, reads larger than
  // it, and reads running past the end of the file; backwards and forwards.
  const std::pair<std::uint64_t, std::size_t> cases[] = {
      {0, 1},          {10, 100},       {65530, 20},      {4096, 65536},    {65536 * 2 - 3, 9},
      {100, 200000},   {70000, 65535},  {bytes.size() - 5, 50}, {bytes.size(), 4}, {1, 65535},
      {200000, 8},     {12, 8},         {250000, 65537},  {bytes.size() - 70000, 70000}};
  for (const auto& [offset, size] : cases) {
    Bytes out(size, 0xEE);
    const std::size_t got = f.ReadAt(offset, out);
    // Short reads at the end: offset size - 5 with 50 wanted gives 5, and an offset at or past the
    // end gives 0.
    const std::size_t want = offset >= bytes.size() ? 0 : std::min<std::size_t>(size, bytes.size() - offset);
    ASSERT_EQ(got, want) << offset << "+" << size;
    // Only the bytes reported read are compared; the rest keep their 0xEE filler.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got), bytes.begin() + static_cast<std::ptrdiff_t>(offset)))
        << offset << "+" << size;
  }
  // A missing file throws from the constructor, while TryOpen reports failure as nullptr, as here
  // for a directory.
  EXPECT_THROW(TSourceFile(dir.path() / "missing.bin"), ESourceError);
  EXPECT_EQ(TSourceFile::TryOpen(dir.path()), nullptr) << "a directory is no source file";
}

TEST(DbfCorruption, ShortDataPartDeliversItsWholeRecordsWithAWarning) {
  TempDir dir;
  TDbfTableBuilder spec;
  spec.Fields = {{"A", 'C', 3}};
  spec.Records = {" one", " two", " six"};
  Bytes b = spec.Build();
  // With 4-byte records, dropping 3 bytes removes the end-of-file mark and 2 bytes of the last
  // record, leaving 2 whole records.
  b.resize(b.size() - 3);  // EOF mark and half the last record
  Write(dir.path() / "short.dbf", b);
  TSourceSession session;
  TSourceTable t(session);
  OpenTable(session, t, dir.path() / "short.dbf");
  // The count comes from the whole records present, not from the header's 3.
  EXPECT_EQ(t.RecordCount(), 2);
  int n = 0;
  for (t.First(); !t.Eof(); t.Next()) ++n;
  EXPECT_EQ(n, 2);
  const auto warnings = t.TakeWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("header counts 3 records, the file holds 2"), std::string::npos);
}

// Every record of a table as text, one line per record, and the warnings.
std::vector<std::string> AllRecords(const fs::path& file, std::vector<std::string>* warnings = nullptr) {
  TSourceSession session;
  TSourceTable t(session);
  OpenTable(session, t, file);
  std::vector<std::string> rows;
  // Each value is written by kind and followed by '|'; dates appear as bare day numbers, and every
  // kind other than NULL, text, bytes, float and datetime goes through AsInteger.
  for (t.First(); !t.Eof(); t.Next()) {
    std::string row;
    for (int i = 0; i < t.FieldCount(); ++i) {
      const TSourceValue& v = t.Fields(i).Value();
      switch (v.Kind()) {
        case TValueKind::vkNull: row += "<null>"; break;
        case TValueKind::vkText: case TValueKind::vkBytes: row += v.AsBytes(); break;
        case TValueKind::vkFloat: row += std::to_string(v.AsFloat()); break;
        case TValueKind::vkDateTime: row += std::to_string(v.AsDateTime().Days); break;
        default: row += std::to_string(v.AsInteger()); break;
      }
      row += '|';
    }
    rows.push_back(row);
  }
  // The pass must agree with RecordCount.
  EXPECT_EQ(t.RecordCount(), std::int32_t(rows.size()));
  // Warnings are taken after the pass, so those raised while reading are included.
  if (warnings) *warnings = t.TakeWarnings();
  return rows;
}

TEST(DbfCorruption, RecordsPastTheHeadersCountAreReadWithAWarning) {
  // A crash after records were written but before the header was: the
  // header counts 30 (or 0) of the 67 records the file holds.
  REQUIRE_SHARED_SOURCES();
  // The shared file reads as 67 records, the reference for the damaged copies.
  const fs::path original = SourcesDir() / "dbf-infused-fixtures" / "dbase_83.dbf";
  const std::vector<std::string> expected = AllRecords(original);
  ASSERT_EQ(expected.size(), 67u);
  for (const std::uint32_t counted : {30u, 0u}) {
    SCOPED_TRACE(counted);
    TempDir dir;
    const fs::path copy = dir.path() / "dbase_83.dbf";
    fs::copy_file(original, copy);
    // The memo file is copied too, so memo values compare equal with the original's.
    fs::copy_file(SourcesDir() / "dbf-infused-fixtures" / "dbase_83.dbt", dir.path() / "dbase_83.dbt");
    // The header's record count becomes 30, then 0, while all 67 records stay in the file.
    test::SetDbfRecordCount(copy, counted);
    // A whole record's worth of bytes after the end-of-file marker is no
    // record.
    const test::TDbfLayout layout = test::ReadDbfLayout(copy);
    // One record length of blanks appended after the end-of-file mark must not be read as a 68th
    // record.
    std::ofstream(copy, std::ios::binary | std::ios::app) << std::string(layout.RecordLength, ' ');
    std::vector<std::string> warnings;
    EXPECT_EQ(AllRecords(copy, &warnings), expected);
    ASSERT_EQ(warnings.size(), 1u);
    // The warning gives header count, file count and the difference, e.g. 67 - 30 = 37 records
    // past the count.
    EXPECT_EQ(warnings[0], "Table '" + copy.string() + "': header counts " + std::to_string(counted) +
                               " records, the file holds 67; the " + std::to_string(67 - counted) +
                               " records past the header's count are read too");
  }
}

TEST(DbfCorruption, ImpossibleMemoBlockSizeGivesNullMemosWithAWarning) {
  REQUIRE_SHARED_SOURCES();
  const fs::path original = SourcesDir() / "dbf-infused-fixtures" / "dbase_8b.dbf";
  const std::vector<std::string> intact = AllRecords(original);
  // 1, 32 and 100 are all no multiple of 64.
  for (const unsigned block_size : {1u, 32u, 100u}) {
    SCOPED_TRACE(block_size);
    TempDir dir;
    fs::copy_file(original, dir.path() / "dbase_8b.dbf");
    fs::copy_file(SourcesDir() / "dbf-infused-fixtures" / "dbase_8b.dbt", dir.path() / "dbase_8b.dbt");
    // The block size goes low byte first into the memo header's offset 20, where Dbase4Memo above
    // also puts it.
    const char size[2] = {char(block_size & 0xFF), char(block_size >> 8)};
    test::PatchFile(dir.path() / "dbase_8b.dbt", 20, {size, 2});
    TSourceSession session;
    TSourceTable t(session);
    OpenTable(session, t, dir.path() / "dbase_8b.dbf");
    int memos = 0;
    std::size_t row = 0;
    for (t.First(); !t.Eof(); t.Next(), ++row)
      for (int i = 0; i < t.FieldCount(); ++i)
        if (t.Fields(i).DataType() == ftMemo) {
          ++memos;
          EXPECT_TRUE(t.Fields(i).IsNull());
        }
    // Every record still arrives; only the memos are lost.
    EXPECT_EQ(row, intact.size());
    EXPECT_GT(memos, 0);
    const auto warnings = t.TakeWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    // The warning names the memo file, not the table.
    EXPECT_EQ(warnings[0], "Table '" + (dir.path() / "dbase_8b.dbt").string() + "': memo block size " +
                               std::to_string(block_size) +
                               " is impossible (it must be a multiple of 64); memo values are read as NULL");
  }
}

TEST(DbfCorruption, FieldListWithoutTerminatorStillReads) {
  REQUIRE_SHARED_SOURCES();
  TSourceSession session;
  TSourceTable t(session);
  // A file whose field list lacks the terminator byte still yields its one field and 7 records.
  OpenTable(session, t, SourcesDir() / "dbf-javadbf-misc" / "continents_no_header_record_terminator.dbf");
  ASSERT_EQ(t.FieldCount(), 1);
  EXPECT_EQ(t.RecordCount(), 7);
  t.First();
  // The field is compared on its first 13 bytes only, leaving out the padding.
  EXPECT_EQ(t.Fields(0).Value().AsBytes().substr(0, 13), "North America");
}

}  // namespace
}  // namespace gavrix::bde
