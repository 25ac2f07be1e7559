// Every write path of a table under I/O faults, one fault at each of its
// writes and syncs in turn.
//
// A session runs an operation on a table whose files all go through a
// fault-injecting file layer. Operation n of the kind armed fails: a crash
// (that write or sync and everything after it never reaches the disk), a
// power loss (what was written since each file's last sync is lost as
// well), a single failed write or sync the session survives, or a full disk
// (every write that grows the files past a limit). Then a fresh session
// opens the table and checks it:
//   - it opens (rebuilding its indexes when the index-write marker says
//     so), or, only where the table was never acknowledged or a file was
//     left damaged beyond repair, fails with an error that names it;
//   - it verifies clean, but for blocks leaked by a crash between a new
//     BLOB chain and the record naming it;
//   - its records are those of one state the operation passed through, no
//     older than the last acknowledged one: nothing acknowledged is lost,
//     nothing is there twice, no value is damaged.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/table/table_verifier.h"
#include "tests/engine/table/table_fixture.h"
#include "tests/support/fault_file.h"

namespace gavrix::test {
namespace {

// Name -> Memo: the records of a table as the checks see them.
using TState = std::map<std::string, std::string>;

constexpr const char* kTable = "faulted";

// Name (string 20, unique index ByName), Memo (memo) when blobs; 64-byte
// BLOB blocks so that values take chains of several blocks; the smallest
// index pages, so that a few hundred records make trees of many pages.
// The tables of the operations on many records have a second, non-unique
// index on Name: two trees whose keys wait, so that they build side by
// side.
TTableDefinition Definition(bool blobs, bool two_indexes = false) {
  TTableDefinition def;
  def.IndexPageSize = kMinIndexPageSize;
  def.Fields = {Field("Name", ftEngineString, 20)};
  if (blobs) def.Fields.push_back(Field("Memo", ftEngineBlob, 0, fstMemo));
  def.BlobBlockSize = 64;
  def.SecondaryCount = two_indexes ? 2 : 1;
  def.Indexes[1] = IndexOn("ByName", {1}, true);
  if (two_indexes) def.Indexes[2] = IndexOn("ByNameToo", {1}, false);
  return def;
}

std::string MemoOf(const std::string& name, int version) {
  std::string memo;
  for (int i = 0; i < 20 + 15 * version; ++i) memo += char('a' + (i + name.size() + std::size_t(version)) % 26);
  return memo;
}

// What an operation works with: a session on the faulty file layer, the
// table's definition, and the states it has passed through.
struct TRun {
  TDataDirectory* Directory = nullptr;
  bool Blobs = true;
  // States[0] is the state before the operation; an operation adds one per
  // step that, once it returns, the table holds (Acknowledge) or may hold.
  std::vector<TState> States;
  std::size_t Acknowledged = 0;
  bool TableAcknowledged = true;  // false until a create returns
  bool Raised = false;            // the operation ended with an engine error
  // The step in flight writes several records with no journal (a commit):
  // a fault may leave each of them old or new.
  bool RecordByRecord = false;
  // A file the step may leave damaged beyond repair: the table may then
  // fail to open, with an error naming that file.
  std::string MayBreak;

