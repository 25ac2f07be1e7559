#include "app/core/transfer_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <stdexcept>

#include "app/core/local_tables.h"
#include "app/core/structure_mapping.h"
#include "components/gavrix_session.h"
#include "engine/table/local_session.h"
#include "engine/table/table_verifier.h"

#include "samples/sample_tables.h"
#include "tests/app/core/scripted_front_end.h"
#include "tests/support/dbf_patch.h"
#include "tests/support/fault_file.h"
#include "tests/support/shared_data.h"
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
  // bench.dbf of 10 records whose record 6 repeats the key 2 of the unique
  // tag ID.
  void WriteBenchWithDuplicateId() {
    samples::WriteBenchDbf(source_dir_ / "bench.dbf", 10);
    test::PatchDbfRecord(source_dir_ / "bench.dbf", 5, 1, "         2");  // ID, N(10)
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
  EXPECT_EQ(ui_.busy_at_errors, std::vector<int>{0});  // shown once the window is no longer busy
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
  WriteBenchWithDuplicateId();
  EXPECT_FALSE(Run(Options({"empty.db", "bench.dbf", "orders.db"})));
  ASSERT_EQ(ui_.errors.size(), 1u);
  EXPECT_EQ(ui_.errors[0], "Gavrix Engine Error # 9729 Duplicate key found in the index 'ID' of the table 'bench'");
  EXPECT_EQ(log_.Lines().back(), "Beginning transfer of table bench.dbf...");
  TLocalTables tables(dest_dir_.string(), "");
  EXPECT_EQ(VerifyTable(tables.Directory(), "bench"), std::vector<std::string>{});
  EXPECT_EQ(tables.Open("bench")->RecordCount(), 5);
  EXPECT_FALSE(tables.Directory().TableExists("orders"));  // the tables after it are not touched
}

// A disk that fills up part-way through the copy, at several points: the
// run stops with the system's reason, and the table opens, verifies and
// holds the first records of the source, in order; the next run into the
// same directory copies another table.
TEST_F(TransferRun, ADiskThatFillsUpStopsTheRunWithItsReasonAndLeavesATableThatOpens) {
  constexpr int kRecords = 2000;
  samples::WriteBenchDbf(source_dir_ / "bench.dbf", kRecords);
  auto plan = std::make_shared<test::TFaultPlan>();
  TFileRegistry files(test::MakeFaultyFactory(plan));
  TGavrixSession faulty("Faulty");
  faulty.LocalSession().UseFileRegistry(files);
  TTransferOptions options = Options({"bench.dbf"});
  options.LocalSessionName = "Faulty";

  // A clean run tells how many bytes the copy writes.
  plan->Arm(test::TFault::None, 0);
  ASSERT_TRUE(Run(options)) << (ui_.errors.empty() ? "" : ui_.errors.front());
  const std::int64_t bytes = plan->Grown;
  ASSERT_GT(bytes, 0);
  for (const std::int64_t limit : {std::int64_t(0), bytes / 100, bytes / 3, bytes * 9 / 10, bytes * 99 / 100}) {
    SCOPED_TRACE("space for " + std::to_string(limit) + " of " + std::to_string(bytes) + " bytes");
    std::filesystem::remove_all(dest_dir_);
    std::filesystem::create_directories(dest_dir_);
    ui_.errors.clear();
    plan->ArmNoSpace(limit);
    EXPECT_FALSE(Run(options)) << plan->Grown.load();
    EXPECT_GT(plan->Failures.load(), 0) << "the disk never filled";
    ASSERT_EQ(ui_.errors.size(), 1u);
    EXPECT_NE(ui_.errors[0].find("No space left on device"), std::string::npos) << ui_.errors[0];
    EXPECT_NE(ui_.errors[0].find("bench"), std::string::npos) << ui_.errors[0];
    plan->Disarm();

    if (std::filesystem::exists(dest_dir_ / "bench.dat")) {
      // Opened for writing, a table whose index writes were cut off
      // rebuilds its indexes.
      TGavrixTable check;
      check.SetDatabaseName(dest_dir_.string());
      check.SetTableName("bench");
      check.Open();
      std::int64_t expected = 1;
      for (check.First(); !check.Eof(); check.Next(), ++expected)
        ASSERT_EQ(check.FieldByName("ID").Value().AsInteger(), expected);
      EXPECT_LE(expected - 1, kRecords);
      check.Close();
      TLocalTables tables(dest_dir_.string(), "");
      EXPECT_EQ(VerifyTable(tables.Directory(), "bench"), std::vector<std::string>{});
    }
    ui_.errors.clear();
    EXPECT_TRUE(Run(Options({"orders.db"}))) << (ui_.errors.empty() ? "" : ui_.errors.front());
  }
}

