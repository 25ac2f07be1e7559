// A failed write on an exclusive table, and a failed index build at the
// end of a fill: what is left is a sound table holding exactly the records
// whose posts returned.
//
// An exclusive table's cache writes pages whenever it needs room, so a post
// can fail part-way through (a full disk, a failed write) after its record,
// keys and BLOB blocks went into the caches. The post must then leave the
// table as it was before it: retried, the record is stored once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/table/data_table.h"
#include "engine/table/table_verifier.h"
#include "tests/engine/table/table_fixture.h"
#include "tests/support/fault_file.h"

namespace gavrix::test {
namespace {

constexpr const char* kTable = "posted";
constexpr int kRecords = 400;

// Name: unique, arriving out of order (its keys go into the tree at once);
// Grp: non-unique (its keys wait for the batch); Memo in 64-byte blocks.
TTableDefinition Definition() {
  TTableDefinition def;
  def.Fields = {Field("Name", ftEngineString, 20), Field("Grp", ftEngineInteger),
                Field("Memo", ftEngineBlob, 0, fstMemo)};
  def.BlobBlockSize = 64;
  def.SecondaryCount = 2;
  def.Indexes[1] = IndexOn("ByName", {1}, true);
  def.Indexes[2] = IndexOn("ByGrp", {2}, false);
  return def;
}

std::string NameOf(int i) { return "n" + std::to_string((i * 7919) % 100003); }
std::string MemoOf(int i) { return std::string(std::size_t(100 + (i * 37) % 500), char('a' + i % 26)); }

// Small caches, so that appends write pages while they go.
class TSmallCaches {
 public:
  TSmallCaches()
      : data_(Engine().MaxTableDataBufferSize()),
        blob_(Engine().MaxTableBlobBufferSize()),
        index_(Engine().MaxTableIndexBufferSize()) {
    Engine().SetMaxTableDataBufferSize(8192);
    Engine().SetMaxTableBlobBufferSize(8192);
    Engine().SetMaxTableIndexBufferSize(32768);
  }
  ~TSmallCaches() {
    Engine().SetMaxTableDataBufferSize(data_);
    Engine().SetMaxTableBlobBufferSize(blob_);
    Engine().SetMaxTableIndexBufferSize(index_);
  }