  std::unique_ptr<TDataCursor> Open(bool exclusive) {
    auto c = std::make_unique<TDataCursor>(*Directory, kTable, exclusive, false);
    c->OpenTable();
    return c;
  }
  void Append(TDataCursor& c, const std::string& name, int version = 0) {
    auto r = c.NewRecordBuffer();
    c.InitializeRecord(r);
    c.SetField(r, "Name", name);
    if (Blobs) {
      const std::string memo = MemoOf(name, version);
      c.SetBlobValue(r, "Memo", std::span(reinterpret_cast<const std::uint8_t*>(memo.data()), memo.size()));
    }
    c.AppendRecord(r);
  }
  bool Find(TDataCursor& c, const std::string& name) {
    c.SetIndex("ByName");
    auto key = c.NewRecordBuffer();
    c.SetField(key, "Name", name);
    return c.FindKey(key);
  }
  void Modify(TDataCursor& c, const std::string& name, int version) {
    ASSERT_TRUE(Find(c, name));
    c.EditRecord();
    auto r = c.Current();
    const std::string memo = MemoOf(name, version);
    c.SetBlobValue(r, "Memo", std::span(reinterpret_cast<const std::uint8_t*>(memo.data()), memo.size()));
    c.ModifyRecord(r);
  }
  void Delete(TDataCursor& c, const std::string& name) {
    ASSERT_TRUE(Find(c, name));
    c.DeleteRecord(c.Current());
  }
  // A step the table may now hold; Acknowledge() once the call returned.
  TState& Next() {
    States.push_back(States.back());
    return States.back();
  }
  void Acknowledge() { Acknowledged = States.size() - 1; }
};

struct TOperation {
  const char* Name;
  bool Blobs;
  std::function<void(TRun&)> Run;
  // Records seeded besides the four, so that the operation has more pages
  // to write than the index cache (kept small meanwhile) holds.
  int MoreRecords = 0;
  // The operation writes on threads of the engine's own: some fault must
  // strike there, and every one that does must reach the caller.
  bool WritesOnHelperThreads = false;
};

// A rebuild of a table whose keys spill (the smallest index buffer), the
// runs written on spill threads or on the calling thread.
void RebuildSpilling(TRun& run, int threads) {
  struct TRestore {
    std::int32_t size = Engine().MaxTableIndexBufferSize();
    ~TRestore() { Engine().SetMaxTableIndexBufferSize(size); }
  } restore;
  Engine().SetMaxTableIndexBufferSize(32768);
  auto c = run.Open(true);
  run.MayBreak = std::string(kTable) + ".idx";
  c->Table().SetIndexBuildThreads(threads);
  c->Table().RebuildIndexes();
  c->Table().FlushChanges();
  run.Acknowledge();
}

// The table before each operation: four records, the second of them
// deleted, so that the next append reuses its slot and its BLOB chain.
const TState kSeeded = {{"a", MemoOf("a", 0)}, {"c", MemoOf("c", 0)}, {"d", MemoOf("d", 0)}};

// Enough records for index trees of more pages than the smallest index
// cache holds.
constexpr int kSideBySideRecords = 400;

// The name of seeded record n beyond the four: 16 characters that share
// little with their neighbours, so that the keys fill pages, and come in
// no order, so that the unique index's keys wait for a build from nothing
// (keys that arrive ascending go straight into the tree), then two that
// make it unique. None starts with a..g, the names the operations use.
std::string MoreName(int n) {
  std::string name;
  std::uint32_t x = std::uint32_t(n) * 2654435761u + 12345u;
  for (int i = 0; i < 16; ++i, x = x * 1103515245u + 12345u) name += char((i == 0 ? 'h' : 'a') + (x >> 16) % 19);
  return name + char('a' + n / 26) + char('a' + n % 26);
}

const TOperation kOperations[] = {
    {"AppendShared", false,
     [](TRun& run) {
       auto c = run.Open(false);
       for (const char* name : {"e", "f", "g"}) {
         run.Next()[name] = "";
         run.Append(*c, name);
         run.Acknowledge();
       }
     }},
    {"AppendExclusive", false,
     [](TRun& run) {
       auto c = run.Open(true);
       for (const char* name : {"e", "f", "g"}) {
         run.Next()[name] = "";
         run.Append(*c, name);
       }
       // An exclusive table keeps its changes until it is flushed.
       c->Table().FlushChanges();
       run.Acknowledge();
     }},
    {"AppendBlobsShared", true,
     [](TRun& run) {
       auto c = run.Open(false);
       for (const char* name : {"e", "f", "g"}) {
         run.Next()[name] = MemoOf(name, 0);
         run.Append(*c, name);
         run.Acknowledge();
       }
     }},
    {"AppendBlobsExclusive", true,
     [](TRun& run) {
       auto c = run.Open(true);
       for (const char* name : {"e", "f", "g"}) {
         run.Next()[name] = MemoOf(name, 0);
         run.Append(*c, name);
       }
       c->Table().FlushChanges();
       run.Acknowledge();
     }},
    {"ModifyBlobs", true,
     [](TRun& run) {
       auto c = run.Open(false);
       run.Next()["a"] = MemoOf("a", 3);
       run.Modify(*c, "a", 3);
       run.Acknowledge();
       run.Next()["a"] = MemoOf("a", 1);
       run.Modify(*c, "a", 1);
       run.Acknowledge();
     }},
    {"ModifyBlobsExclusive", true,
     [](TRun& run) {
       auto c = run.Open(true);
       run.Next()["c"] = MemoOf("c", 2);
       run.Modify(*c, "c", 2);
       c->Table().FlushChanges();
       run.Acknowledge();
     }},
    {"DeleteBlobs", true,
     [](TRun& run) {
       auto c = run.Open(false);
       run.Next().erase("c");
       run.Delete(*c, "c");
       run.Acknowledge();
       // Into the slot just freed, with a memo longer than the chain it
       // takes over: the BLOB file grows, so a full disk can strike here.
       run.Next()["h"] = MemoOf("h", 6);
       run.Append(*c, "h", 6);
       run.Acknowledge();
     }},
    {"DeleteExclusive", true,
     [](TRun& run) {
       // Through the cursor seam, as a dataset deletes: the exclusive table
       // keeps each deletion (and the emptied BLOB chains) until its flush.
       auto c = run.Open(true);
       for (const char* name : {"a", "c"}) {
         run.Next().erase(name);
         ASSERT_TRUE(run.Find(*c, name));
         static_cast<TEngineCursor&>(*c).DeleteCurrent();
         c->Table().FlushChanges();
         run.Acknowledge();
       }
       // A longer memo into a freed slot: the BLOB file grows.
       run.Next()["h"] = MemoOf("h", 6);
       run.Append(*c, "h", 6);
       c->Table().FlushChanges();
       run.Acknowledge();
     }},
    {"TransactionCommit", true,
     [](TRun& run) {
       auto c = run.Open(false);
       ASSERT_TRUE(run.Directory->StartTransaction());
       TState& after = run.Next();
       after["e"] = MemoOf("e", 0);
       after["a"] = MemoOf("a", 2);
       after.erase("d");
       run.Append(*c, "e");
       run.Modify(*c, "a", 2);
       run.Delete(*c, "d");
       run.RecordByRecord = true;
       run.Directory->Commit();
       run.Acknowledge();
     }},
    {"TransactionRollback", true,
     [](TRun& run) {
       auto c = run.Open(false);
       ASSERT_TRUE(run.Directory->StartTransaction());
       run.Append(*c, "e");
       run.Modify(*c, "a", 2);
       run.Directory->Rollback();
       // The table goes on after the rollback; the memo outgrows the
       // reused chain, so the files grow.
       run.Next()["f"] = MemoOf("f", 6);
       run.Append(*c, "f", 6);
       run.Acknowledge();
     }},
    {"IndexRebuild", true,
     [](TRun& run) {
       auto c = run.Open(true);
       // A rebuild empties the index file first; a crash before its new
       // pages are in leaves an index file that does not open.
       run.MayBreak = std::string(kTable) + ".idx";
       c->Table().RebuildIndexes();
       c->Table().FlushChanges();
       run.Acknowledge();
     }},
    {"IndexRebuildSideBySide", true,
     [](TRun& run) {
       auto c = run.Open(true);
       run.MayBreak = std::string(kTable) + ".idx";
       // The two secondary trees are built from nothing on threads of
       // their own, into the smallest index cache.
       c->Table().SetIndexBuildThreads(4);
       c->Table().RebuildIndexes();
       c->Table().FlushChanges();
       run.Acknowledge();
     },
     kSideBySideRecords},
    {"IndexRebuildSpilling", false, [](TRun& run) { RebuildSpilling(run, 2); }, 1500},
    {"IndexRebuildSpillingHere", false, [](TRun& run) { RebuildSpilling(run, 1); }, 1500},
    {"CreateTable", true, nullptr},  // see RunOperation
};

struct TFaultKind {
  const char* Name;
  TFault Fault;
  bool Sticky;
  bool SyncEveryWrite;  // the session syncs each write (ForceBufferFlush)
};

const TFaultKind kFaults[] = {
    {"Crash", TFault::FailWriteOrSync, true, false},
    {"FailOnce", TFault::FailWriteOrSync, false, false},
    {"PowerLoss", TFault::PowerLoss, true, true},
    {"DiskFull", TFault::NoSpaceAfter, true, false},
};

struct TCase {
  const TOperation* Operation;
  const TFaultKind* Fault;
};

std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
  return std::string(info.param.Operation->Name) + "_" + info.param.Fault->Name;
}

std::vector<TCase> AllCases() {
  std::vector<TCase> cases;
  for (const TOperation& op : kOperations)
    for (const TFaultKind& fault : kFaults) cases.push_back(TCase{&op, &fault});
  return cases;
}

class TFaultLoopTest : public ::testing::TestWithParam<TCase> {
 protected:
  void SetUp() override { InstallLocalSessions(); }