// Paradox BCD values of up to 32 digits arrive in the engine's BCD field
// digit for digit (a double would keep about 15): decimals past the 4th,
// which the mapping cuts, are rounded half away from zero; a value beyond
// the engine's range is NULL with a warning line.
TEST_F(TransferRun, BcdValuesArriveExactly) {
  const std::uint8_t decimals[] = {4, 12};
  samples::WriteBcdDb(source_dir_ / "wide.db", decimals,
                      {{"-922337203685477.5807", "12345678.123456789012"},
                       {"123456789012345.6789", "-0.000050000000"},
                       {"1234567890123456789012.1234", "98765432109876543210.987654321098"}});
  ASSERT_TRUE(Run(Options({"wide.db"})));
  const std::vector<std::string> expected = {
      "Beginning transfer of table wide.db...",
      "Field decimals of B2 in source table wide.db exceeds maximum number of BCD decimals (4), truncated...",
      "Warning: Table '" + (source_dir_ / "wide.db").string() +
          "', record 3, field 'B1': the BCD value 1234567890123456789012.1234 exceeds the range of the "
          "destination's BCD field (15 integer digits); read as NULL",
      "Warning: Table '" + (source_dir_ / "wide.db").string() +
          "', record 3, field 'B2': the BCD value 98765432109876543210.987654321098 exceeds the range of the "
          "destination's BCD field (15 integer digits); read as NULL",
      "Transfer completed for table wide.db, 3 records transferred...",
  };
  EXPECT_EQ(log_.Lines(), expected);

  TGavrixTable check;
  check.SetDatabaseName(dest_dir_.string());
  check.SetTableName("wide");
  check.Open();
  ASSERT_EQ(check.RecordCount(), 3);
  check.First();
  EXPECT_EQ(check.Fields(0).Value().AsBcd(), -9223372036854775807);
  EXPECT_EQ(check.Fields(1).Value().AsBcd(), 123456781235);
  check.Next();
  EXPECT_EQ(check.Fields(0).Value().AsText(), "123456789012345.6789");
  EXPECT_EQ(check.Fields(1).Value().AsBcd(), -1);
  check.Next();
  EXPECT_TRUE(check.Fields(0).IsNull());
  EXPECT_TRUE(check.Fields(1).IsNull());
}

