// Indexes, validity checks, code pages and damaged files of the Paradox
// reader, on the real tables and on damaged copies of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>

#include "bde/paradox/paradox_cipher.h"
#include "bde/paradox/paradox_table_reader.h"
#include "bde/paradox/paradox_value.h"
#include "bde/source_error.h"
#include "bde/source_session.h"
#include "bde/source_table.h"
#include "samples/sample_tables.h"
#include "tests/support/temp_dir.h"
#include "tests/support/shared_data.h"

namespace gavrix::bde::paradox {
namespace {

namespace fs = std::filesystem;

using test::SourcesDir;

// Builds "Name|Fields|DescFields|flags|Source", with one letter for each option the index has. The
// primary key of CUSTOMER.DB has an empty name, field CustNo, no descending fields and options
// primary and unique, so it gives "|CustNo||PU|CUSTOMER.DB".
std::string Describe(const TSourceIndexDef& d) {
  std::string s = d.Name + "|" + d.Fields + "|" + d.DescFields + "|";
  // The letters are appended in this array's order, P U D C N, so expected strings must list them
  // in that order whatever order the options were set in.
  const std::pair<TIndexOption, const char*> flags[] = {{ixPrimary, "P"}, {ixUnique, "U"}, {ixDescending, "D"},
                                                        {ixCaseInsensitive, "C"}, {ixNonMaintained, "N"}};
  for (auto [o, t] : flags)
    if (d.Options.Contains(o)) s += t;
  return s + "|" + d.Source;
}

// One parameter: a table path relative to SourcesDir() and the Describe() text expected for each
// of its indexes.
struct TIndexCase {
  const char* Table;
  std::vector<std::string> Indexes;  // Describe() of each, in order
};

class IndexTest : public ::testing::TestWithParam<TIndexCase> {};

// The whole ordered vector is compared, so both the order and the number of IndexDefs() matter; an
// empty expected list asserts that the table has no index at all.
TEST_P(IndexTest, IndexesAreThoseTheFilesDefine) {
  REQUIRE_SHARED_SOURCES();
  TParadoxTableReader reader({.Path = SourcesDir() / GetParam().Table});
  std::vector<std::string> got;
  for (const auto& d : reader.IndexDefs()) got.push_back(Describe(d));
  EXPECT_EQ(got, GetParam().Indexes);
}

// In these expectations the primary key has no name and its source is the .db itself, while
// secondary indexes name their own index file. Cases are named case0, case1 and so on, by their
// position in the list.
INSTANTIATE_TEST_SUITE_P(
    RealTables, IndexTest,
    ::testing::Values(
        TIndexCase{"px-paradoxdriver-db/CUSTOMER.DB", {"|CustNo||PU|CUSTOMER.DB", "City|City|||CUSTOMER.X06"}},
        TIndexCase{"px-paradoxdriver-db/AREACODES.DB", {"|AC||PU|AREACODES.DB", "ste|State||C|AREACODES.XG0"}},
        TIndexCase{"px-paradoxdriver-db/SERVER.DB", {"|REQTYPE;URI||PU|SERVER.DB"}},
        TIndexCase{"px-paradoxdriver-joins/indexed.db", {"Descending|Indexed|Indexed|DCN|indexed.xg0"}},
        TIndexCase{"px-paradoxdriver-joins/case.db", {"C|C||N|case.x01"}},
        TIndexCase{"px-paradoxdriver-joins/fk4.db", {"|ID||PU|fk4.db", "reference|FK1;FK|||fk4.XG0"}},
        TIndexCase{"px-paradoxdriver-joins/multiple.db",
                   {"|ID||PU|multiple.db", "FK|FK|||multiple.X02", "FK2|FK2|||multiple.X04"}},
        TIndexCase{"px-paradoxdriver-joins/C.DB", {"|C||PU|C.DB", "A|A|||C.X02", "B|B|||C.X03"}},
        TIndexCase{"px-paradoxdriver-fields/bcd.db", {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Each table is read in its own scope, so every reader is destroyed before the next one is built.
TEST(ParadoxChecks, RequiredDefaultAndPictureComeFromTheValFile) {
  REQUIRE_SHARED_SOURCES();
  {
    TParadoxTableReader reader({.Path = SourcesDir() / "px-paradoxdriver-fields/logical.db"});
    ASSERT_EQ(reader.ValidityChecks().size(), 1u);
    const VCHKDesc& c = reader.ValidityChecks()[0];
    // iFldNum counts from 1 while FieldDefs() counts from 0: the check on field 1 makes
    // FieldDefs()[0] required, and here the checks on fields 2 and 3 map to FieldDefs()[1] and
    // [2].
    EXPECT_EQ(c.iFldNum, 1);
    EXPECT_EQ(c.bRequired, 1);
    EXPECT_EQ(c.bHasMinVal, 0);
    EXPECT_EQ(c.bHasDefVal, kValuePresent);
    std::int32_t def = 0;
    // The default value is read as the first four bytes of aDefVal; memcpy avoids reading an int32
    // through a byte pointer.
    std::memcpy(&def, c.aDefVal.data(), 4);
    EXPECT_EQ(def, 1);  // true
    EXPECT_TRUE(reader.FieldDefs()[0].Required);
  }
  {
    TParadoxTableReader reader({.Path = SourcesDir() / "px-paradoxdriver-joins/multiple.db"});
    ASSERT_EQ(reader.ValidityChecks().size(), 2u);
    EXPECT_EQ(reader.ValidityChecks()[0].iFldNum, 2);
    EXPECT_EQ(reader.ValidityChecks()[0].bRequired, 1);
    EXPECT_EQ(reader.ValidityChecks()[1].iFldNum, 3);
    // szPict is compared as a NUL-terminated char array, like szLkupTblName below.
    EXPECT_STREQ(reader.ValidityChecks()[1].szPict.data(), "[(*3{#}) ]*3{#}-*4{#}");
    EXPECT_TRUE(reader.FieldDefs()[1].Required);
    // Field 3 has a check (the picture) but no required flag, so having a check alone does not
    // make a field Required.
    EXPECT_FALSE(reader.FieldDefs()[2].Required);
  }
  {
    TParadoxTableReader reader({.Path = SourcesDir() / "px-paradoxdriver-joins/joinb.db"});
    ASSERT_EQ(reader.ValidityChecks().size(), 1u);
    EXPECT_STREQ(reader.ValidityChecks()[0].szLkupTblName.data(), "joina.db");
  }
  {
    // The .val names a field the table no longer has: that check is dropped.
    TParadoxTableReader reader({.Path = SourcesDir() / "px-paradoxdriver-joins/C.DB"});
    // Two checks survive, and they make the first two fields required.
    ASSERT_EQ(reader.ValidityChecks().size(), 2u);
    EXPECT_TRUE(reader.FieldDefs()[0].Required);
    EXPECT_TRUE(reader.FieldDefs()[1].Required);
    EXPECT_FALSE(reader.FieldDefs()[2].Required);
  }
}

TEST(ParadoxValues, BcdDigitsAboveNineAreTakenAtFaceValue) {
  // bcd.db row 1, field C (scale 32) as the BDE wrote it.
  const std::uint8_t c[kBcdWidth] = {0xe0, 0x12, 0x29, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,
                                     0x99, 0x98, 0x0b, 0x00, 0xe0, 0x00, 0x00, 0xbf};
  // BcdToFixed4 gives the value times 10000. The text 0.12299999... rounds at the 4th decimal to
  // 0.1230, which is 1230; the negative example is -1.23, which is -12300.
  EXPECT_EQ(BcdToFixed4(c), 1230);
  EXPECT_EQ(BcdText(c), "0.12299999999999999998110140000125");  // ...980b00e00000bf carried
  const std::uint8_t minus[kBcdWidth] = {0x42, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xdc};
  EXPECT_EQ(BcdToFixed4(minus), -12300);
  EXPECT_EQ(BcdText(minus), "-1.23");
  // Only the first byte differs between this array and the zero below, and it alone decides blank
  // versus zero. A stored zero must not read as blank (NULL).
  const std::uint8_t blank[kBcdWidth] = {0x06};
  EXPECT_TRUE(IsBlankBcd(blank));
  const std::uint8_t zero[kBcdWidth] = {0xc6};
  EXPECT_FALSE(IsBlankBcd(zero));
  EXPECT_EQ(BcdToFixed4(zero), 0);
}

// Values of 20 to 32 digits, written by the sample writer: each reaches the
// engine's 4-decimal fixed point exactly, rounded half away from zero at
// the 4th decimal; one that does not fit 64 bits is NULL with a warning
// naming the table, the record and the field.
TEST(ParadoxValues, BcdValuesReachTheFixedPointExactly) {
  test::TTempDir dir;
  // Decimals of fields B1, B2 and B3, in that order.
  const std::uint8_t decimals[] = {4, 12, 0};
  // The values of B1 (4 decimals), B2 (12) and B3 (0); the expected values
  // x 10000, or nullopt for NULL.
  const struct {
    std::vector<std::string> Row;
    std::optional<std::int64_t> B1, B2, B3;
  } cases[] = {
      {{"12345678901234.5678", "12345678.123456789012", "123456789012345"},
       123456789012345678, 123456781235, 1234567890123450000},
      {{"922337203685477.5807", "922337203685477.580749999999", "-922337203685477"},
       INT64_MAX, INT64_MAX, -9223372036854770000},
      {{"-922337203685477.5808", "922337203685477.580750000000", "922337203685478"},
       INT64_MIN, std::nullopt, std::nullopt},
      {{"-922337203685477.5807", "-922337203685477.580750000000", "-922337203685477"},
       -INT64_MAX, INT64_MIN, -9223372036854770000},
      {{"922337203685477.5808", "0.000050000000", "12345678901234567890123456789012"},
       std::nullopt, 1, std::nullopt},
      {{"0.0001", "-0.000050000000", "-99999999999999999999999999999999"}, 1, -1, std::nullopt},
      {{"-0.0001", "0.000049999999", ""}, -1, 0, std::nullopt},
      {{"99999999999999999999.9999", "99999999999999999999.999999999999", "0"}, std::nullopt, std::nullopt, 0},
  };
  std::vector<std::vector<std::string>> rows;
  for (const auto& c : cases) rows.push_back(c.Row);
  // Writes a fresh table with the three BCD fields and one record for each case.
  samples::WriteBcdDb(dir.Path() / "wide.db", decimals, rows);

  TParadoxTableReader reader({.Path = dir.Path() / "wide.db"});
  ASSERT_EQ(reader.RecordCount(), std::int32_t(std::size(cases)));
  // B2 was written with 12 decimals; its Size is expected to report that count.
  EXPECT_EQ(reader.FieldDefs()[1].Size, 12);
  std::vector<TSourceValue> values(3);
  // Only NULLs that come from non-empty text raise a warning. The empty B3 of row 7 is blank and
  // silent, so seven warnings are expected: two each from rows 3, 5 and 8, and one from row 6.
  std::size_t nulls_not_blank = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(reader.ReadNext(values));
    const std::optional<std::int64_t> want[] = {c.B1, c.B2, c.B3};
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(c.Row[i]);
      if (!want[i]) {
        EXPECT_TRUE(values[i].IsNull());
        nulls_not_blank += !c.Row[i].empty();
        continue;
      }
      ASSERT_EQ(values[i].Kind(), TValueKind::vkBcd);
      EXPECT_EQ(values[i].AsBcd(), *want[i]);
    }
  }
  const auto warnings = reader.TakeWarnings();
  ASSERT_EQ(warnings.size(), nulls_not_blank);
  // Warnings come in read order and record numbers count from 1, so the first is B2 of the third
  // record.
  EXPECT_EQ(warnings[0], "Table '" + (dir.Path() / "wide.db").string() +
                             "', record 3, field 'B2': the BCD value 922337203685477.580750000000 exceeds the range "
                             "of the destination's BCD field (15 integer digits); read as NULL");
  // Every warning names the table's path.
  for (const auto& w : warnings) EXPECT_NE(w.find("wide.db', record "), std::string::npos) << w;
}

// Observed behaviour: of.db alone reports page 1252, and with a page supplied it takes that page.
// of_cp866.db keeps its 866 over a supplied 1250 unless ForceCodePage is set. Supplied pages are
// compared by pointer; pages from the header are compared by Number().
TEST(ParadoxCodePage, HeaderPageUnlessItNamesNoneOrTheSettingIsForced) {
  REQUIRE_SHARED_SOURCES();
  const auto* cp866 = platform::TCodePage::Find("866");
  const auto* cp1250 = platform::TCodePage::Find("1250");
  EXPECT_EQ(TParadoxTableReader({.Path = SourcesDir() / "px-rparadox-extdata/of.db"}).CodePage()->Number(), 1252u);
  EXPECT_EQ(TParadoxTableReader({.Path = SourcesDir() / "px-rparadox-extdata/of.db", .CodePage = cp866}).CodePage(),
            cp866);
  EXPECT_EQ(TParadoxTableReader({.Path = SourcesDir() / "px-rparadox-extdata/of_cp866.db", .CodePage = cp1250})
                .CodePage()
                ->Number(),
            866u);
  EXPECT_EQ(TParadoxTableReader(
                {.Path = SourcesDir() / "px-rparadox-extdata/of_cp866.db", .CodePage = cp1250, .ForceCodePage = true})
                .CodePage(),
            cp1250);
}

// --- damaged files ------------------------------------------------------------

class DamagedTable : public ::testing::Test {
 protected:
  // The directory name combines the random seed and the test name, so different tests and runs do
  // not share files. Any leftover directory with that name is removed before it is recreated.
  void SetUp() override {
    REQUIRE_SHARED_SOURCES();
    dir_ = fs::temp_directory_path() / ("gavrix_px_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // dir_ stays empty if SetUp returns before assigning it; the check keeps TearDown from
    // removing anything then.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // Copies the table's files into the temporary directory.
  fs::path Copy(const char* set, const char* stem) {
    // Copies every file whose name starts with stem (rfind at position 0 is a prefix test), except
    // the .oracle expectation files. Each copy is made owner-writable so Patch can change it.
    for (const auto& e : fs::directory_iterator(SourcesDir() / set)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(stem, 0) == 0 && name.find("oracle") == std::string::npos) {
        fs::copy_file(e.path(), dir_ / name);
        fs::permissions(dir_ / name, fs::perms::owner_read | fs::perms::owner_write);
      }
    }
    // Returns the copied .db or .DB whose stem is exactly stem, or an empty path if there is none.
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().stem() == stem && (e.path().extension() == ".db" || e.path().extension() == ".DB")) return e.path();
    return {};
  }
  static void Patch(const fs::path& file, std::uint64_t offset, std::initializer_list<std::uint8_t> bytes) {
    // Opening with both in and out overwrites bytes in place and keeps the rest of the file; an
    // output-only stream would truncate it. Nothing here checks that the writes succeed.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    for (std::uint8_t b : bytes) f.put(static_cast<char>(b));
  }
  static void ExpectError(const fs::path& table, const char* text) {
    // The error may come from the constructor or from any ReadNext, so every record is read.
    // Getting through the whole table without an exception is a failure.
    try {
      TParadoxTableReader reader({.Path = table});
      std::vector<TSourceValue> values(reader.FieldDefs().size());
      while (reader.ReadNext(values)) {
      }
      ADD_FAILURE() << "no error for " << text;
    } catch (const ESourceError& e) {
      // The message must name the damaged file and contain the expected text.
      EXPECT_NE(std::string(e.what()).find(table.filename().string()), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
  fs::path dir_;
};

TEST_F(DamagedTable, HeaderAndBlockChainDamageRaisesNamingTheFile) {
  // Each case below is paired with the message its patch must produce.
  const fs::path db = Copy("px-paradoxdriver-db", "ORDERS");
  const struct {
    std::uint64_t Offset;
    std::initializer_list<std::uint8_t> Bytes;
    const char* Error;
  } cases[] = {
      {0x00, {0x00, 0x00}, "record size is 0"},
      {0x02, {0xff, 0xff}, "header size"},
      {0x04, {0x42}, "unknown file type"},
      {0x05, {0x07}, "invalid block size"},
      {0x21, {0x00, 0x00}, "field count"},
      {0x78, {0x63}, "unknown type code"},
      {0x79, {0x07}, "invalid size"},
      {0x0E, {0x40, 0x00}, "past the end of the file"},
  };
  for (const auto& c : cases) {
    // Every case starts from a fresh copy, so damage never accumulates from one case to the next.
    fs::copy_file(SourcesDir() / "px-paradoxdriver-db/ORDERS.DB", db, fs::copy_options::overwrite_existing);
    // Permissions are reset after the copy so that Patch can write.
    fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write);
    Patch(db, c.Offset, c.Bytes);
    ExpectError(db, c.Error);
  }
  // A chain that points back to its first block.
  fs::copy_file(SourcesDir() / "px-paradoxdriver-db/ORDERS.DB", db, fs::copy_options::overwrite_existing);
  // Here the first data block's link is made to point back at itself.
  Patch(db, 0x800, {0x01, 0x00});
  ExpectError(db, "loops");
  // A truncated file.
  fs::resize_file(db, 0x900);
  // The truncation is applied to the copy that still has the looping link; the expected text is
  // the end-of-file error.
  ExpectError(db, "past the end");
  fs::resize_file(db, 0x40);
  // 0x40 bytes is too short even for the header, so a different message is expected.
  ExpectError(db, "shorter than a Paradox header");
}

TEST_F(DamagedTable, DamagedCompanionsAreSkippedWithAWarning) {
  const fs::path db = Copy("px-paradoxdriver-db", "CUSTOMER");
  // .mb pointer of the first memo redirected far past the end of the .mb.
  {
    // Baseline: the undamaged copy has memos in field 8 and raises no warnings, so any warnings
    // later come from the damage.
    TParadoxTableReader reader({.Path = db});
    std::vector<TSourceValue> values(reader.FieldDefs().size());
    std::size_t memos = 0;
    while (reader.ReadNext(values)) memos += !values[8].IsNull();
    ASSERT_GT(memos, 0u);
    EXPECT_TRUE(reader.TakeWarnings().empty());
  }
  // Overwrites the first byte of the .mb; the stream's position starts at 0.
  std::fstream(dir_ / "CUSTOMER.MB", std::ios::in | std::ios::out | std::ios::binary).write("\x07", 1);
  // The secondary index file is replaced by plain text.
  std::ofstream(dir_ / "CUSTOMER.X06", std::ios::trunc) << "garbage";
  // An ofstream truncates by default, so the .VAL becomes exactly 60 bytes of 0x01.
  std::ofstream(dir_ / "CUSTOMER.VAL", std::ios::binary) << std::string(60, '\x01');
  TParadoxTableReader reader({.Path = db});
  std::vector<TSourceValue> values(reader.FieldDefs().size());
  std::int32_t n = 0;
  while (reader.ReadNext(values)) {
    // A damaged memo must read either as NULL or as a bounded value, never as a huge one.
    EXPECT_TRUE(values[8].IsNull() || values[8].AsBytes().size() <= 100);
    ++n;
  }
  // Every record is still read despite the three damaged companion files.
  EXPECT_EQ(n, reader.RecordCount());
  EXPECT_EQ(reader.IndexDefs().size(), 1u);  // the primary key only
  const auto warnings = reader.TakeWarnings();
  // At least one warning for each damaged companion, and each must name the table.
  ASSERT_GE(warnings.size(), 3u);
  for (const auto& w : warnings) EXPECT_NE(w.find("CUSTOMER"), std::string::npos) << w;
}

TEST_F(DamagedTable, BlobPointersOutsideTheMbFileReadAsNullWithAWarning) {
  const fs::path db = Copy("px-paradoxdriver-fields", "memo");
  // Record 1's memo pointer (offset 0x103f) aimed past the end of memo.mb.
  Patch(db, 0x806 + 4 + 240, {0x3f, 0x00, 0x00, 0x7f});
  TParadoxTableReader reader({.Path = db});
  std::vector<TSourceValue> values(reader.FieldDefs().size());
  // 4 + 240 is the same offset 244 used in ImpossibleBlobStructuresReadAsNullWithAWarning. Only
  // record 1's memo is lost, with one warning naming the .mb file and the record.
  ASSERT_TRUE(reader.ReadNext(values));
  EXPECT_TRUE(values[1].IsNull());
  const auto warnings = reader.TakeWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("memo.mb"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("record 1"), std::string::npos) << warnings[0];
  // The next record still reads its memo, so the damage stays within the one value.
  ASSERT_TRUE(reader.ReadNext(values));
  EXPECT_EQ(values[1].AsBytes(), "01234567890\n");
}

TEST_F(DamagedTable, BlocksHoldingFewerRecordsThanTheHeaderCountsAreReadWithAWarning) {
  const fs::path db = Copy("px-paradoxdriver-db", "CUSTOMER");
  // Four blocks of five records; the second block's last-record offset
  // says it is empty.
  Patch(db, 0x800 + 0x800 + 4, {0x76, 0xfe});
  TParadoxTableReader reader({.Path = db});
  // RecordCount() reports what the blocks hold (15), not the header's 20.
  EXPECT_EQ(reader.RecordCount(), 15);
  std::vector<TSourceValue> values(reader.FieldDefs().size());
  std::vector<std::int64_t> numbers;
  while (reader.ReadNext(values)) numbers.push_back(std::llround(values[0].AsFloat()));
  ASSERT_EQ(numbers.size(), 15u);
  const auto warnings = reader.TakeWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  // The exact wording is fixed, including both counts.
  EXPECT_EQ(warnings[0], "Table '" + db.string() +
                             "': the data blocks hold 15 records, the header counts 20; the records of the blocks "
                             "are read");
}

TEST_F(DamagedTable, ImpossibleBlobStructuresReadAsNullWithAWarning) {
  // The returned path is not needed; the cases below work on dir_ directly.
  Copy("px-paradoxdriver-fields", "memo");
  // memo.db record 1: its memo is entry 63 of the shared block at 0x1000 of
  // memo.mb, whose entry table runs from 0x100c to 0x114c; the record's
  // pointer is at 0x806 + 244 in memo.db.
  const struct {
    const char* File;
    std::uint64_t Offset;
    std::initializer_list<std::uint8_t> Bytes;
    const char* Warning;
  } cases[] = {
      {"memo.mb", 0x1147, {0x01}, "points into its own entry table (offset 16)"},  // the entry's data offset
      {"memo.mb", 0x1000, {0x02}, "not a shared BLOB block"},                       // the block's type
      {"memo.db", 0x806 + 244, {0x3f, 0x08}, "does not start a block"},             // pointer to 0x800
  };
  for (const auto& c : cases) {
    // Both files are recopied for each case so that only that case's one patch is present.
    for (const char* file : {"memo.db", "memo.mb"}) {
      fs::copy_file(SourcesDir() / "px-paradoxdriver-fields" / file, dir_ / file, fs::copy_options::overwrite_existing);
      fs::permissions(dir_ / file, fs::perms::owner_read | fs::perms::owner_write);
    }
    Patch(dir_ / c.File, c.Offset, c.Bytes);
    TParadoxTableReader reader({.Path = dir_ / "memo.db"});
    std::vector<TSourceValue> values(reader.FieldDefs().size());
    ASSERT_TRUE(reader.ReadNext(values));
    EXPECT_TRUE(values[1].IsNull());
    const auto warnings = reader.TakeWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("memo.mb"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("record 1, field"), std::string::npos) << warnings[0];
    // Each patch must produce its own specific reason in the warning.
    EXPECT_NE(warnings[0].find(c.Warning), std::string::npos) << warnings[0];
  }
}

// A composite index built before the table was restructured: its field
// numbers point elsewhere, its field names are still the table's.
TEST_F(DamagedTable, OutOfDateIndexIsCarriedOverByItsFieldNames) {
  const fs::path db = Copy("px-paradoxdriver-db", "AREACODES");
  const fs::path xg0 = dir_ / "AREACODES.XG0";
  // The field number list at 0x1a4: State is field 2; say 3 (Cities).
  Patch(xg0, 0x1a4, {0x03, 0x00});
  {
    TParadoxTableReader reader({.Path = db});
    std::vector<std::string> got;
    for (const auto& d : reader.IndexDefs()) got.push_back(Describe(d));
    // The Describe() output is the same as for the undamaged table in IndexTest, so the index is
    // kept whole by its field names.
    EXPECT_EQ(got, (std::vector<std::string>{"|AC||PU|AREACODES.DB", "ste|State||C|AREACODES.XG0"}));
    const auto warnings = reader.TakeWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Table '" + xg0.string() +
                               "': the source index 'ste' is out of date (its field numbers no longer match the "
                               "table's fields); carried over by its field names State, the new index is built from "
                               "the data");
  }
  // The entry count differs as well: the line says so.
  Patch(xg0, 0x06, {0x10, 0x00, 0x00, 0x00});
  {
    TParadoxTableReader reader({.Path = db});
    EXPECT_EQ(reader.IndexDefs().size(), 2u);
    const auto warnings = reader.TakeWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    // The warning is still a single line, now with the count mismatch in it.
    EXPECT_NE(warnings[0].find("it counts 16 entries against the table's 370 records"), std::string::npos)
        << warnings[0];
  }
  // A name the table lacks: the index is skipped with the line that says so.
  Patch(xg0, 0x195, {'x'});  // "State" -> "Stxte"
  // The patches build on each other: the field number is still 3 from the first patch, which is
  // why the message says "not field 3".
  TParadoxTableReader reader({.Path = db});
  EXPECT_EQ(reader.IndexDefs().size(), 1u);
  const auto warnings = reader.TakeWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Table '" + xg0.string() +
                             "': index field 'Stxte' is not field 3 of the table; the index is skipped");
}

// --- password-protected tables --------------------------------------------------

TEST(ParadoxCipher, EncipheringAndDecipheringGiveTheBlockBack) {
  // i * 7 + i / 256 makes the bytes vary and the pattern shift after each 256 bytes, so the block
  // is not a repeat of one short run.
  std::vector<std::uint8_t> plain(4096);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  // Keys include the extremes 1 and 0xffffffff.
  for (std::uint32_t key : {0x0a25e09au, 0x00000001u, 0xffffffffu}) {
    const TParadoxCipher cipher(key);
    // Block numbers sit on either side of the 8-bit and 16-bit boundaries.
    for (std::uint32_t block : {1u, 2u, 255u, 256u, 65535u}) {
      std::vector<std::uint8_t> bytes = plain;
      cipher.EncipherDataBlock(bytes, block);
      // Requiring a change keeps a cipher that does nothing from passing the round trip.
      EXPECT_NE(bytes, plain);
      cipher.DecipherDataBlock(bytes, block);
      EXPECT_EQ(bytes, plain) << key << " block " << block;
    }
    std::vector<std::uint8_t> bytes = plain;
    // BLOB chunks take no block number, so one round trip per key covers them.
    cipher.EncipherBlobChunks(bytes);
    EXPECT_NE(bytes, plain);
    cipher.DecipherBlobChunks(bytes);
    EXPECT_EQ(bytes, plain) << key;
  }
}

// encrypted.db's only block (block 1 at 0x800, 2 KiB) deciphers to records
// 1 "Value 1", 2 "Value 2"... and enciphers back to the file's bytes.
TEST(ParadoxCipher, RealBlockDeciphersToItsRecordsAndBack) {
  REQUIRE_SHARED_SOURCES();
  std::ifstream in(SourcesDir() / "px-paradoxdriver-encrypt/encrypted.db", std::ios::binary);
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 4096 bytes is the 0x800-byte header plus the single 2 KiB block.
  ASSERT_EQ(file.size(), 4096u);
  const std::vector<std::uint8_t> enciphered(file.begin() + 0x800, file.end());
  std::vector<std::uint8_t> block = enciphered;
  // The key is the 32-bit little-endian value stored in the header at kOffEncryption4.
  const TParadoxCipher cipher(Le32(file.data() + kOffEncryption4));
  cipher.DecipherDataBlock(block, 1);
  EXPECT_EQ(Le16(block.data()), 0);                     // no next block
  EXPECT_EQ(Le16(block.data() + 4), 3 * 34);            // four records of 34 bytes
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()) + 10, 7), "Value 1");
  // Enciphering again with the same key and block number must reproduce the file's bytes exactly.
  cipher.EncipherDataBlock(block, 1);
  EXPECT_EQ(block, enciphered);
}

TEST(ParadoxEncrypted, ProtectedTablesSayItOnceAndKeepNoUnverifiedCompanions) {
  REQUIRE_SHARED_SOURCES();
  for (const char* t : {"encrypted.db", "encrypted35.db", "encryptedmemo.db"}) {
    const fs::path path = SourcesDir() / "px-paradoxdriver-encrypt" / t;
    // The warning is checked right after construction, before any ReadNext, so it is raised while
    // the file is opened.
    TParadoxTableReader reader({.Path = path});
    const auto warnings = reader.TakeWarnings();
    ASSERT_EQ(warnings.size(), 1u) << t;
    EXPECT_EQ(warnings[0], "Table '" + path.string() +
                               "': the source table is password-protected; it is read with the key its header holds, "
                               "and the destination table is not encrypted");
  }
}

// A protected copy of a table of four blocks with a .mb of both block
// kinds, enciphered as Paradox does: reads as the original does; its
// secondary index and nothing else is left out, with a line.
TEST_F(DamagedTable, ProtectedCopyReadsAsTheOriginal) {
  const fs::path db = Copy("px-paradoxdriver-db", "CUSTOMER");
  const std::uint32_t key = 0x5aa5c33c;
  const TParadoxCipher cipher(key);
  // Reads the whole file, enciphers each block_size span from `from` onwards, and writes it all
  // back at offset 0. Data blocks are numbered from 1, as DecipherDataBlock expects; BLOB chunks
  // take no number.
  const auto encipher = [&](const fs::path& file, std::size_t from, std::size_t block_size, bool data) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (std::size_t at = from, n = 1; at < bytes.size(); at += block_size, ++n) {
      const auto block = std::span(bytes).subspan(at, block_size);
      data ? cipher.EncipherDataBlock(block, std::uint32_t(n)) : cipher.EncipherBlobChunks(block);
    }
    f.seekp(0);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  // The .db's data blocks start after its 0x800-byte header; the .mb is enciphered from its start
  // in 4096-byte chunks.
  encipher(db, 0x800, 0x800, true);
  encipher(dir_ / "CUSTOMER.MB", 0, 4096, false);
  // These bytes are the key 0x5aa5c33c in little-endian order, which is how the reader reads it
  // back.
  Patch(db, kOffEncryption4, {0x3c, 0xc3, 0xa5, 0x5a});

  TParadoxTableReader original({.Path = SourcesDir() / "px-paradoxdriver-db/CUSTOMER.DB"});
  TParadoxTableReader copy({.Path = db});
  ASSERT_EQ(copy.RecordCount(), original.RecordCount());
  // Every value is compared through each accessor against the untouched original.
  std::vector<TSourceValue> a(original.FieldDefs().size()), b(a.size());
  std::size_t memos = 0;
  while (original.ReadNext(a)) {
    ASSERT_TRUE(copy.ReadNext(b));
    for (std::size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i].Kind(), b[i].Kind()) << i;
      EXPECT_EQ(a[i].AsBytes(), b[i].AsBytes()) << i;
      EXPECT_EQ(a[i].AsInteger(), b[i].AsInteger()) << i;
      EXPECT_EQ(a[i].AsFloat(), b[i].AsFloat()) << i;
      // Non-NULL memos in field 8 are counted so that deciphering the .mb is known to have been
      // exercised.
      memos += i == 8 && !a[i].IsNull();
    }
  }
  // The copy must have no records beyond the original's.
  EXPECT_FALSE(copy.ReadNext(b));
  EXPECT_GT(memos, 0u);
  EXPECT_EQ(original.IndexDefs().size(), 2u);
  ASSERT_EQ(copy.IndexDefs().size(), 1u);  // the primary key, from the .db header
  EXPECT_TRUE(copy.IndexDefs()[0].Options.Contains(ixPrimary));
  const auto warnings = copy.TakeWarnings();
  // Exactly two lines: the protection notice, then the skipped secondary index.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("password-protected; it is read with the key"), std::string::npos) << warnings[0];
  EXPECT_EQ(warnings[1], "Table '" + (dir_ / "CUSTOMER.X06").string() +
                             "': the table is password-protected and its index files cannot be read reliably; the "
                             "index is skipped");
}

