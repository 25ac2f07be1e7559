#include "app/core/transfer_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/core/local_tables.h"
#include "app/core/structure_mapping.h"
#include "engine/table/table_verifier.h"
#include "samples/sample_tables.h"
#include "tests/app/core/scripted_front_end.h"
#include "tests/app/core/source_edits.h"
#include "tests/support/temp_dir.h"

namespace gavrix::app {
namespace {

// One single-table-at-a-time run, every question answered yes.
bool RunAlone(const TTransferOptions& options) {
  TScriptedFrontEnd ui;
  TStatusLog log;
  bde::TSourceTable source;
  TGavrixTable dest("DestTable");
  return TTransferRun(ui, log, source, dest).Run(options);
}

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

// A front end that holds the failing table dup until table b is taken, and
// b until dup's error is shown: b is certainly in flight when dup fails,
// and it is the only table taken after dup (jobs - 1 with two jobs). A
// worker's table is the one its thread last asked about (the destinations
// of dup and b exist beforehand, so both are asked about).
class TInFlightFrontEnd : public TScriptedFrontEnd {
 public:
  bool AskYesNo(const std::string& question) override {
    {
      std::lock_guard lock(mutex_);
      const bool dup = question.find("/dup table") != std::string::npos;
      const bool b = question.find("/b table") != std::string::npos;
      asked_[std::this_thread::get_id()] = dup ? "dup" : b ? "b" : "";
      b_taken_ = b_taken_ || b;
    }
    changed_.notify_all();
    return TScriptedFrontEnd::AskYesNo(question);
  }
  void ShowError(const std::string& message) override {
    TScriptedFrontEnd::ShowError(message);
    {
      std::lock_guard lock(mutex_);
      error_shown_ = true;
    }
    changed_.notify_all();
  }
  bool StopRequested() override {
    std::unique_lock lock(mutex_);
    const auto it = asked_.find(std::this_thread::get_id());
    const std::string table = it == asked_.end() ? "" : it->second;
    // Bounded waits: a run that never gets there fails the checks, not the clock.
    if (table == "dup") changed_.wait_for(lock, std::chrono::seconds(60), [&] { return b_taken_; });
    if (table == "b") changed_.wait_for(lock, std::chrono::seconds(60), [&] { return error_shown_; });
    return false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::thread::id, std::string> asked_;
  bool b_taken_ = false, error_shown_ = false;
};

// One failing table among several: the run stops taking tables, the table
// in flight finishes and is reported in its place, the failed table's lines
// end without a completion line and its error is shown.
TEST_F(TransferJobs, OneFailingTableStopsTheRunAfterTheTablesInFlight) {
  const std::vector<std::string> tables = {"a.dbf", "orders.db", "dup.dbf", "b.dbf", "c.dbf", "empty.db"};
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    TTransferOptions o = Options(tables, "fail" + std::to_string(threads));
    o.Threads = threads;
    {
      // dup (1500 records, then its key violation) and b exist already.
      TTransferOptions existing = o;
      existing.Tables = {"dup.dbf", "b.dbf"};
      existing.KeepGoing = true;
      EXPECT_FALSE(RunAlone(existing));
    }
    TInFlightFrontEnd ui;
    TStatusLog log;
    TTransferJobs jobs(ui, log, bde::Session());
    EXPECT_FALSE(jobs.Run(o, 2));
    EXPECT_EQ(ui.errors, std::vector<std::string>{
                             "Gavrix Engine Error # 9729 Duplicate key found in the index 'ID' of the table 'dup'"});
    EXPECT_TRUE(ui.infos.empty());
    EXPECT_EQ(ui.busy_depth, 0);

    const std::string dest = AddPathDelimiter(o.DestDirectory);
    const std::vector<std::string> expected = {
        "Beginning transfer of table a.dbf...",
        "Transfer completed for table a.dbf, 2000 records transferred...",
        "Beginning transfer of table orders.db...",
        "Transfer completed for table orders.db, 150 records transferred...",
        "Beginning transfer of table dup.dbf...",
        "Existing table " + dest + "dup deleted...",
        "Beginning transfer of table b.dbf...",
        "Existing table " + dest + "b deleted...",
        "Transfer completed for table b.dbf, 2000 records transferred..."};
    EXPECT_EQ(log.Lines(), expected);
    ASSERT_EQ(jobs.Outcomes().size(), 4u);
    EXPECT_EQ(jobs.Outcomes()[2].Item, "dup.dbf");
    EXPECT_EQ(jobs.Outcomes()[2].Error, ui.errors[0]);
    EXPECT_TRUE(jobs.Outcomes()[3].Completed);
    TLocalTables local(o.DestDirectory, "");
    EXPECT_FALSE(local.Directory().TableExists("c"));
    EXPECT_FALSE(local.Directory().TableExists("empty"));
    for (const auto& [table, count] : {std::pair<const char*, std::int64_t>{"dup", 1500}, {"b", 2000}}) {
      EXPECT_EQ(VerifyTable(local.Directory(), table), std::vector<std::string>{}) << table;
      EXPECT_EQ(local.Open(table)->RecordCount(), count) << table;
    }
  }
}

// Workers that cannot start (a process at its thread limit): the workers
// that did start, or the calling thread when none did, take every table,
// and the run logs and leaves what a run on one thread does.
TEST_F(TransferJobs, WorkersThatCannotStartLeaveTheTablesToTheOthers) {
  const std::vector<std::string> tables = {"a.dbf", "orders.db", "b.dbf", "empty.db"};
  const std::vector<std::string> expected = {
      "Beginning transfer of table a.dbf...",    "Transfer completed for table a.dbf, 2000 records transferred...",
      "Beginning transfer of table orders.db...", "Transfer completed for table orders.db, 150 records transferred...",
      "Beginning transfer of table b.dbf...",    "Transfer completed for table b.dbf, 2000 records transferred...",
      "Beginning transfer of table empty.db...", "Transfer completed for table empty.db, 0 records transferred..."};
  for (int started : {0, 1}) {
    SCOPED_TRACE(started);
    TScriptedFrontEnd ui;
    TStatusLog log;
    TTransferJobs jobs(ui, log, bde::Session());
    int calls = 0;
    jobs.StartThread = [&](std::function<void()> work) {
      if (calls++ >= started) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::jthread(std::move(work));
    };
    TTransferOptions o = Options(tables, "start" + std::to_string(started));
    o.Threads = 1;
    ASSERT_TRUE(jobs.Run(o, 3));
    EXPECT_EQ(calls, started + 1);
    EXPECT_EQ(log.Lines(), expected);
    EXPECT_EQ(ui.infos, std::vector<std::string>{"Transfer completed"});
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(jobs.Outcomes().size(), tables.size());
    TLocalTables local(o.DestDirectory, "");
    for (const auto& [table, count] : {std::pair<const char*, std::int64_t>{"a", 2000}, {"orders", 150}, {"b", 2000},
                                       {"empty", 0}}) {
      EXPECT_EQ(VerifyTable(local.Directory(), table), std::vector<std::string>{}) << table;
      EXPECT_EQ(local.Open(table)->RecordCount(), count) << table;
    }
  }
}

// Not a std::exception: nothing on a table's way catches it but its worker.
struct TNotAnswered {};

// A front end whose overwrite question raises.
class TUnansweredFrontEnd : public TScriptedFrontEnd {
 public:
  bool AskYesNo(const std::string&) override { throw TNotAnswered{}; }
};

// A table that fails past its run (the check of its completed copy raising,
// or its front end raising what the run does not handle) is a failed table
// like any other: named in its error, reported in its place with its own
// outcome, and the run goes on with the tables after it.
TEST_F(TransferJobs, AnErrorPastTheRunFailsItsTableAlone) {
  struct TCase {
    std::string name, failing, error;
    bool copied;  // the failing table's copy ran to its end (and created its destination)
  };
  const TCase cases[] = {
      {"check", "orders.db", "cannot check orders", true},
      {"question", "b.dbf", "an error of unknown kind", false},
  };
  const std::vector<std::string> tables = {"a.dbf", "orders.db", "b.dbf", "empty.db"};
  const std::pair<const char*, std::int64_t> counts[] = {{"a", 2000}, {"orders", 150}, {"b", 2000}, {"empty", 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTransferOptions o = Options(tables, "past-" + c.name);
    o.Threads = 1;
    o.KeepGoing = true;
    const bool question = c.name == "question";
    if (question) {
      // b exists: its run asks whether to overwrite it.
      TTransferOptions existing = o;
      existing.Tables = {"b.dbf"};
      ASSERT_TRUE(RunAlone(existing));
    }
    std::unique_ptr<TScriptedFrontEnd> ui =
        question ? std::make_unique<TUnansweredFrontEnd>() : std::make_unique<TScriptedFrontEnd>();
    TStatusLog log;
    TTransferJobs jobs(*ui, log, bde::Session());
    if (!question)
      jobs.OnTableCompleted = [](const TTableOutcome& outcome) {
        if (outcome.Item == "orders.db") throw std::runtime_error("cannot check orders");
      };
    EXPECT_FALSE(jobs.Run(o, 2));
    EXPECT_EQ(ui->errors, std::vector<std::string>{"Table " + c.failing + ": " + c.error});
    EXPECT_TRUE(ui->infos.empty());
    EXPECT_EQ(ui->busy_depth, 0);

    std::vector<std::string> expected;
    for (std::size_t t = 0; t < tables.size(); ++t) {
      expected.push_back("Beginning transfer of table " + tables[t] + "...");
      if (tables[t] != c.failing || c.copied)
        expected.push_back("Transfer completed for table " + tables[t] + ", " + std::to_string(counts[t].second) +
                           " records transferred...");
    }
    expected.push_back("Transfer ended with 1 failed table:");
    expected.push_back("Table " + c.failing + " incomplete (" +
                       (c.copied ? "destination table " + AddPathDelimiter(o.DestDirectory) +
                                       RemoveFileExt(c.failing) + " holds the first " +
                                       std::to_string(std::find_if(std::begin(counts), std::end(counts), [&](const auto& n) {
                                                      return RemoveFileExt(c.failing) == n.first;
                                                    })->second) + " records of the source"
                                 : std::string("no destination table created")) +
                       "): " + c.error);
    EXPECT_EQ(log.Lines(), expected);
    ASSERT_EQ(jobs.Outcomes().size(), tables.size());
    for (std::size_t t = 0; t < tables.size(); ++t) {
      const TTableOutcome& outcome = jobs.Outcomes()[t];
      EXPECT_EQ(outcome.Item, tables[t]);
      EXPECT_EQ(outcome.Completed, tables[t] != c.failing) << tables[t];
      EXPECT_EQ(outcome.Error, tables[t] == c.failing ? c.error : "") << tables[t];
    }
    TLocalTables local(o.DestDirectory, "");
    for (const auto& [table, count] : counts) {
      EXPECT_EQ(VerifyTable(local.Directory(), table), std::vector<std::string>{}) << table;
      EXPECT_EQ(local.Open(table)->RecordCount(), count) << table;
    }
  }
}

}  // namespace
}  // namespace gavrix::app
