// Index keys that spill to scratch files while an exclusive table is filled
// from nothing, when those files fail: a write or a read, with the runs
// written on spill threads or on the calling thread. Nothing is lost (every
// index holds every record and the table verifies), the table says so in
// one "Warning:" line, and no scratch file is left behind. And a spill
// thread still sorting when its trees are replaced (an index rebuild that
// failed, then another open of the table) is joined before the keys it
// sorts with go.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/table/table_verifier.h"
#include "tests/engine/table/table_fixture.h"
#include "tests/support/fault_file.h"

namespace gavrix::test {
namespace {

constexpr const char* kTable = "spilled";
constexpr int kRecords = 5000;

// Name (unique, arriving in ascending order), Group (non-unique, in no
// order): the keys of both wait and spill.
TTableDefinition Definition() {
  TTableDefinition def;
  def.Fields = {Field("Name", ftEngineString, 20), Field("Group", ftEngineInteger)};
  def.SecondaryCount = 2;
  def.Indexes[1] = IndexOn("ByName", {1}, true);
  def.Indexes[2] = IndexOn("ByGroup", {2}, false);
  return def;
}

std::string NameOf(int i) { return "n" + std::to_string(100000 + i); }
std::int64_t GroupOf(int i) { return std::int64_t(i) * 7919 % 1000; }

class TKeySpillFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallLocalSessions();
    // The smallest index buffer: a batch of several hundred keys.
    Engine().SetMaxTableIndexBufferSize(32768);
  }
  void TearDown() override { Engine().SetMaxTableIndexBufferSize(saved_budget_); }

  // A session whose files come from `factory`, on the temporary directory.
  struct TSession {
    TSession(TFileRegistry::TDiskFileFactory factory, const std::filesystem::path& dir)
        : files(std::move(factory)), session(AsLocalSession(Engine().CreateSession())) {
      session.UseFileRegistry(files);
      directory = &session.OpenDirectory(dir.string());
    }
    ~TSession() { Engine().FreeSession(session); }
    std::unique_ptr<TDataCursor> Open(bool exclusive) {
      auto c = std::make_unique<TDataCursor>(*directory, kTable, exclusive, false);
      c->OpenTable();
      return c;
    }
    TFileRegistry files;
    TLocalSession& session;
    TDataDirectory* directory = nullptr;
  };

  static void Append(TDataCursor& c, int from, int to) {
    for (int i = from; i < to; ++i) {
      auto r = c.NewRecordBuffer();
      c.InitializeRecord(r);
      c.SetField(r, "Name", NameOf(i));
      c.SetField(r, "Group", GroupOf(i));
      c.AppendRecord(r, TAppendOptions{.PositionOnIt = false});
    }
  }

  // Every index of the closed table holds every record, in its order.
  void CheckTable(TDataDirectory& directory) {
    EXPECT_EQ(VerifyTable(directory, kTable), std::vector<std::string>{});
    TDataCursor c(directory, kTable, false, false);
    c.OpenTable();
    EXPECT_EQ(c.RecordCount(), kRecords);
    for (const char* index : {"ByName", "ByGroup"}) {
      SCOPED_TRACE(index);
      c.SetIndex(index);
      int seen = 0;
      std::int64_t last_group = -1;
      std::string last_name;
      for (c.First(); c.OnRecord(); c.Next(), ++seen) {
        const std::string name = std::get<std::string>(c.GetField("Name"));
        const std::int64_t group = std::get<std::int64_t>(c.GetField("Group"));
        if (index == std::string("ByName")) EXPECT_LT(last_name, name);
        else EXPECT_LE(last_group, group);
        last_name = name;
        last_group = group;
      }
      EXPECT_EQ(seen, kRecords);
    }
  }

  bool ScratchFileLeft() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
      if (entry.path().filename().string().starts_with(".gavrix-scratch")) return true;
    return false;
  }

  std::int32_t saved_budget_ = Engine().MaxTableIndexBufferSize();
  TTempDir dir_;
};