TEST_F(TransferRun, KeepingDuplicateKeysCopiesEveryRecordWithTheIndexNonUnique) {
  WriteBenchWithDuplicateId();
  auto o = Options({"bench.dbf", "orders.db"});
  o.KeepDuplicateKeys = true;
  ASSERT_TRUE(Run(o)) << (ui_.errors.empty() ? "" : ui_.errors[0]);
  const std::vector<std::string> expected = {
      "Beginning transfer of table bench.dbf...",
      "Warning: Unique index ID of table bench.dbf: the source data holds duplicate keys (first: \"2\"); the index "
      "is created non-unique and every record is kept...",
      "Transfer completed for table bench.dbf, 10 records transferred...",
      "Beginning transfer of table orders.db...",
      "Transfer completed for table orders.db, 150 records transferred...",
  };
  EXPECT_EQ(log_.Lines(), expected);
  TLocalTables tables(dest_dir_.string(), "");
  EXPECT_EQ(VerifyTable(tables.Directory(), "bench"), std::vector<std::string>{});
  EXPECT_EQ(tables.Open("bench")->RecordCount(), 10);
  {
    // The index takes a third record with the key 2.
    TGavrixTable check;
    check.SetDatabaseName(dest_dir_.string());
    check.SetTableName("bench");
    check.Open();
    check.Append();
    check.FieldByName("ID").SetValue(TValue::Integer(2));
    EXPECT_NO_THROW(check.Post());
    check.Close();
  }

  // A primary index keeps its rule: a Paradox key repeated is a damaged
  // source, whatever the choice.
  samples::WriteOrdersDb(source_dir_ / "orders.db", 3);
  {
    // Record 2's key (first field, 4-byte integer with its sign bit flipped,
    // big-endian) becomes record 1's.
    std::fstream f(source_dir_ / "orders.db", std::ios::in | std::ios::out | std::ios::binary);
    char header[8];
    f.read(header, sizeof header);
    const unsigned record_size = std::uint8_t(header[0]) | std::uint8_t(header[1]) << 8;
    const unsigned header_size = std::uint8_t(header[2]) | std::uint8_t(header[3]) << 8;
    char key[4];
    f.seekg(header_size + 6);
    f.read(key, 4);
    f.seekp(header_size + 6 + record_size);
    f.write(key, 4);
  }
  ui_.answer = true;
  log_.Clear();
  EXPECT_FALSE(Run(o));
  ASSERT_EQ(ui_.errors.size(), 1u);
  EXPECT_NE(ui_.errors[0].find("Duplicate key found in the index"), std::string::npos) << ui_.errors[0];
}

TEST_F(TransferRun, KeepGoingReportsFailedTablesAndGoesOn) {
  WriteBenchWithDuplicateId();
  std::ofstream(source_dir_ / "broken.dbf") << "not a table";
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    std::filesystem::remove_all(dest_dir_);
    std::filesystem::create_directories(dest_dir_);
    ui_ = TScriptedFrontEnd();
    log_.Clear();
    auto o = Options({"broken.dbf", "bench.dbf", "orders.db"});
    o.KeepGoing = true;
    o.Threads = threads;
    EXPECT_FALSE(Run(o));
    ASSERT_EQ(ui_.errors.size(), 2u);
    EXPECT_NE(ui_.errors[0].find("broken.dbf"), std::string::npos) << ui_.errors[0];
    EXPECT_EQ(ui_.errors[1], "Gavrix Engine Error # 9729 Duplicate key found in the index 'ID' of the table 'bench'");
    EXPECT_TRUE(ui_.infos.empty());  // no "Transfer completed"
    EXPECT_EQ(ui_.busy_depth, 0);
    const auto& lines = log_.Lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[lines.size() - 4], "Transfer completed for table orders.db, 150 records transferred...");
    EXPECT_EQ(lines[lines.size() - 3], "Transfer ended with 2 failed tables:");
    EXPECT_EQ(lines[lines.size() - 2], "Table broken.dbf incomplete (no destination table created): " + ui_.errors[0]);
    EXPECT_EQ(lines.back(), "Table bench.dbf incomplete (destination table " + AddPathDelimiter(dest_dir_.string()) +
                                "bench holds the first 5 records of the source): " + ui_.errors[1]);
    TLocalTables tables(dest_dir_.string(), "");
    EXPECT_EQ(tables.Open("bench")->RecordCount(), 5);
    EXPECT_EQ(tables.Open("orders")->RecordCount(), 150);
  }
}