  // One run of the operation with the plan armed as given (a disarmed plan
  // counts); answers the run's record of states.
  TRun RunOperation(const std::filesystem::path& dir, const std::shared_ptr<TFaultPlan>& plan,
                    const std::function<void()>& arm) {
    const TOperation& op = *GetParam().Operation;
    TFileRegistry files(MakeFaultyFactory(plan));
    TLocalSession& session = AsLocalSession(Engine().CreateSession());
    session.UseFileRegistry(files);
    session.Settings.ForceBufferFlush = GetParam().Fault->SyncEveryWrite;
    TRun run;
    run.Blobs = op.Blobs;
    try {
      run.Directory = &session.OpenDirectory(dir.string());
      if (op.Run) {
        std::make_unique<TDataCursor>(*run.Directory, kTable, true, false)
            ->CreateTable(Definition(op.Blobs, op.MoreRecords > 0));
        auto c = run.Open(false);
        for (const char* name : {"a", "b", "c", "d"}) run.Append(*c, name);
        run.Delete(*c, "b");
        c.reset();
        run.States = {kSeeded};
        if (op.MoreRecords > 0) {
          c = run.Open(true);  // the quick way: written once, at the flush
          for (int n = 0; n < op.MoreRecords; ++n) {
            run.Append(*c, MoreName(n));
            run.States[0][MoreName(n)] = MemoOf(MoreName(n), 0);
          }
          c->Table().FlushChanges();
          c.reset();
        }
        if (!op.Blobs)
          for (auto& [name, memo] : run.States[0]) memo.clear();
        arm();
        op.Run(run);
      } else {
        run.States = {TState{}};
        run.TableAcknowledged = false;
        arm();
        std::make_unique<TDataCursor>(*run.Directory, kTable, true, false)->CreateTable(Definition(true));
        run.TableAcknowledged = true;
      }
    } catch (const EGavrixEngineError&) {
      // The fault reached the caller as an engine error: the run stops.
      run.Raised = true;
    }
    Engine().FreeSession(session);
    return run;
  }