TEST(ParadoxSourceTable, DirectorySourceOpensDbTablesAndTransliteratesCp866) {
  REQUIRE_SHARED_SOURCES();
  TSourceSession session;
  // The directory listing must offer the table that is opened below.
  const auto names = session.TableNames((SourcesDir() / "px-rparadox-extdata").string());
  EXPECT_NE(std::find(names.begin(), names.end(), "of_cp866.db"), names.end());
  TSourceTable table(session);
  table.SetDatabaseName((SourcesDir() / "px-rparadox-extdata").string());
  table.SetTableName("of_cp866.db");
  table.Open();
  EXPECT_EQ(table.RecordCount(), 2197);
  CURProps props;
  // The cursor properties report the table type, the header's code page 866 and table level 4.
  ASSERT_EQ(DbiGetCursorProps(table.Handle(), props), DBIERR_NONE);
  EXPECT_STREQ(props.szTableType.data(), "PARADOX");
  EXPECT_EQ(props.iCodePage, 866);
  EXPECT_EQ(props.iTblLevel, 4);
  // Transliterated into Windows-1251, the cp866 text reads as the oracle's.
  const platform::TCodePage& ansi = platform::AnsiCodePage();
  platform::SetAnsiCodePage(*platform::TCodePage::Find("1251"));
  // The table is closed and reopened after the switch, so it opens under the new ANSI page before
  // transliteration is turned on for field 3.
  table.Close();
  table.Open();
  table.Fields(3).SetTransliterate(true);
  table.First();
  // The 1251 bytes are turned into UTF-8 so they can be searched for in the oracle's first data
  // row.
  const std::string text = platform::TCodePage::Find("1251")->ToUtf8(table.Fields(3).Value().AsBytes());
  platform::SetAnsiCodePage(ansi);
  std::ifstream csv(SourcesDir() / "px-rparadox-extdata/of_cp866.db.oracle.csv");
  std::string header, first;
  // The first line of the CSV is its header; the next line holds the first record.
  std::getline(csv, header);
  std::getline(csv, first);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(first.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace gavrix::bde::paradox