// A copy started again after a duplicate key reads the source's bad values
// again: each warning is written once, in the log and in the outcome.
TEST_F(TransferRun, ACopyStartedAgainWritesItsWarningsOnce) {
  WriteBenchWithDuplicateId();
  test::PatchDbfRecord(source_dir_ / "bench.dbf", 1, 71, "  not-a-num ");  // AMOUNT, N(12,2)
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    std::filesystem::remove_all(dest_dir_);
    std::filesystem::create_directories(dest_dir_);
    log_.Clear();
    auto o = Options({"bench.dbf"});
    o.KeepDuplicateKeys = true;
    o.Threads = threads;
    bde::TSourceTable source;
    TGavrixTable dest("DestTable");
    TTransferRun run(ui_, log_, source, dest);
    ASSERT_TRUE(run.Run(o));
    auto bad_amount = [](const std::string& line) { return line.find("field AMOUNT") != std::string::npos; };
    EXPECT_EQ(std::count_if(log_.Lines().begin(), log_.Lines().end(), bad_amount), 1);
    ASSERT_EQ(run.Outcomes().size(), 1u);
    const std::vector<std::string>& warnings = run.Outcomes()[0].Warnings;
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(), bad_amount), 1);
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& w) { return w.starts_with("Warning: Unique index ID "); }),
              1);
    EXPECT_TRUE(run.Outcomes()[0].Adjustments.empty());
  }
}

// Two selected tables that go to one destination table (orders.db and
// ORDERS.dbf both to orders): the later one is refused before the first
// table starts, with a line naming both and the destination, as a failed
// table. Without KeepGoing nothing is transferred; with it, the others are.
TEST_F(TransferRun, TwoSourceTablesForOneDestinationRefuseTheLaterOne) {
  samples::WriteCustomersDbf(source_dir_ / "ORDERS.dbf", 5);
  const std::string clash = "The source tables 'orders.db' and 'ORDERS.dbf' both go to the destination table '" +
                            AddPathDelimiter(dest_dir_.string()) + "orders'; 'ORDERS.dbf' is not transferred";
  for (bool keep_going : {false, true}) {
    SCOPED_TRACE(keep_going);
    std::filesystem::remove_all(dest_dir_);
    std::filesystem::create_directories(dest_dir_);
    ui_ = TScriptedFrontEnd();
    log_.Clear();
    auto o = Options({"orders.db", "ORDERS.dbf", "empty.db"});
    o.KeepGoing = keep_going;
    bde::TSourceTable source;
    TGavrixTable dest("DestTable");
    TTransferRun run(ui_, log_, source, dest);
    EXPECT_FALSE(run.Run(o));
    EXPECT_EQ(ui_.errors, std::vector<std::string>{clash});
    EXPECT_TRUE(ui_.infos.empty());
    ASSERT_FALSE(log_.Lines().empty());
    EXPECT_EQ(log_.Lines()[0], clash);
    std::vector<std::string> failed;
    for (const TTableOutcome& outcome : run.Outcomes())
      if (!outcome.Error.empty()) failed.push_back(outcome.Item + ": " + outcome.Error);
    EXPECT_EQ(failed, std::vector<std::string>{"ORDERS.dbf: " + clash});
    TLocalTables tables(dest_dir_.string(), "");
    EXPECT_EQ(tables.Directory().TableExists("orders"), keep_going);
    EXPECT_EQ(tables.Directory().TableExists("empty"), keep_going);
    if (keep_going) {
      EXPECT_EQ(tables.Open("orders")->RecordCount(), 150);
      EXPECT_EQ(log_.Lines().back(), "Table ORDERS.dbf incomplete (no destination table created): " + clash);
    } else {
      EXPECT_EQ(log_.Lines().size(), 1u);
      EXPECT_EQ(ui_.busy_at_errors, std::vector<int>{0});
    }
  }
  // Each later table names the first one that takes its destination.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (const TDestinationClash& c : FindDestinationClashes({"a.db", " b.dbf", "A.dbf", "c", "B.DB", "a", "c.x.db"}))
    pairs.emplace_back(c.Earlier, c.Later);
  EXPECT_EQ(pairs, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {1, 4}, {0, 5}}));
}

