#include "app/core/transfer_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/core/local_tables.h"
#include "engine/table/table_verifier.h"

#include "samples/sample_tables.h"
#include "tests/app/core/scripted_front_end.h"
#include "tests/app/core/source_edits.h"
#include "tests/support/temp_dir.h"

namespace gavrix::app {
namespace {

class TransferRun : public ::testing::Test {
 protected:
  void SetUp() override {
    source_dir_ = dir_.Path() / "source";
    dest_dir_ = dir_.Path() / "dest";
    std::filesystem::create_directories(dest_dir_);
    std::filesystem::create_directories(source_dir_);
    samples::WriteOrdersDb(source_dir_ / "orders.db", 150);
    samples::WriteOrdersDb(source_dir_ / "empty.db", 0);
  }
  TTransferOptions Options(std::vector<std::string> tables) {
    TTransferOptions o;
    o.SourceDirectory = source_dir_.string();
    o.DestDirectory = dest_dir_.string();
    o.Tables = std::move(tables);
    return o;
  }
  bool Run(const TTransferOptions& options) {
    bde::TSourceTable source;
    TGavrixTable dest("DestTable");
    TTransferRun run(ui_, log_, source, dest);
    return run.Run(options);
  }

  test::TTempDir dir_;
  std::filesystem::path source_dir_, dest_dir_;
  TScriptedFrontEnd ui_;
  TStatusLog log_;
};

TEST_F(TransferRun, CopiesEveryRecordAndLogsEachStep) {
  ASSERT_TRUE(Run(Options({"orders.db", "empty.db"})));
  const std::vector<std::string> expected = {
      "Beginning transfer of table orders.db...",
      "Transfer completed for table orders.db, 150 records transferred...",
      "Beginning transfer of table empty.db...",
      "Transfer completed for table empty.db, 0 records transferred...",
  };
  EXPECT_EQ(log_.Lines(), expected);
  EXPECT_EQ(ui_.infos, std::vector<std::string>{"Transfer completed"});
  EXPECT_TRUE(ui_.errors.empty());
  EXPECT_EQ(ui_.busy_depth, 0);
  // The gauge: 0 at the start, 1 after the first of 150, 100 one record before the end.
  ASSERT_GE(ui_.gauge.size(), 3u);
  EXPECT_EQ(ui_.gauge[0], 0);
  EXPECT_EQ(ui_.gauge[1], 1);
  EXPECT_EQ(ui_.gauge[149], 100);

  TGavrixTable check;
  check.SetDatabaseName(dest_dir_.string());
  check.SetTableName("orders");
  check.Open();
  EXPECT_EQ(check.RecordCount(), 150);
  check.First();
  EXPECT_EQ(check.Fields(0).Value().AsInteger(), 50001);
  EXPECT_EQ(check.Fields(5).Value().AsBytes(), "Standard");
}

TEST_F(TransferRun, OverwriteQuestionBothAnswers) {
  ASSERT_TRUE(Run(Options({"orders.db"})));
  log_.Clear();
  ui_.answer = false;
  ASSERT_TRUE(Run(Options({"orders.db", "empty.db"})));
  const std::string where = dest_dir_.string() + "/orders";
  ASSERT_EQ(ui_.questions.size(), 1u);
  EXPECT_EQ(ui_.questions[0], "The " + where + " table already exists. Would you like to overwrite the existing table ?");
  ASSERT_GE(log_.Lines().size(), 2u);
  EXPECT_EQ(log_.Lines()[1], "Transfer aborted, table " + where + " already exists...");
  EXPECT_EQ(log_.Lines()[2], "Beginning transfer of table empty.db...");  // the run goes on

  log_.Clear();
  ui_.answer = true;
  ASSERT_TRUE(Run(Options({"orders.db"})));
  EXPECT_EQ(log_.Lines()[1], "Existing table " + where + " deleted...");
  EXPECT_EQ(log_.Lines()[2], "Transfer completed for table orders.db, 150 records transferred...");
}

TEST_F(TransferRun, SettingsAreCheckedBeforeAnythingStarts) {
  struct Case {
    const char *major, *minor, *locale;
    std::string error;
  };
  const Case cases[] = {
      {"65536", "0", "", "The user-defined major version # must be between 0 and 65535"},
      {"-1", "0", "", "The user-defined major version # must be between 0 and 65535"},
      {"", "0", "", "The user-defined major version # must be between 0 and 65535"},
      {"1", "x", "", "The user-defined minor version # must be between 0 and 65535"},
  };
  for (const auto& c : cases) {
    ui_.errors.clear();
    auto o = Options({"orders.db"});
    o.MajorVersion = c.major;
    o.MinorVersion = c.minor;
    o.LocaleName = c.locale;
    EXPECT_FALSE(Run(o));
    EXPECT_EQ(ui_.errors, std::vector<std::string>{c.error}) << c.major << "/" << c.minor;
  }
  EXPECT_TRUE(log_.Lines().empty());
  EXPECT_EQ(ui_.busy_depth, 0);
  EXPECT_EQ(ui_.destination_page, 4);
  auto o = Options({"orders.db"});
  o.MajorVersion = "65535";
  o.LocaleName = "No Such Locale";  // unknown names mean locale 0
  EXPECT_TRUE(Run(o));
}

TEST_F(TransferRun, TheFirstErrorStopsTheWholeRun) {
  {
    std::ofstream bad(source_dir_ / "broken.db", std::ios::binary);
    bad << "not a table";
  }
  EXPECT_FALSE(Run(Options({"empty.db", "broken.db", "orders.db"})));
  ASSERT_EQ(ui_.errors.size(), 1u);
  EXPECT_NE(ui_.errors[0].find("broken.db"), std::string::npos);
  EXPECT_TRUE(ui_.infos.empty());
  EXPECT_EQ(ui_.busy_depth, 0);
  EXPECT_EQ(log_.Lines().back(), "Beginning transfer of table broken.db...");
  EXPECT_FALSE(std::filesystem::exists(dest_dir_ / "orders.dat"));
}

TEST_F(TransferRun, ADestinationThatIsNoDirectoryStopsBeforeAnything) {
  std::ofstream(dir_.Path() / "plain-file") << "x";
  for (const std::filesystem::path& dest : {dir_.Path() / "missing", dir_.Path() / "plain-file"}) {
    ui_.errors.clear();
    auto o = Options({"orders.db"});
    o.DestDirectory = dest.string();
    EXPECT_FALSE(Run(o));
    EXPECT_EQ(ui_.errors, std::vector<std::string>{"The destination directory '" + dest.string() +
                                                    "' does not exist or is not a directory"});
    EXPECT_EQ(ui_.destination_page, 1);
    ui_.destination_page = 0;
  }
  EXPECT_TRUE(log_.Lines().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "missing"));
}

TEST_F(TransferRun, ASourceFailingHalfWayLeavesTheRecordsPostedSoFar) {
  // Record 6 repeats the key of record 2 in the unique tag ID: the run stops
  // there with the engine's message; the five records before stay, and the
  // table opens and verifies.
  samples::WriteBenchDbf(source_dir_ / "bench.dbf", 10);
  SetBenchKey(source_dir_ / "bench.dbf", 5, 2);
  EXPECT_FALSE(Run(Options({"empty.db", "bench.dbf", "orders.db"})));
  ASSERT_EQ(ui_.errors.size(), 1u);
  EXPECT_EQ(ui_.errors[0], "Gavrix Engine Error # 9729 Duplicate key found in the index 'ID' of the table 'bench'");
  EXPECT_EQ(log_.Lines().back(), "Beginning transfer of table bench.dbf...");
  TLocalTables tables(dest_dir_.string(), "");
  EXPECT_EQ(VerifyTable(tables.Directory(), "bench"), std::vector<std::string>{});
  EXPECT_EQ(tables.Open("bench")->RecordCount(), 5);
  EXPECT_FALSE(tables.Directory().TableExists("orders"));  // the tables after it are not touched
}

// The copy on several threads against the copy on one: a clean run over
// three tables, and one stopped far into a table (beyond the records in
// flight) by a record that repeats a unique key. Both give the same status
// lines, gauge, message, and destination records with the same record
// identifiers and hashes.
TEST_F(TransferRun, AThreadedCopyGivesWhatTheSingleThreadedCopyGives) {
  samples::WriteBenchDbf(source_dir_ / "bench.dbf", 3000);
  samples::WriteBenchDbf(source_dir_ / "dup.dbf", 3000);
  SetBenchKey(source_dir_ / "dup.dbf", 2600, 17);  // record 2601 repeats record 17's key
  struct TOutcome {
    bool ok;
    std::vector<std::string> lines, errors;
    std::vector<int> gauge;
    std::map<std::string, std::string> dumps;  // by table: the records' bytes, BLOB references included
  };
  auto transfer = [&](const std::vector<std::string>& tables, int threads) {
    const auto dest = dir_.Path() / ("dest" + std::to_string(threads));
    std::filesystem::remove_all(dest);
    std::filesystem::create_directories(dest);
    TScriptedFrontEnd ui;
    TStatusLog log;
    bde::TSourceTable source;
    TGavrixTable table("DestTable");
    TTransferRun run(ui, log, source, table);
    TTransferOptions o = Options(tables);
    o.DestDirectory = dest.string();
    o.Threads = threads;
    TOutcome out{run.Run(o), log.Lines(), ui.errors, ui.gauge, {}};
    TLocalTables local(dest.string(), "");
    for (const std::string& name : local.Directory().TableNames()) {
      EXPECT_EQ(VerifyTable(local.Directory(), name), std::vector<std::string>{}) << name;
      auto cursor = local.Open(name);
      cursor->SetIndex(TDataCursor::kNaturalOrder);
      std::string& dump = out.dumps[name];
      for (cursor->First(); cursor->OnRecord(); cursor->Next())
        dump.append(cursor->Current().begin(), cursor->Current().end());
    }
    return out;
  };
  for (const std::vector<std::string>& tables :
       {std::vector<std::string>{"orders.db", "bench.dbf", "empty.db"}, {"orders.db", "dup.dbf", "bench.dbf"}}) {
    SCOPED_TRACE(tables[1]);
    const TOutcome one = transfer(tables, 1), two = transfer(tables, 2);
    EXPECT_EQ(one.ok, tables[1] == "bench.dbf");
    EXPECT_EQ(two.ok, one.ok);
    EXPECT_EQ(two.lines, one.lines);
    EXPECT_EQ(two.errors, one.errors);
    EXPECT_EQ(two.gauge, one.gauge);
    EXPECT_EQ(two.dumps, one.dumps);
    ASSERT_EQ(one.dumps.count("bench") + one.dumps.count("dup"), 1u);
  }
}

TEST_F(TransferRun, DryRunMapsWithoutCreating) {
  auto o = Options({"orders.db"});
  o.DryRun = true;
  EXPECT_TRUE(Run(o));
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{"Beginning transfer of table orders.db..."});
  EXPECT_TRUE(std::filesystem::is_empty(dest_dir_));
}

TEST(TransferRunHelpers, VersionNumbers) {
  EXPECT_EQ(ParseVersionNumber(" 12 "), 12);
  EXPECT_EQ(ParseVersionNumber("0"), 0);
  EXPECT_EQ(ParseVersionNumber("65535"), 65535);
  EXPECT_EQ(ParseVersionNumber("65536"), std::nullopt);
  EXPECT_EQ(ParseVersionNumber("1.5"), std::nullopt);
  EXPECT_EQ(ParseVersionNumber("abc"), std::nullopt);
}

}  // namespace
}  // namespace gavrix::app