  // The checks after a faulted run, by a fresh session on the real files.
  void CheckTable(const std::filesystem::path& dir, const TRun& run) {
    TOwnSession session;
    TDataDirectory& directory = session->OpenDirectory(dir.string());
    TState found;
    try {
      TDataCursor c(directory, kTable, false, false);
      c.OpenTable();
      c.SetIndex(TDataCursor::kNaturalOrder);
      const bool blobs = c.Data().HasBlobFields();
      for (c.First(); c.OnRecord(); c.Next()) {
        const std::string name = std::get<std::string>(c.GetField("Name"));
        std::string memo;
        if (blobs) {
          const std::vector<std::uint8_t> v = c.ReadBlobValue("Memo");
          memo.assign(v.begin(), v.end());
        }
        EXPECT_TRUE(found.emplace(name, memo).second) << "record " << name << " is there twice";
      }
    } catch (const EGavrixEngineError& e) {
      // Only a table that was never acknowledged may be missing or
      // unreadable, and the error names it.
      const std::string what = e.what();
      if (!run.MayBreak.empty() && what.find(run.MayBreak) != std::string::npos) return;
      EXPECT_FALSE(run.TableAcknowledged) << what;
      EXPECT_NE(what.find(kTable), std::string::npos) << what;
      return;
    }
    for (const std::string& line : VerifyTable(directory, kTable))
      EXPECT_NE(line.find("(leaked)"), std::string::npos) << "verify: " << line;
    bool matched = false;
    for (std::size_t i = run.Acknowledged; i < run.States.size() && !matched; ++i) matched = found == run.States[i];
    if (!matched && run.RecordByRecord && run.Acknowledged + 1 < run.States.size()) {
      // Every record as it was or as the step made it.
      const TState& before = run.States[run.Acknowledged];
      const TState& after = run.States[run.Acknowledged + 1];
      auto holds = [](const TState& state, const std::string& name, const std::string* memo) {
        const auto it = state.find(name);
        return memo ? it != state.end() && it->second == *memo : it == state.end();
      };
      matched = true;
      const TState* states[] = {&before, &after, &found};
      for (const TState* state : states)
        for (const auto& [name, memo] : *state) {
          const auto it = found.find(name);
          const std::string* now = it == found.end() ? nullptr : &it->second;
          matched = matched && (holds(before, name, now) || holds(after, name, now));
        }
    }
    if (!matched) {
      std::string text;
      for (const auto& [name, memo] : found) text += name + "=" + std::to_string(memo.size()) + " ";
      ADD_FAILURE() << "the table holds none of the states since the last acknowledged one (" << run.Acknowledged
                    << " of " << run.States.size() - 1 << "): " << text;
    }
  }
};

// The engine's index cache at its fewest pages while it lives; the setting
// it found comes back after. (The byte budget stays: it also bounds the
// keys that wait for the flush, and they are to wait for the builds.)
class TSmallIndexCache {
 public:
  TSmallIndexCache() { Engine().SetMaxTableIndexBufferCount(0); }
  ~TSmallIndexCache() { Engine().SetMaxTableIndexBufferCount(count_); }
  TSmallIndexCache(const TSmallIndexCache&) = delete;
  TSmallIndexCache& operator=(const TSmallIndexCache&) = delete;