// Another program writing a source table while the run reads it: a writer
// process runs once the given record has been posted (the copy on one
// thread, so the source is still being read). The table fails with the
// change named; with KeepGoing the run goes on with the next table.
TEST_F(TransferRun, ASourceTableWrittenWhileItIsReadFails) {
  using test::ReadDbfLayout;
  struct TCase {
    const char* name;
    const char* table;
    std::function<void(const std::filesystem::path& source_dir)> write;
  };
  const TCase cases[] = {
      {"a record appended and counted", "bench.dbf",
       [](const std::filesystem::path& dir) {
         const std::filesystem::path dbf = dir / "bench.dbf";
         const test::TDbfLayout l = ReadDbfLayout(dbf);
         std::string record(l.RecordLength, ' ');
         std::ifstream(dbf, std::ios::binary).seekg(l.HeaderLength).read(record.data(), l.RecordLength);
         test::PatchFile(dbf, l.HeaderLength + std::uint64_t(l.Records) * l.RecordLength, record);
         test::SetDbfRecordCount(dbf, l.Records + 1);
       }},
      {"a memo appended", "bench.dbf",
       [](const std::filesystem::path& dir) {
         std::ofstream(dir / "bench.dbt", std::ios::binary | std::ios::app) << std::string(64, 'm');
       }},
      {"a header rewritten in place", "orders.db",
       [](const std::filesystem::path& dir) { test::PatchFile(dir / "orders.db", 0x06, std::string("\x97", 1)); }},
  };
  // Runs the writer in a process of its own after `after` records.
  class TWriterFrontEnd : public TScriptedFrontEnd {
   public:
    std::function<void()> write;
    int after = 0, calls = 0;
    // The first call comes before the source opens, then one per record.
    void ProcessMessages() override {
      if (++calls != after + 1 || !write) return;
      const pid_t child = fork();
      if (child == 0) {
        write();
        _exit(0);
      }
      int status = -1;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  };
  for (const TCase& c : cases) {
    for (bool keep_going : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keep_going ? ", keep going" : ""));
      samples::WriteBenchDbf(source_dir_ / "bench.dbf", 10, 40);
      samples::WriteOrdersDb(source_dir_ / "orders.db", 150);
      std::filesystem::remove_all(dest_dir_);
      std::filesystem::create_directories(dest_dir_);
      TWriterFrontEnd ui;
      ui.after = 3;
      ui.write = [&] { c.write(source_dir_); };
      TStatusLog log;
      auto o = Options({c.table, "empty.db"});
      o.Threads = 1;
      o.KeepGoing = keep_going;
      bde::TSourceTable source;
      TGavrixTable dest("DestTable");
      TTransferRun run(ui, log, source, dest);
      EXPECT_FALSE(run.Run(o));
      const std::string changed = "The source table '" + (source_dir_ / c.table).string() + "' changed while it was read";
      EXPECT_EQ(ui.errors, std::vector<std::string>{changed});
      ASSERT_FALSE(run.Outcomes().empty());
      EXPECT_EQ(run.Outcomes()[0].Error, changed);
      EXPECT_FALSE(run.Outcomes()[0].Completed);
      TLocalTables tables(dest_dir_.string(), "");
      EXPECT_EQ(tables.Directory().TableExists("empty"), keep_going);
      for (const std::string& line : log.Lines()) EXPECT_FALSE(line.starts_with("Transfer completed for table " + std::string(c.table)));
    }
  }
}

// A Paradox table whose directory holds the lock files of a Paradox
// application gets one warning naming them; a dBASE table does not.
TEST_F(TransferRun, ParadoxLockFilesAreNamedInAWarning) {
  std::ofstream(source_dir_ / "ORDERS.LCK") << "x";
  std::ofstream(source_dir_ / "PDOXUSRS.NET") << "x";
  samples::WriteBenchDbf(source_dir_ / "bench.dbf", 3);
  ASSERT_TRUE(Run(Options({"orders.db", "empty.db", "bench.dbf"})));
  std::vector<std::string> warnings;
  for (const std::string& line : log_.Lines())
    if (line.starts_with("Warning: ")) warnings.push_back(line);
  auto warning = [&](const char* table, const char* files) {
    return "Warning: Table '" + (source_dir_ / table).string() +
           "': its directory holds the lock files of a Paradox application (" + files +
           "); if one runs, it may write the table while it is read";
  };
  EXPECT_EQ(warnings, (std::vector<std::string>{warning("orders.db", "ORDERS.LCK, PDOXUSRS.NET"),
                                                warning("empty.db", "PDOXUSRS.NET")}));
}