 private:
  std::int32_t data_, blob_, index_;
};

struct TFill {
  int Failed = -1;         // the record whose post failed first
  bool FinishFailed = false;
};

auto RecordOf(TDataCursor& c, int i) {
  auto r = c.NewRecordBuffer();
  c.InitializeRecord(r);
  c.SetField(r, "Name", NameOf(i));
  c.SetField(r, "Grp", std::int64_t(i % 13));
  const std::string memo = MemoOf(i);
  c.SetBlobValue(r, "Memo", std::span(reinterpret_cast<const std::uint8_t*>(memo.data()), memo.size()));
  return r;
}

// Creates the table and appends the records through the faulty file layer;
// the first failed post is retried once the fault is lifted.
TFill Fill(const std::filesystem::path& dir, const std::shared_ptr<TFaultPlan>& plan,
           const std::function<void()>& arm) {
  TFileRegistry files(MakeFaultyFactory(plan));
  TOwnSession session(files);
  TDataDirectory& directory = session->OpenDirectory(dir.string());
  TDataCursor(directory, kTable, true, false).CreateTable(Definition());
  TDataCursor c(directory, kTable, true, false);
  c.OpenTable();
  arm();
  TFill fill;
  for (int i = 0; i < kRecords; ++i) {
    auto r = RecordOf(c, i);
    try {
      c.AppendRecord(r);
    } catch (const EGavrixEngineError&) {
      if (fill.Failed >= 0) throw;
      fill.Failed = i;
      const std::int64_t count = c.RecordCount();
      EXPECT_EQ(count, i) << "the failed post left its record counted";
      plan->Disarm();
      c.AppendRecord(r);  // the same record again: stored once
    }
  }
  try {
    c.PostHeldRecords();
  } catch (const EGavrixEngineError&) {
    fill.FinishFailed = true;
  }
  return fill;
}

// A fresh session's view: every record once, with its memo, found by its
// unique key; the table verifies clean.
void CheckAll(const std::filesystem::path& dir) {
  TOwnSession session;
  TDataDirectory& directory = session->OpenDirectory(dir.string());
  {
    TDataCursor c(directory, kTable, true, false);
    c.OpenTable();
    ASSERT_EQ(c.RecordCount(), kRecords);
    c.SetIndex(TDataCursor::kNaturalOrder);
    int n = 0;
    for (c.First(); c.OnRecord(); c.Next(), ++n) {
      const std::string name = std::get<std::string>(c.GetField("Name"));
      ASSERT_EQ(name, NameOf(n)) << "record " << n << " out of order";
      const std::vector<std::uint8_t> memo = c.ReadBlobValue("Memo");
      ASSERT_EQ(std::string(memo.begin(), memo.end()), MemoOf(n)) << name;
    }
    ASSERT_EQ(n, kRecords);
    c.SetIndex("ByName");
    for (int i = 0; i < kRecords; i += 37) {
      auto key = c.NewRecordBuffer();
      c.SetField(key, "Name", NameOf(i));
      EXPECT_TRUE(c.FindKey(key)) << NameOf(i);
    }
  }
  for (const std::string& line : VerifyTable(directory, kTable)) ADD_FAILURE() << "verify: " << line;
}

struct TFaultCase {
  const char* Name;
  TFault Fault;
  bool Sticky;
};

class TFailedPostTest : public ::testing::TestWithParam<TFaultCase> {
 protected:
  void SetUp() override { InstallLocalSessions(); }
};

// One fault at points spread over the fill: the post it strikes fails, is
// undone and is retried; the table ends whole.
TEST_P(TFailedPostTest, AFailedPostIsUndoneAndARetryStoresItOnce) {
  TSmallCaches caches;
  const TFaultCase& fault = GetParam();
  auto plan = std::make_shared<TFaultPlan>();
  std::int64_t bytes = 0;
  int writes = 0;
  {
    TTempDir dir;
    const TFill clean = Fill(dir.Path(), plan, [&] { plan->Arm(TFault::None, 0); });
    bytes = plan->Grown;
    writes = plan->Writes;
    ASSERT_EQ(clean.Failed, -1);
    CheckAll(dir.Path());
  }
  ASSERT_GT(writes, 20) << "the fill writes nothing before its flush: the faults would miss the posts";
  int struck_posts = 0;
  for (int step = 1; step < 12; ++step) {
    TTempDir dir;
    const std::int64_t limit = bytes * step / 12;
    const int at = writes * step / 12;
    SCOPED_TRACE(std::string(fault.Name) + " at step " + std::to_string(step));
    const TFill fill = Fill(dir.Path(), plan, [&] {
      if (fault.Fault == TFault::NoSpaceAfter) plan->ArmNoSpace(limit);
      else plan->Arm(fault.Fault, at, fault.Sticky);
    });
    plan->Disarm();
    if (fill.Failed >= 0) ++struck_posts;
    if (fill.FinishFailed) continue;  // the fault struck the final flush, which the fault loop covers
    CheckAll(dir.Path());
    if (HasFailure()) break;
  }
  EXPECT_GT(struck_posts, 3) << "too few faults struck a post";
}

INSTANTIATE_TEST_SUITE_P(Faults, TFailedPostTest,
                         ::testing::Values(TFaultCase{"DiskFull", TFault::NoSpaceAfter, true},
                                           TFaultCase{"FailedWrite", TFault::FailWriteOrSync, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The index build at the end of a fill fails (a file-size limit the index
// file reaches and the data file does not): the records are on disk, the
// error reaches the caller, and the next open for writing rebuilds the
// indexes from them.
TEST(FailedIndexBuild, KeepsEveryRecordAndReportsTheError) {
  InstallLocalSessions();
  TTempDir dir;
  constexpr int kMany = 6000;
  auto def = [] {
    // The indexes repeat the fields: the index file outgrows the data file.
    TTableDefinition d;
    d.Fields = {Field("A", ftEngineString, 60), Field("B", ftEngineString, 60)};
    d.SecondaryCount = 3;
    d.Indexes[1] = IndexOn("ByA", {1}, false);
    d.Indexes[2] = IndexOn("ByAB", {1, 2}, false);
    d.Indexes[3] = IndexOn("ByB", {2, 1}, false);
    return d;
  };
  auto text = [](int i, int k) { return std::to_string((i * (k + 3) * 7919) % 100003) + std::string(40, 'x'); };
  for (int threads : {1, 2}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::filesystem::remove_all(dir.Path() / "t");
    std::filesystem::create_directories(dir.Path() / "t");
    const std::string where = (dir.Path() / "t").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child fills the table under a limit between the data file's
      // size and the index file's, and exits 3 when the build failed as it
      // should.
      int code = 1;
      try {
        TLocalSession& session = AsLocalSession(Engine().CreateSession());
        TDataDirectory& directory = session.OpenDirectory(where);
        TDataCursor(directory, "t", true, false).CreateTable(def());
        TDataCursor c(directory, "t", true, false);
        c.OpenTable();
        c.Table().SetIndexBuildThreads(threads);
        for (int i = 0; i < kMany; ++i) {
          auto r = c.NewRecordBuffer();
          c.InitializeRecord(r);
          for (int k = 0; k < 2; ++k) c.SetField(r, std::string(1, char('A' + k)), text(i, k));
          c.AppendRecord(r);
        }
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1400000, 1400000};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
          c.PostHeldRecords();
          code = 2;
        } catch (const EGavrixEngineError& e) {
          code = std::string(e.what()).find("t.idx") != std::string::npos ? 3 : 4;
        }
      } catch (...) {
        code = 5;
      }
      _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 3) << "2: the build did not fail; 4: the error does not name the index file";
    ASSERT_LT(std::filesystem::file_size(dir.Path() / "t" / "t.dat"), 1400000u);
    TLocalSession& session = AsLocalSession(Engine().CreateSession());
    {
      TDataDirectory& directory = session.OpenDirectory(where);
      {
        TDataCursor reader(directory, "t", false, true);
        reader.OpenTable();
        EXPECT_EQ(reader.RecordCount(), kMany) << "records lost with the index build";
      }
      {
        TDataCursor c(directory, "t", true, false);
        c.OpenTable();  // rebuilds the indexes
        EXPECT_EQ(c.RecordCount(), kMany);
        c.SetIndex("ByB");
        int n = 0;
        for (c.First(); c.OnRecord(); c.Next()) ++n;
        EXPECT_EQ(n, kMany);
      }
      for (const std::string& line : VerifyTable(directory, "t")) ADD_FAILURE() << "verify: " << line;
    }
    Engine().FreeSession(session);
  }
}

}  // namespace
}  // namespace gavrix::test
