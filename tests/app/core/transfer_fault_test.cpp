// The whole transfer of a table under I/O faults in the destination's
// files: a full disk, a failed write, a crash and a power loss, at points
// spread over the run (records, BLOBs, key spills, the index builds at the
// end), with the copy on one thread and on two.
//
// After each run the table left behind opens, verifies, and holds the
// first records of the source in order; where the process lived on, the
// run's error line says how many records that is.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/local_tables.h"
#include "app/core/transfer_run.h"
#include "components/gavrix_session.h"
#include "components/gavrix_table.h"
#include "engine/core/data_engine.h"
#include "engine/table/local_session.h"
#include "engine/table/table_repair.h"
#include "engine/table/table_verifier.h"
#include "samples/sample_tables.h"
#include "tests/app/core/scripted_front_end.h"
#include "tests/support/fault_file.h"
#include "tests/support/temp_dir.h"

namespace gavrix::app {
namespace {

struct TFaultKind {
  const char* Name;
  test::TFault Fault;
  bool Sticky;
  bool Crash;  // the process is taken as gone: no count to check
};

const TFaultKind kFaults[] = {
    {"DiskFull", test::TFault::NoSpaceAfter, true, false},
    {"FailedWrite", test::TFault::FailWriteOrSync, false, false},
    {"Crash", test::TFault::FailWriteOrSync, true, true},
    {"PowerLoss", test::TFault::PowerLoss, true, true},
};

struct TTableKind {
  const char* Name;
  int Records;
  std::size_t MemoLength;  // 0: the bench table's own memos
  bool Spills;             // a small index buffer: the keys spill
};

const TTableKind kTables[] = {
    {"Memos", 1500, 0, false},
    {"LargeBlobs", 40, 200000, false},
    {"Spills", 3000, 0, true},
};

struct TCase {
  const TTableKind* Table;
  const TFaultKind* Fault;
  int Threads;
};

std::vector<TCase> AllCases() {
  std::vector<TCase> cases;
  for (const TTableKind& table : kTables)
    for (const TFaultKind& fault : kFaults)
      for (int threads : {1, 2}) cases.push_back(TCase{&table, &fault, threads});
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
  return std::string(info.param.Table->Name) + "_" + info.param.Fault->Name + "_Threads" +
         std::to_string(info.param.Threads);
}

// A small index buffer for the spill rows, restored after.
class TIndexBuffer {
 public:
  explicit TIndexBuffer(bool small) : saved_(Engine().MaxTableIndexBufferSize()) {
    if (small) Engine().SetMaxTableIndexBufferSize(32768);
  }
  ~TIndexBuffer() { Engine().SetMaxTableIndexBufferSize(saved_); }

 private:
  std::int32_t saved_;
};

class TTransferFaultTest : public ::testing::TestWithParam<TCase> {
 protected:
  void SetUp() override {
    source_dir_ = dir_.Path() / "source";
    std::filesystem::create_directories(source_dir_);
    const TTableKind& table = *GetParam().Table;
    samples::WriteBenchDbf(source_dir_ / "bench.dbf", table.Records, table.MemoLength);
  }

  // The run's outcomes go to outcomes_; a failed table's line (what the
  // command prints after the error) to failed_line_.
  bool Run(const std::filesystem::path& dest) {
    TTransferOptions o;
    o.SourceDirectory = source_dir_.string();
    o.DestDirectory = dest.string();
    o.Tables = {"bench.dbf"};
    o.LocalSessionName = "Faulty";
    o.Threads = GetParam().Threads;
    bde::TSourceTable source;
    TGavrixTable table("DestTable");
    TTransferRun run(ui_, log_, source, table);
    ui_.errors.clear();
    const bool ok = run.Run(o);
    failed_line_.clear();
    for (const TTableOutcome& outcome : run.Outcomes())
      if (!outcome.Error.empty()) failed_line_ = FailedTableLine(outcome, o);
    return ok;
  }