// Each table's outcome is its own: a table refused at its opening after one
// that was created says that no destination table was created, with one
// copy thread or two, and whether a check of the completed table passes or
// raises (the raising check fails its table, which keeps its records).
TEST_F(TransferRun, KeepGoingSummarySaysWhatEachTableLeft) {
  REQUIRE_SHARED_SOURCES();
  for (int threads : {1, 2})
    for (bool check_fails : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) + (check_fails ? " threads, failing check" : " threads"));
      std::filesystem::remove_all(dest_dir_);
      std::filesystem::create_directories(dest_dir_);
      TScriptedFrontEnd ui;
      TStatusLog log;
      bde::TSourceTable source;
      TGavrixTable dest("DestTable");
      TTransferRun run(ui, log, source, dest);
      if (check_fails) run.OnTableCompleted = [](const TTableOutcome&) { throw std::runtime_error("check failed"); };
      auto o = Options({"cp1251.dbf", "dbase_02.dbf"});
      o.SourceDirectory = (test::SourcesDir() / "dbf-infused-fixtures").string();
      o.KeepGoing = true;
      o.Threads = threads;
      EXPECT_FALSE(run.Run(o));
      ASSERT_EQ(ui.errors.size(), check_fails ? 2u : 1u);
      const std::string refused = run.Outcomes().back().Error;
      EXPECT_EQ(ui.errors.back(), NamingTable(refused, "dbase_02.dbf"));
      const std::string left = "Table dbase_02.dbf incomplete (no destination table created): " + refused;
      const std::vector<std::string> summary =
          check_fails ? std::vector<std::string>{"Transfer ended with 2 failed tables:",
                                                 "Table cp1251.dbf incomplete (destination table " +
                                                     AddPathDelimiter(dest_dir_.string()) +
                                                     "cp1251 holds the first " +
                                                     std::to_string(TLocalTables(dest_dir_.string(), "")
                                                                        .Open("cp1251")
                                                                        ->RecordCount()) +
                                                     " records of the source): check failed",
                                                 left}
                      : std::vector<std::string>{"Transfer ended with 1 failed table:", left};
      const auto& lines = log.Lines();
      ASSERT_GE(lines.size(), summary.size());
      EXPECT_EQ(std::vector<std::string>(lines.end() - std::ptrdiff_t(summary.size()), lines.end()), summary);
      ASSERT_EQ(run.Outcomes().size(), 2u);
      EXPECT_EQ(run.Outcomes()[0].Completed, !check_fails);
      EXPECT_TRUE(run.Outcomes()[0].DestCreated || !check_fails);
      EXPECT_FALSE(run.Outcomes()[1].DestCreated);
      TLocalTables tables(dest_dir_.string(), "");
      EXPECT_EQ(VerifyTable(tables.Directory(), "cp1251"), std::vector<std::string>{});
      EXPECT_FALSE(tables.Directory().TableExists("dbase_02"));
    }
}

