#include "app/core/transfer_jobs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/local_tables.h"
#include "app/core/structure_mapping.h"
#include "engine/table/table_verifier.h"
#include "samples/sample_tables.h"
#include "tests/app/core/scripted_front_end.h"
#include "tests/app/core/source_edits.h"
#include "tests/support/temp_dir.h"

namespace gavrix::app {
namespace {

class TransferJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    source_dir_ = dir_.Path() / "source";
    std::filesystem::create_directories(source_dir_);
    samples::WriteOrdersDb(source_dir_ / "orders.db", 150);
    samples::WriteOrdersDb(source_dir_ / "empty.db", 0);
    for (const char* name : {"a.dbf", "b.dbf", "c.dbf", "dup.dbf"})
      samples::WriteBenchDbf(source_dir_ / name, 2000);
    SetBenchKey(source_dir_ / "dup.dbf", 1500, 9);  // record 1501 repeats record 9's key
  }
  TTransferOptions Options(std::vector<std::string> tables, const std::string& dest) {
    std::filesystem::create_directories(dir_.Path() / dest);
    TTransferOptions o;
    o.SourceDirectory = source_dir_.string();
    o.DestDirectory = (dir_.Path() / dest).string();
    o.Tables = std::move(tables);
    return o;
  }

  test::TTempDir dir_;
  std::filesystem::path source_dir_;
};

// Tables side by side log exactly what one table at a time logs, in table
// order, and leave the same verified tables.
TEST_F(TransferJobs, LinesStayTogetherInTableOrder) {
  const std::vector<std::string> tables = {"a.dbf", "orders.db", "b.dbf", "empty.db", "c.dbf"};
  TScriptedFrontEnd one_ui;
  TStatusLog one_log;
  {
    bde::TSourceTable source;
    TGavrixTable dest("DestTable");
    TTransferRun run(one_ui, one_log, source, dest);
    ASSERT_TRUE(run.Run(Options(tables, "one")));
  }
  TScriptedFrontEnd ui;
  TStatusLog log;
  std::vector<std::string> streamed;
  log.OnLine = [&](const std::string& line) { streamed.push_back(line); };
  TTransferJobs jobs(ui, log, bde::Session());
  std::vector<std::string> completed;
  jobs.OnTableCompleted = [&](const TTableOutcome& outcome) { completed.push_back(outcome.DestTable); };
  ASSERT_TRUE(jobs.Run(Options(tables, "jobs"), 2));
  EXPECT_EQ(log.Lines(), one_log.Lines());
  EXPECT_EQ(streamed, one_log.Lines());
  EXPECT_EQ(completed, (std::vector<std::string>{"a", "orders", "b", "empty", "c"}));
  EXPECT_EQ(ui.infos, std::vector<std::string>{"Transfer completed"});
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_EQ(ui.busy_depth, 0);
  for (int position : ui.gauge) EXPECT_TRUE(position >= 0 && position <= 100) << position;
  TLocalTables local((dir_.Path() / "jobs").string(), "");
  const std::pair<const char*, std::int64_t> counts[] = {
      {"a", 2000}, {"orders", 150}, {"b", 2000}, {"empty", 0}, {"c", 2000}};
  for (const auto& [table, count] : counts) {
    EXPECT_EQ(VerifyTable(local.Directory(), table), std::vector<std::string>{}) << table;
    EXPECT_EQ(local.Open(table)->RecordCount(), count) << table;
  }
}

// One failing table among several: the run stops taking tables, the tables
// in flight finish and are reported in their place, the failed table's
// lines end without a completion line and its error is shown.
TEST_F(TransferJobs, OneFailingTableStopsTheRunAfterTheTablesInFlight) {
  const std::vector<std::string> tables = {"a.dbf", "orders.db", "dup.dbf", "b.dbf", "c.dbf", "empty.db"};
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    TScriptedFrontEnd ui;
    TStatusLog log;
    TTransferJobs jobs(ui, log, bde::Session());
    TTransferOptions o = Options(tables, "fail" + std::to_string(threads));
    o.Threads = threads;
    EXPECT_FALSE(jobs.Run(o, 2));
    EXPECT_EQ(ui.errors, std::vector<std::string>{
                             "Gavrix Engine Error # 9729 Duplicate key found in the index 'ID' of the table 'dup'"});
    EXPECT_TRUE(ui.infos.empty());
    EXPECT_EQ(ui.busy_depth, 0);

    // Pairs of lines per table, in order; dup's alone; after it only the
    // tables that were in flight beside it, whole.
    const std::vector<std::string>& lines = log.Lines();
    ASSERT_GE(lines.size(), 5u);
    const std::vector<std::string> before = {
        "Beginning transfer of table a.dbf...", "Transfer completed for table a.dbf, 2000 records transferred...",
        "Beginning transfer of table orders.db...",
        "Transfer completed for table orders.db, 150 records transferred...",
        "Beginning transfer of table dup.dbf..."};
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), before);
    const std::size_t after = (lines.size() - 5) / 2;
    ASSERT_EQ(lines.size(), 5 + 2 * after);
    TLocalTables local(o.DestDirectory, "");
    for (std::size_t t = 3; t < tables.size(); ++t) {
      const std::string table = RemoveFileExt(tables[t]);
      const bool in_flight = t - 3 < after;
      EXPECT_EQ(local.Directory().TableExists(table), in_flight) << table;
      if (!in_flight) continue;
      EXPECT_EQ(lines[5 + 2 * (t - 3)], "Beginning transfer of table " + tables[t] + "...");
      EXPECT_EQ(lines[6 + 2 * (t - 3)].rfind("Transfer completed for table " + tables[t] + ", ", 0), 0u);
    }
    EXPECT_EQ(jobs.Outcomes().size(), 2 + after);
    EXPECT_EQ(VerifyTable(local.Directory(), "dup"), std::vector<std::string>{});
    EXPECT_EQ(local.Open("dup")->RecordCount(), 1500);
  }
}

}  // namespace
}  // namespace gavrix::app