  // The table left in dest: opened for writing (which rebuilds indexes a
  // cut-off build left behind), verified, its IDs 1..n in order and its
  // memos those of the source. Answers n, or nullopt for no table.
  // After a crash, `gavrix repair` first: a table whose creation the crash
  // cut short (a file missing) is refused with an error naming it.
  std::optional<std::int64_t> Check(const std::filesystem::path& dest, bool repair = false) {
    if (!std::filesystem::exists(dest / "bench.dat")) return std::nullopt;
    if (repair) {
      TLocalTables tables(dest.string(), "");
      try {
        RepairTable(tables.Directory(), "bench");
      } catch (const EGavrixEngineError& e) {
        EXPECT_NE(std::string(e.what()).find("bench"), std::string::npos) << e.what();
        ++unrepairable_;
        return std::nullopt;
      }
    }
    std::int64_t n = 0;
    {
      TGavrixTable check;
      check.SetDatabaseName(dest.string());
      check.SetTableName("bench");
      check.Open();
      for (check.First(); !check.Eof(); check.Next()) {
        ++n;
        EXPECT_EQ(check.FieldByName("ID").Value().AsInteger(), n) << "not a prefix of the source";
        const std::string notes = check.FieldByName("NOTES").Value().AsText();
        if ((n - 1) % 3 == 0)
          EXPECT_EQ(notes.rfind("Record " + std::to_string(n - 1) + ":", 0), 0u) << "record " << n;
        else
          EXPECT_EQ(notes, "") << "record " << n;
        if (HasFailure()) break;
      }
      check.Close();
    }
    TLocalTables tables(dest.string(), "");
    EXPECT_EQ(VerifyTable(tables.Directory(), "bench"), std::vector<std::string>{});
    return n;
  }

  test::TTempDir dir_;
  std::filesystem::path source_dir_;
  int unrepairable_ = 0;
  std::string failed_line_;
  TScriptedFrontEnd ui_;
  TStatusLog log_;
};

TEST_P(TTransferFaultTest, TheTableLeftIsSoundAndTheErrorLineGivesItsCount) {
  const TFaultKind& kind = *GetParam().Fault;
  TIndexBuffer index_buffer(GetParam().Table->Spills);
  auto plan = std::make_shared<test::TFaultPlan>();
  TFileRegistry files(test::MakeFaultyFactory(plan));
  TGavrixSession faulty("Faulty");
  faulty.LocalSession().UseFileRegistry(files);

  // A clean run tells how many writes and bytes the copy takes.
  const std::filesystem::path clean = dir_.Path() / "clean";
  std::filesystem::create_directories(clean);
  plan->Arm(test::TFault::None, 0);
  ASSERT_TRUE(Run(clean)) << (ui_.errors.empty() ? "" : ui_.errors.front());
  const std::int64_t bytes = plan->Grown;
  const int writes = plan->Writes;
  ASSERT_GT(writes, 4);
  ASSERT_EQ(Check(clean), GetParam().Table->Records);

  // "... holds the first N record(s) of the source ...": N.
  auto held_in = [](const std::string& line) -> std::optional<std::int64_t> {
    const std::string before = "holds the first ";
    const std::size_t at = line.find(before);
    if (at == std::string::npos || line.find(" of the source", at) == std::string::npos) return std::nullopt;
    return std::stoll(line.substr(at + before.size()));
  };
  int struck = 0;
  for (int step = 0; step < 8; ++step) {
    const std::filesystem::path dest = dir_.Path() / ("run" + std::to_string(step));
    std::filesystem::create_directories(dest);
    const std::int64_t limit = bytes * step / 8;
    const int at = 1 + writes * step / 8;
    SCOPED_TRACE(std::string(kind.Name) + " at step " + std::to_string(step));
    if (kind.Fault == test::TFault::NoSpaceAfter) plan->ArmNoSpace(limit);
    else plan->Arm(kind.Fault, at, kind.Sticky);
    const bool completed = Run(dest);
    const bool failed = plan->Failures > 0;
    if (kind.Fault == test::TFault::PowerLoss) plan->LoseUnsyncedWrites();
    plan->Disarm();
    if (!failed) continue;
    ++struck;
    std::optional<std::int64_t> held;
    if (!kind.Crash && !completed) {
      ASSERT_FALSE(ui_.errors.empty());
      const std::string& line = failed_line_;
      held = held_in(line);
      if (!held) {
        EXPECT_NE(line.find("no destination table created"), std::string::npos) << line;
      }
    }
    const std::optional<std::int64_t> found = Check(dest, kind.Crash);
    if (held) {
      EXPECT_EQ(found.value_or(-1), *held) << failed_line_;
    }
    if (completed) {
      EXPECT_EQ(found.value_or(-1), GetParam().Table->Records) << "a run that failed nothing";
    }
    std::filesystem::remove_all(dest);
    if (HasFailure()) break;
  }
  EXPECT_GT(struck, 3) << "too few faults struck";
  EXPECT_LT(unrepairable_, struck / 2) << "most crashes left a table repair refused";
}

INSTANTIATE_TEST_SUITE_P(Transfers, TTransferFaultTest, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace gavrix::app
