// Real processes on one shared table: concurrent appends, and appends killed
// with SIGKILL at random moments.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>

#include "engine/table/table_verifier.h"
#include "tests/engine/table/table_fixture.h"

namespace gavrix::test {
namespace {

TTableDefinition Shared() {
  TTableDefinition def;
  def.Fields = {Field("Name", ftEngineString, 20), Field("Qty", ftEngineInteger)};
  def.SecondaryCount = 1;
  def.Indexes[1] = IndexOn("ByName", {1}, true);
  def.IndexPageSize = 1024;  // many splits
  return def;
}

std::string Worker() { return GAVRIX_TABLE_WORKER; }

std::set<std::int64_t> Quantities(TDataCursor& c) {
  std::set<std::int64_t> seen;
  c.SetIndex(TDataCursor::kNaturalOrder);
  for (c.First(); c.OnRecord(); c.Next()) EXPECT_TRUE(seen.insert(std::get<std::int64_t>(c.GetField("Qty"))).second);
  return seen;
}

using TTableProcessTest = TTableTest;

TEST_F(TTableProcessTest, ConcurrentAppendsKeepEveryRecordOnce) {
  Create("shared", Shared());
  constexpr int kProcesses = 4, kRecords = 150;
  std::string command;
  for (int p = 0; p < kProcesses; ++p)
    command += Worker() + " " + dir_.Path().string() + " shared " + std::to_string(p * 100000) + " " +
               std::to_string(kRecords) + " > /dev/null & ";
  command += "wait";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto c = Open("shared");
  EXPECT_EQ(c->RecordCount(), kProcesses * kRecords);
  const std::set<std::int64_t> seen = Quantities(*c);
  EXPECT_EQ(seen.size(), std::size_t(kProcesses * kRecords));
  c.reset();
  EXPECT_EQ(VerifyTable(*directory_, "shared"), std::vector<std::string>{});
}

TEST_F(TTableProcessTest, KilledAppendsLoseNoPostedRecord) {
  std::mt19937 random(12345);
  const std::string posted = dir_.File("posted.txt");
  std::int64_t first = 0;
  int marked = 0;
  for (int round = 0; round < 8; ++round) {
    const std::string table = "crash" + std::to_string(round);
    Create(table, Shared());
    const int sleep_ms = 20 + int(random() % 200);
    const std::string command = "sh -c '" + Worker() + " " + dir_.Path().string() + " " + table + " " +
                                std::to_string(first) + " 0 > " + posted + " 2>/dev/null & pid=$!; sleep " +
                                std::to_string(sleep_ms / 1000.0) + "; kill -9 $pid; wait $pid' 2>/dev/null";
    std::system(command.c_str());
    first += 1000000;
    std::set<std::int64_t> expected;
    std::ifstream in(posted);
    for (std::int64_t v; in >> v;) expected.insert(v);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(expected.size()) + " posted");
    // A writer killed between its data and index writes left the index-write
    // marker, which verify (read-only) reports as its only problem: the data
    // file is sound. Opening for writing rebuilds the indexes from the
    // records.
    for (const std::string& p : VerifyTable(*directory_, table)) {
      EXPECT_EQ(p.find("Index file: a writer stopped"), 0u) << p;
      ++marked;
    }
    auto c = Open(table);
    const std::set<std::int64_t> seen = Quantities(*c);
    for (std::int64_t v : expected) ASSERT_TRUE(seen.contains(v)) << v;
    c->SetIndex("ByName");
    std::int64_t by_name = 0;
    for (c->First(); c->OnRecord(); c->Next()) ++by_name;
    EXPECT_EQ(by_name, std::int64_t(seen.size()));
    c.reset();
    EXPECT_EQ(VerifyTable(*directory_, table), std::vector<std::string>{});
    EXPECT_LE(seen.size(), expected.size() + 1);
  }
  std::printf("%d of 8 kills left the index-write marker\n", marked);
}

// Another process holds the table's write lock. A reader without strict
// change detection takes no read lock, so it reads the whole table at once;
// with strict detection every read waits for the read lock, and with a
// short retry budget gives up with "Cannot read lock the table".
TEST_F(TTableProcessTest, ReaderWithoutStrictDetectionIsNotBlockedByAWriter) {
  Create("held", Shared());
  {
    auto c = Open("held");
    for (int i = 0; i < 40; ++i) {
      auto r = c->NewRecordBuffer();
      c->InitializeRecord(r);
      c->SetField(r, "Name", "r" + std::to_string(i));
      c->SetField(r, "Qty", std::int64_t(i));
      c->AppendRecord(r);
    }
  }
  struct TCase {
    bool strict;
    std::uint16_t code;
  };
  const TDataEngine::TLockTiming saved = Engine().TableReadLock;
  Engine().TableReadLock = {3, 20};  // 21 tries, some 60 ms
  for (const TCase& k : {TCase{false, 0}, TCase{true, GAVRIX_READLOCK}}) {
    SCOPED_TRACE(k.strict ? "strict" : "not strict");
    session_->Settings.StrictChangeDetection = k.strict;
    auto c = Open("held");  // opened before the writer locks
    const std::string command = Worker() + " " + dir_.Path().string() + " held hold 3000";
    FILE* writer = popen(command.c_str(), "r");
    ASSERT_NE(writer, nullptr);
    char line[32] = {};
    ASSERT_NE(std::fgets(line, sizeof line, writer), nullptr);
    ASSERT_EQ(std::string(line), "held\n");
    const auto start = std::chrono::steady_clock::now();
    std::uint16_t code = CodeOf([&] {
      c->SetIndex("ByName");
      EXPECT_EQ(Quantities(*c).size(), 40u);
    });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(code, k.code);
    EXPECT_LT(waited, std::chrono::seconds(2));
    c.reset();
    std::fgets(line, sizeof line, writer);
    EXPECT_EQ(std::string(line), "released\n");
    EXPECT_EQ(pclose(writer), 0);
  }
  Engine().TableReadLock = saved;
  session_->Settings.StrictChangeDetection = false;
}

// An exclusive writer keeps its changes in its caches and lets the keys of
// a non-unique index wait for sorted batches; killed at any moment, it
// leaves a table that opens, rebuilds its indexes from the records when
// they were being written, and verifies, every index holding one key per
// record.
TEST_F(TTableProcessTest, KilledExclusiveAppendsLeaveATableThatOpensAndVerifies) {
  std::mt19937 random(54321);
  TTableDefinition def = Shared();
  def.SecondaryCount = 2;
  def.Indexes[2] = IndexOn("ByQty", {2}, false);
  for (int round = 0; round < 4; ++round) {
    const std::string table = "solo" + std::to_string(round);
    Create(table, def);
    const int sleep_ms = 50 + int(random() % 300);
    const std::string command = "sh -c '" + Worker() + " " + dir_.Path().string() + " " + table + " " +
                                std::to_string(round * 1000000) + " 0 exclusive > /dev/null 2>&1 & pid=$!; sleep " +
                                std::to_string(sleep_ms / 1000.0) + "; kill -9 $pid; wait $pid' 2>/dev/null";
    std::system(command.c_str());
    SCOPED_TRACE("round " + std::to_string(round));
    for (const std::string& p : VerifyTable(*directory_, table)) EXPECT_EQ(p.find("Index file: a writer stopped"), 0u) << p;
    auto c = Open(table);
    const std::int64_t records = c->RecordCount();
    std::printf("round %d: %lld records\n", round, static_cast<long long>(records));
    for (const char* index : {"ByName", "ByQty"}) {
      c->SetIndex(index);
      std::int64_t n = 0;
      for (c->First(); c->OnRecord(); c->Next()) ++n;
      EXPECT_EQ(n, records) << index;
    }
    c.reset();
    EXPECT_EQ(VerifyTable(*directory_, table), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace gavrix::test