// Faults reach the scratch files only: the table's own files work.
TFileRegistry::TDiskFileFactory ScratchFaults(std::shared_ptr<TFaultPlan> plan) {
  return [plan](const std::string& name, const TFileFlags& flags) -> std::unique_ptr<TBaseFile> {
    if (flags.Unnamed) return std::make_unique<TFaultyFile>(name, flags, plan);
    return std::make_unique<TPhysicalFile>(name, flags);
  };
}

TEST_F(TKeySpillFaultTest, AFailedScratchFileLosesNoKeyAndWarnsOnce) {
  struct TCase {
    const char* Name;
    TFault Fault;
    int FailAt;
    bool Sticky;
  };
  const TCase cases[] = {
      {"no fault", TFault::None, 0, false},
      {"the second run's write fails", TFault::NoSpace, 2, false},
      {"every write fails", TFault::NoSpace, 1, true},
      {"a read of the runs fails", TFault::FailRead, 3, false},
      {"every read of the runs fails", TFault::FailRead, 1, true},
  };
  for (const TCase& c : cases) {
    for (const int threads : {1, 2}) {
      SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(threads) + " thread(s)");
      auto plan = std::make_shared<TFaultPlan>();
      {
        TSession s(ScratchFaults(plan), dir_.Path());
        std::make_unique<TDataCursor>(*s.directory, kTable, true, false)->CreateTable(Definition());
        auto cursor = s.Open(true);
        cursor->Table().SetIndexBuildThreads(threads);
        plan->Arm(c.Fault, c.FailAt, c.Sticky);
        Append(*cursor, 0, kRecords);
        cursor->PostHeldRecords();
        if (c.Fault != TFault::None) {
          EXPECT_GT(plan->Failures, 0) << "the fault never struck";
        }
        const std::vector<std::string> notices = cursor->TakeNotices();
        if (c.Fault == TFault::None) {
          EXPECT_EQ(notices, std::vector<std::string>{});
        } else {
          ASSERT_EQ(notices.size(), 1u);
          EXPECT_TRUE(notices[0].starts_with("Warning: Table spilled: the scratch file")) << notices[0];
        }
        plan->Disarm();
        cursor.reset();
        CheckTable(*s.directory);
        EXPECT_FALSE(ScratchFileLeft());
        std::make_unique<TDataCursor>(*s.directory, kTable, true, false)->DeleteTable();
      }
    }
  }
}

// RebuildIndexes of a shared table fails (a read of the records) while the
// trees' full batches are being sorted and written on their spill threads;
// the table stays open for its cursor, and a second cursor's open checks
// the headers and makes new keys and trees. Under the address sanitizer, a thread left sorting with the keys
// it was given would read freed memory.
TEST_F(TKeySpillFaultTest, AFailedRebuildLeavesNoSpillThreadBehind) {
  auto plan = std::make_shared<TFaultPlan>();
  TSession s(MakeFaultyFactory(plan), dir_.Path());
  std::make_unique<TDataCursor>(*s.directory, kTable, true, false)->CreateTable(Definition());
  Append(*s.Open(true), 0, kRecords);
  // A clean rebuild tells how many reads it takes.
  {
    auto c = s.Open(false);
    plan->Arm(TFault::FailRead, 0);
    c->Table().RebuildIndexes();
  }
  const int reads = plan->Operations;
  ASSERT_GT(reads, 4);
  for (const int threads : {1, 2}) {
    SCOPED_TRACE(std::to_string(threads) + " thread(s)");
    auto first = s.Open(false);
    first->Table().SetIndexBuildThreads(threads);
    // The last reads of the records: the trees have spilled by then.
    plan->Arm(TFault::FailRead, reads * 3 / 4, true);
    EXPECT_THROW(first->Table().RebuildIndexes(), EGavrixEngineError);
    EXPECT_TRUE(first->Table().Tree(2).BuildsFromNothing());
    plan->Disarm();
    auto second = s.Open(false);
    second->Table().RebuildIndexes();
    second.reset();
    first.reset();
    CheckTable(*s.directory);
    EXPECT_FALSE(ScratchFileLeft());
  }
}

}  // namespace
}  // namespace gavrix::test