// The copy on several threads against the copy on one: a clean run over
// three tables, one whose memos in flight outgrow the bound on BLOB bytes
// (the reader waits for room by bytes, not slots), one stopped far into a
// table (beyond the records in flight) by a record that repeats a unique
// key, and the same with duplicate keys kept, which restarts that table and
// names the refused key. Both give the same status lines, gauge, message,
// and destination records with the same record identifiers and hashes.
TEST_F(TransferRun, AThreadedCopyGivesWhatTheSingleThreadedCopyGives) {
  samples::WriteBenchDbf(source_dir_ / "bench.dbf", 3000);
  samples::WriteBenchDbf(source_dir_ / "dup.dbf", 3000);
  SetBenchKey(source_dir_ / "dup.dbf", 2600, 17);  // record 2601 repeats record 17's key
  samples::WriteBenchDbf(source_dir_ / "big.dbf", 150, 700 << 10);  // 50 memos of 700 KiB
  struct TOutcome {
    bool ok;
    std::vector<std::string> lines, errors;
    std::vector<int> gauge;
    std::map<std::string, std::string> dumps;  // by table: the records' bytes, BLOB references included
  };
  auto transfer = [&](const std::vector<std::string>& tables, bool keep, int threads) {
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
    o.KeepDuplicateKeys = keep;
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
  const std::vector<std::string> clean = {"orders.db", "bench.dbf", "empty.db"}, big = {"orders.db", "big.dbf"},
                                 dup = {"orders.db", "dup.dbf", "bench.dbf"};
  for (const auto& [tables, keep] : {std::pair{clean, false}, {big, false}, {dup, false}, {dup, true}}) {
    SCOPED_TRACE(tables[1] + (keep ? " keep" : ""));
    const TOutcome one = transfer(tables, keep, 1), two = transfer(tables, keep, 2);
    EXPECT_EQ(one.ok, tables[1] != "dup.dbf" || keep);
    EXPECT_EQ(two.ok, one.ok);
    EXPECT_EQ(two.lines, one.lines);
    EXPECT_EQ(two.errors, one.errors);
    EXPECT_EQ(two.gauge, one.gauge);
    EXPECT_EQ(two.dumps, one.dumps);
    ASSERT_EQ(one.dumps.count("bench") + one.dumps.count("dup") + one.dumps.count("big"), keep ? 2u : 1u);
    if (keep) {
      const std::string warning =
          "Warning: Unique index ID of table dup.dbf: the source data holds duplicate keys (first: \"17\"); the "
          "index is created non-unique and every record is kept...";
      EXPECT_NE(std::find(one.lines.begin(), one.lines.end(), warning), one.lines.end());
    }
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

// A stop asked for in the middle of a table (Ctrl+C) closes that table with
// the records copied so far, sound, and starts no other.
TEST_F(TransferRun, AStopClosesTheTableInProgressWithItsRecords) {
  ui_.stop_at_call = 1 + 41;  // asked once before the table, then before each record
  bde::TSourceTable source;
  TGavrixTable dest("DestTable");
  TTransferRun run(ui_, log_, source, dest);
  EXPECT_FALSE(run.Run(Options({"orders.db", "empty.db"})));
  EXPECT_TRUE(run.Stopped());
  const std::vector<std::string> expected = {
      "Beginning transfer of table orders.db...",
      "Transfer stopped by the user in table orders.db, 40 records transferred...",
  };
  EXPECT_EQ(log_.Lines(), expected);
  EXPECT_TRUE(ui_.infos.empty());
  EXPECT_TRUE(ui_.errors.empty());
  EXPECT_EQ(ui_.busy_depth, 0);
  ASSERT_EQ(run.Outcomes().size(), 1u);
  EXPECT_TRUE(run.Outcomes()[0].Stopped);
  EXPECT_EQ(run.Outcomes()[0].Records, 40);

  TLocalTables tables(dest_dir_.string(), "");
  EXPECT_EQ(VerifyTable(tables.Directory(), "orders"), std::vector<std::string>{});
  EXPECT_EQ(tables.Open("orders")->RecordCount(), 40);
  EXPECT_FALSE(std::filesystem::exists(dest_dir_ / "empty.dat"));

  // Asked before a table begins, the run stops there.
  log_.Clear();
  ui_.stop_calls = 0;
  ui_.stop_at_call = 1;
  EXPECT_FALSE(run.Run(Options({"empty.db"})));
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{"Transfer stopped by the user before table empty.db..."});
}

}  // namespace
}  // namespace gavrix::app
