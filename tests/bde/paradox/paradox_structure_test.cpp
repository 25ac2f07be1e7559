// Indexes, validity checks, code pages and damaged files of the Paradox
// reader, on the real tables and on damaged copies of them.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "bde/paradox/paradox_table_reader.h"
#include "bde/paradox/paradox_value.h"
#include "bde/source_error.h"
#include "bde/source_session.h"
#include "bde/source_table.h"
#include "tests/support/shared_data.h"

namespace gavrix::bde::paradox {
namespace {

namespace fs = std::filesystem;

using test::SourcesDir;

std::string Describe(const TSourceIndexDef& d) {
  std::string s = d.Name + "|" + d.Fields + "|" + d.DescFields + "|";
  const std::pair<TIndexOption, const char*> flags[] = {{ixPrimary, "P"}, {ixUnique, "U"}, {ixDescending, "D"},
                                                        {ixCaseInsensitive, "C"}, {ixNonMaintained, "N"}};
  for (auto [o, t] : flags)
    if (d.Options.Contains(o)) s += t;
  return s + "|" + d.Source;
}

struct TIndexCase {
  const char* Table;
  std::vector<std::string> Indexes;  // Describe() of each, in order
};

class IndexTest : public ::testing::TestWithParam<TIndexCase> {};

TEST_P(IndexTest, IndexesAreThoseTheFilesDefine) {
  REQUIRE_SHARED_SOURCES();
  TParadoxTableReader reader({.Path = SourcesDir() / GetParam().Table});
  std::vector<std::string> got;
  for (const auto& d : reader.IndexDefs()) got.push_back(Describe(d));
  EXPECT_EQ(got, GetParam().Indexes);
}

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

TEST(ParadoxChecks, RequiredDefaultAndPictureComeFromTheValFile) {
  REQUIRE_SHARED_SOURCES();
  {
    TParadoxTableReader reader({.Path = SourcesDir() / "px-paradoxdriver-fields/logical.db"});
    ASSERT_EQ(reader.ValidityChecks().size(), 1u);
    const VCHKDesc& c = reader.ValidityChecks()[0];
    EXPECT_EQ(c.iFldNum, 1);
    EXPECT_EQ(c.bRequired, 1);
    EXPECT_EQ(c.bHasMinVal, 0);
    EXPECT_EQ(c.bHasDefVal, kValuePresent);
    std::int32_t def = 0;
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
    EXPECT_STREQ(reader.ValidityChecks()[1].szPict.data(), "[(*3{#}) ]*3{#}-*4{#}");
    EXPECT_TRUE(reader.FieldDefs()[1].Required);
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
  EXPECT_DOUBLE_EQ(BcdToDouble(c), 0.123);
  const std::uint8_t minus[kBcdWidth] = {0x42, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xdc};
  EXPECT_DOUBLE_EQ(BcdToDouble(minus), -1.23);
  const std::uint8_t blank[kBcdWidth] = {0x06};
  EXPECT_TRUE(IsBlankBcd(blank));
  const std::uint8_t zero[kBcdWidth] = {0xc6};
  EXPECT_FALSE(IsBlankBcd(zero));
}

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
  void SetUp() override {
    REQUIRE_SHARED_SOURCES();
    dir_ = fs::temp_directory_path() / ("gavrix_px_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // Copies the table's files into the temporary directory.
  fs::path Copy(const char* set, const char* stem) {
    for (const auto& e : fs::directory_iterator(SourcesDir() / set)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(stem, 0) == 0 && name.find("oracle") == std::string::npos) {
        fs::copy_file(e.path(), dir_ / name);
        fs::permissions(dir_ / name, fs::perms::owner_read | fs::perms::owner_write);
      }
    }
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().stem() == stem && (e.path().extension() == ".db" || e.path().extension() == ".DB")) return e.path();
    return {};
  }
  static void Patch(const fs::path& file, std::uint64_t offset, std::initializer_list<std::uint8_t> bytes) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    for (std::uint8_t b : bytes) f.put(static_cast<char>(b));
  }
  static void ExpectError(const fs::path& table, const char* text) {
    try {
      TParadoxTableReader reader({.Path = table});
      std::vector<TSourceValue> values(reader.FieldDefs().size());
      while (reader.ReadNext(values)) {
      }
      ADD_FAILURE() << "no error for " << text;
    } catch (const ESourceError& e) {
      EXPECT_NE(std::string(e.what()).find(table.filename().string()), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
  fs::path dir_;
};

TEST_F(DamagedTable, HeaderAndBlockChainDamageRaisesNamingTheFile) {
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
    fs::copy_file(SourcesDir() / "px-paradoxdriver-db/ORDERS.DB", db, fs::copy_options::overwrite_existing);
    fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write);
    Patch(db, c.Offset, c.Bytes);
    ExpectError(db, c.Error);
  }
  // A chain that points back to its first block.
  fs::copy_file(SourcesDir() / "px-paradoxdriver-db/ORDERS.DB", db, fs::copy_options::overwrite_existing);
  Patch(db, 0x800, {0x01, 0x00});
  ExpectError(db, "loops");
  // A truncated file.
  fs::resize_file(db, 0x900);
  ExpectError(db, "past the end");
  fs::resize_file(db, 0x40);
  ExpectError(db, "shorter than a Paradox header");
}

TEST_F(DamagedTable, DamagedCompanionsAreSkippedWithAWarning) {
  const fs::path db = Copy("px-paradoxdriver-db", "CUSTOMER");
  // .mb pointer of the first memo redirected far past the end of the .mb.
  {
    TParadoxTableReader reader({.Path = db});
    std::vector<TSourceValue> values(reader.FieldDefs().size());
    std::size_t memos = 0;
    while (reader.ReadNext(values)) memos += !values[8].IsNull();
    ASSERT_GT(memos, 0u);
    EXPECT_TRUE(reader.TakeWarnings().empty());
  }
  std::fstream(dir_ / "CUSTOMER.MB", std::ios::in | std::ios::out | std::ios::binary).write("\x07", 1);
  std::ofstream(dir_ / "CUSTOMER.X06", std::ios::trunc) << "garbage";
  std::ofstream(dir_ / "CUSTOMER.VAL", std::ios::binary) << std::string(60, '\x01');
  TParadoxTableReader reader({.Path = db});
  std::vector<TSourceValue> values(reader.FieldDefs().size());
  std::int32_t n = 0;
  while (reader.ReadNext(values)) {
    EXPECT_TRUE(values[8].IsNull() || values[8].AsBytes().size() <= 100);
    ++n;
  }
  EXPECT_EQ(n, reader.RecordCount());
  EXPECT_EQ(reader.IndexDefs().size(), 1u);  // the primary key only
  const auto warnings = reader.TakeWarnings();
  ASSERT_GE(warnings.size(), 3u);
  for (const auto& w : warnings) EXPECT_NE(w.find("CUSTOMER"), std::string::npos) << w;
}

TEST_F(DamagedTable, BlobPointersOutsideTheMbFileReadAsNullWithAWarning) {
  const fs::path db = Copy("px-paradoxdriver-fields", "memo");
  // Record 1's memo pointer (offset 0x103f) aimed past the end of memo.mb.
  Patch(db, 0x806 + 4 + 240, {0x3f, 0x00, 0x00, 0x7f});
  TParadoxTableReader reader({.Path = db});
  std::vector<TSourceValue> values(reader.FieldDefs().size());
  ASSERT_TRUE(reader.ReadNext(values));
  EXPECT_TRUE(values[1].IsNull());
  const auto warnings = reader.TakeWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("memo.mb"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("record 1"), std::string::npos) << warnings[0];
  ASSERT_TRUE(reader.ReadNext(values));
  EXPECT_EQ(values[1].AsBytes(), "01234567890\n");
}

TEST(ParadoxEncrypted, EncryptedTablesRaiseAnUnsupportedError) {
  REQUIRE_SHARED_SOURCES();
  for (const char* t : {"encrypted.db", "encrypted35.db", "encryptedmemo.db"}) {
    try {
      TParadoxTableReader reader({.Path = SourcesDir() / "px-paradoxdriver-encrypt" / t});
      ADD_FAILURE() << t;
    } catch (const ESourceError& e) {
      EXPECT_EQ(e.Kind(), TSourceErrorKind::seUnsupported);
      EXPECT_NE(std::string(e.what()).find("encrypted"), std::string::npos);
    }
  }
}

TEST(ParadoxSourceTable, DirectorySourceOpensDbTablesAndTransliteratesCp866) {
  REQUIRE_SHARED_SOURCES();
  TSourceSession session;
  const auto names = session.TableNames((SourcesDir() / "px-rparadox-extdata").string());
  EXPECT_NE(std::find(names.begin(), names.end(), "of_cp866.db"), names.end());
  TSourceTable table(session);
  table.SetDatabaseName((SourcesDir() / "px-rparadox-extdata").string());
  table.SetTableName("of_cp866.db");
  table.Open();
  EXPECT_EQ(table.RecordCount(), 2197);
  CURProps props;
  ASSERT_EQ(DbiGetCursorProps(table.Handle(), props), DBIERR_NONE);
  EXPECT_STREQ(props.szTableType.data(), "PARADOX");
  EXPECT_EQ(props.iCodePage, 866);
  EXPECT_EQ(props.iTblLevel, 4);
  // Transliterated into Windows-1251, the cp866 text reads as the oracle's.
  const platform::TCodePage& ansi = platform::AnsiCodePage();
  platform::SetAnsiCodePage(*platform::TCodePage::Find("1251"));
  table.Close();
  table.Open();
  table.Fields(3).SetTransliterate(true);
  table.First();
  const std::string text = platform::TCodePage::Find("1251")->ToUtf8(table.Fields(3).Value().AsBytes());
  platform::SetAnsiCodePage(ansi);
  std::ifstream csv(SourcesDir() / "px-rparadox-extdata/of_cp866.db.oracle.csv");
  std::string header, first;
  std::getline(csv, header);
  std::getline(csv, first);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(first.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace gavrix::bde::paradox
