/*
 * Builds a scratch directory of table-like files and an aliases.ini, then drives a TSourceSession
 * through alias loading, table listing, code page resolution and lookup of files by their listed
 * names. The fixture's files cover several cases: mixed-case extensions, a non-table file, a
 * directory named like a table, and a UTF-8 file name. Its INI file has a comment line, padded
 * section and key names, and a "!" code page. A second test checks that a missing INI, an unknown
 * database, a missing table and a truncated file each end in ESourceError, and that the table is
 * left inactive afterwards.
 */
#include "bde/source_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bde/source_error.h"
#include "bde/source_formats.h"
#include "bde/source_table.h"

namespace gavrix::bde {
namespace {

namespace fs = std::filesystem;

class SourceSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a directory named after itself, and any leftover from an earlier run is
    // removed before the files are written.
    dir_ = fs::temp_directory_path() / ("gavrix-session-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    // The last name is "Straße" in UTF-8 bytes. The string is split after \x9F so that the 'e' is
    // not read as another hex digit.
    for (const char* name : {"b.DBF", "a.db", "C.dbf", "notes.txt", "x.DB", "Stra\xC3\x9F" "e.dbf"})
      std::ofstream(dir_ / "data" / name) << "x";
    fs::create_directories(dir_ / "data" / "sub.dbf");  // a directory is no table
    // [ Both ] has spaces inside its brackets and around its '='. Its CodePage value carries a
    // leading '!'.
    std::ofstream(dir_ / "aliases.ini") << "; comment\n[Sales]\nPath=" << (dir_ / "data").string()
                                        << "\nDriver=dbase\n\n[ Both ]\nPath = " << (dir_ / "data").string()
                                        << "\nCodePage=!866\n[Para]\nPath=" << (dir_ / "data").string()
                                        << "\nDriver=PARADOX\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SourceSessionTest, AliasesAndTableLists) {
  TSourceSession s;
  s.LoadAliases(dir_ / "aliases.ini");
  // Aliases keep the file's order, and the padded section name comes back trimmed as "Both".
  EXPECT_EQ(s.AliasNames(), (std::vector<std::string>{"Sales", "Both", "Para"}));
  ASSERT_NE(s.FindAlias("sales"), nullptr);
  // Alias lookup ignores case, and the driver name comes back upper-cased.
  EXPECT_EQ(s.FindAlias("SALES")->Driver, "DBASE");
  // File names come in the ANSI code page (Windows-1252: sharp s is 0xDF).
  EXPECT_EQ(s.TableNames("Sales"), (std::vector<std::string>{"b.DBF", "C.dbf", "Stra\xDF" "e.dbf"}));
  // Paradox tables are listed once their format is registered.
  const bool paradox = FormatOfFile("x.db") != nullptr;
  // Whether any .db files are listed depends on the Paradox format being registered.
  EXPECT_EQ(s.TableNames("para"), paradox ? (std::vector<std::string>{"a.db", "x.DB"}) : std::vector<std::string>{});
  // A plain directory path also works as a database. Its listing shows only files of known
  // formats, sorted without regard to case; notes.txt and the sub.dbf directory are both left out.
  EXPECT_EQ(s.TableNames((dir_ / "data").string()),
            paradox ? (std::vector<std::string>{"a.db", "b.DBF", "C.dbf", "Stra\xDF" "e.dbf", "x.DB"})
                    : (std::vector<std::string>{"b.DBF", "C.dbf", "Stra\xDF" "e.dbf"}));
  const TSourceDatabase both = s.ResolveDatabase("Both");
  ASSERT_NE(both.CodePage, nullptr);
  EXPECT_EQ(both.CodePage->Number(), 866u);
  // The '!' before 866 is what sets ForceCodePage.
  EXPECT_TRUE(both.ForceCodePage);
  // The command line's setting wins over the alias.
  s.SetSourceCodePage("1251");
  // Once the session has a code page of its own, that page replaces the alias's page and drops the
  // force flag.
  EXPECT_EQ(s.ResolveDatabase("Both").CodePage->Number(), 1251u);
  EXPECT_FALSE(s.ResolveDatabase("Both").ForceCodePage);
  EXPECT_THROW(s.SetSourceCodePage("klingon"), ESourceError);
  // The listed name opens the file it came from.
  EXPECT_EQ(FindTableFile(dir_ / "data", "Stra\xDF" "e.dbf").filename().string(), "Stra\xC3\x9F" "e.dbf");
  EXPECT_EQ(FindTableFile(dir_ / "data", "c.DBF").filename().string(), "C.dbf");
}

TEST_F(SourceSessionTest, ErrorsNameWhatIsMissing) {
  TSourceSession s;
  // A missing INI file loads no aliases and raises no error.
  s.LoadAliases(dir_ / "no-such.ini");
  EXPECT_TRUE(s.AliasNames().empty());
  try {
    s.TableNames("Nowhere");
    FAIL();
  } catch (const ESourceError& e) {
    EXPECT_STREQ(e.what(), "'Nowhere' is neither an alias nor a directory");
  }
  TSourceTable t(s);
  t.SetDatabaseName((dir_ / "data").string());
  t.SetTableName("missing.dbf");
  try {
    t.Open();
    FAIL();
  } catch (const ESourceError& e) {
    EXPECT_EQ(e.Kind(), TSourceErrorKind::seNotFound);
    EXPECT_EQ(std::string(e.what()), "Table '" + (dir_ / "data" / "missing.dbf").string() + "': table not found");
  }
  EXPECT_FALSE(t.Active());
  // b.DBF holds the single byte "x" written in SetUp, so opening it fails and the table stays
  // inactive.
  t.SetTableName("b.DBF");  // one byte: not even a header
  EXPECT_THROW(t.Open(), ESourceError);
  EXPECT_FALSE(t.Active());
}

}  // namespace
}  // namespace gavrix::bde