 private:
  std::int32_t count_ = Engine().MaxTableIndexBufferCount();
};

TEST_P(TFaultLoopTest, NothingAcknowledgedIsLostAndTheTableOpensAndVerifies) {
  const TOperation& op = *GetParam().Operation;
  const TFaultKind& kind = *GetParam().Fault;
  std::optional<TSmallIndexCache> small_cache;
  if (op.MoreRecords > 0) small_cache.emplace();
  auto plan = std::make_shared<TFaultPlan>();
  // A clean run tells how many writes, syncs and bytes the operation takes.
  int operations = 0;
  std::int64_t bytes = 0;
  {
    TTempDir dir;
    TRun run = RunOperation(dir.Path(), plan, [&] { plan->Arm(TFault::None, 0); });
    operations = plan->Writes + (kind.Fault == TFault::NoSpaceAfter ? 0 : plan->Syncs.load());
    bytes = plan->Grown;
    ASSERT_EQ(run.Acknowledged, run.States.size() - 1) << "the clean run did not finish";
    CheckTable(dir.Path(), run);
  }
  ASSERT_GT(operations, 0) << "the operation writes nothing";
  // A full disk strikes only at a write that grows a file.
  if (kind.Fault == TFault::NoSpaceAfter) {
    ASSERT_GT(bytes, 0) << "the operation grows no file: no byte to cut";
  }
  // Full disk: limits from no room at all to all but the last bytes, in
  // steps that stay fast; the other faults: each operation in turn.
  std::vector<std::int64_t> points;
  if (kind.Fault == TFault::NoSpaceAfter) {
    const std::int64_t step = std::max<std::int64_t>(1, bytes / 40);
    for (std::int64_t limit = 0; limit < bytes; limit += step) points.push_back(limit);
  } else {
    // Every operation in turn, or 40 spread over them for the operations
    // on many records (the first and the last among them).
    const int step = std::max(1, operations / 40);
    for (int n = 1; n <= operations; n += step) points.push_back(n);
    if (points.back() != operations) points.push_back(operations);
  }
  int helper_rounds = 0;  // rounds whose fault struck on a helper thread
  for (std::int64_t point : points) {
    SCOPED_TRACE(std::string(kind.Name) + " at " + std::to_string(point));
    TTempDir dir;
    TRun run = RunOperation(dir.Path(), plan, [&] {
      if (kind.Fault == TFault::NoSpaceAfter) plan->ArmNoSpace(point);
      else plan->Arm(kind.Fault, int(point), kind.Sticky);
    });
    EXPECT_GT(plan->Failures.load(), 0) << "the fault never struck";
    if (plan->FailuresOffThread > 0) {
      // Kept by the helper thread and raised on the caller's after the join.
      EXPECT_TRUE(run.Raised) << "a fault on a helper thread never reached the caller";
      ++helper_rounds;
    }
    if (kind.Fault == TFault::PowerLoss) plan->LoseUnsyncedWrites();
    plan->Disarm();
    CheckTable(dir.Path(), run);
    if (HasFailure()) break;
  }
  if (op.WritesOnHelperThreads && !HasFailure()) {
    EXPECT_GT(helper_rounds, 0) << "no fault of " << points.size() << " struck on a helper thread";
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, TFaultLoopTest, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace gavrix::test
