#include "engine/table/table_repair.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/table/table_verifier.h"
#include "tests/engine/table/table_fixture.h"

namespace gavrix::test {
namespace {

namespace fs = std::filesystem;

// N (integer, unique index ByN), Id (autoinc), Memo (memo, NULL in every
// fifth record); 64-byte BLOB blocks, so a memo spans a chain of 46-byte
// data areas.
TTableDefinition Numbered() {
  TTableDefinition def;
  def.Fields = {Field("N", ftEngineInteger), Field("Id", ftEngineInteger, 0, fstAutoInc),
                Field("Memo", ftEngineBlob, 0, fstMemo)};
  def.BlobBlockSize = 64;
  def.SecondaryCount = 1;
  def.Indexes[1] = IndexOn("ByN", {1}, true);
  return def;
}

constexpr std::int64_t kDataArea = 64 - 18;

std::string MemoOf(std::int64_t i) { return i % 5 == 0 ? "" : std::string(20 + (i * 37) % 150, char('a' + i % 26)); }

// The blocks record i's memo chain takes (chains are allocated one after
// another while nothing is freed).
std::int64_t BlocksOf(std::int64_t i) { return (std::int64_t(MemoOf(i).size()) + kDataArea - 1) / kDataArea; }

// Public: the damage rows of a test reach the fixture through a reference.
class TTableRepairTest : public TTableTest {
 public:
  fs::path File(const std::string& name) const { return dir_.Path() / name; }

  // What a writer killed after appending records 1..total leaves in
  // "crashed": the first `counted` flushed as a finished writer would, the
  // rest in the files (records and BLOB blocks) but not counted by the
  // headers, the index file stale. The writer's own table then closes
  // whole.
  // blob_header: the BLOB file's header written too, as the first step of
  // a flush does before the data file's.
  void WriteAndStop(std::int64_t counted, std::int64_t total, bool blob_header = false) {
    Create("t", Numbered());
    auto c = Open("t", true);
    for (std::int64_t i = 1; i <= total; ++i) {
      auto r = c->NewRecordBuffer();
      c->InitializeRecord(r);
      c->SetField(r, "N", i);
      const std::string memo = MemoOf(i);
      if (!memo.empty()) c->SetBlobValue(r, "Memo", std::vector<std::uint8_t>(memo.begin(), memo.end()));
      c->AppendRecord(r);
      if (i == counted) c->Table().Flush({});
    }
    c->Table().Blobs()->WriteDirtyBuffers();
    if (blob_header) c->Table().Blobs()->WriteHeader(true);
    c->Table().Data().WriteDirtyBuffers();
    record_size_ = c->Table().Data().RecordSize();
    data_start_ = c->Table().Data().DataStart();
    for (const char* ext : {".dat", ".idx", ".blb"}) fs::copy_file(File("t" + std::string(ext)), File("crashed" + std::string(ext)));
  }

  // The records of "crashed" in natural order are 1..count with their
  // memos, its index finds each of them, and the next append lands after
  // them with the next autoincrement value.
  void ExpectPrefix(std::int64_t count) {
    auto c = Open("crashed", true);
    ASSERT_EQ(c->RecordCount(), count);
    std::int64_t i = 0;
    for (c->First(); c->OnRecord(); c->Next()) {
      ++i;
      ASSERT_EQ(std::get<std::int64_t>(c->GetField("N")), i);
      ASSERT_EQ(std::get<std::int64_t>(c->GetField("Id")), i);
      const std::vector<std::uint8_t> memo = c->ReadBlobValue("Memo");
      ASSERT_EQ(std::string(memo.begin(), memo.end()), MemoOf(i)) << "record " << i;
    }
    EXPECT_EQ(i, count);
    c->SetIndex("ByN");
    auto key = c->NewRecordBuffer();
    for (std::int64_t n : {std::int64_t(1), count}) {
      c->SetField(key, "N", n);
      EXPECT_TRUE(c->FindKey(key)) << n;
    }
    auto r = c->NewRecordBuffer();
    c->InitializeRecord(r);
    c->SetField(r, "N", count + 1000);
    c->AppendRecord(r);
    EXPECT_EQ(c->RecordNumber(), count + 1);
    EXPECT_EQ(std::get<std::int64_t>(c->GetField("Id")), count + 1);
    c.reset();
    EXPECT_EQ(VerifyTable(*directory_, "crashed"), std::vector<std::string>{});
  }

  void Cut(const std::string& file, std::int64_t size) { fs::resize_file(File(file), std::uintmax_t(size)); }
  void Overwrite(const std::string& file, std::int64_t at, std::string bytes) {
    std::fstream f(File(file), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(bytes.data(), std::streamsize(bytes.size()));
  }

  std::int64_t record_size_ = 0, data_start_ = 0;
};

// A killed writer's table verifies with a note; repair keeps every whole
// record past the header's count and stops at the first slot that is not
// whole: cut short, never written (the cache wrote a later one first),
// damaged, or naming a memo chain whose blocks did not all reach the file.
TEST_F(TTableRepairTest, KeepsTheWholeRecordsAndStopsAtTheFirstThatIsNot) {
  auto blocks_through = [](std::int64_t n) {
    std::int64_t b = 0;
    for (std::int64_t i = 1; i <= n; ++i) b += BlocksOf(i);
    return b;
  };
  struct TCase {
    const char* what;
    std::int64_t counted, total;
    std::function<void(TTableRepairTest&)> damage;
    std::int64_t kept;
  };
  const std::vector<TCase> cases = {
      {"nothing counted", 0, 120, nullptr, 120},
      {"some counted", 40, 120, nullptr, 120},
      {"all counted", 120, 120, nullptr, 120},
      {"data file cut in slot 91", 40, 120,
       [](TTableRepairTest& t) { t.Cut("crashed.dat", t.data_start_ + 90 * t.record_size_ + t.record_size_ / 2); },
       90},
      {"slot 71 never written", 40, 120,
       [](TTableRepairTest& t) {
         t.Overwrite("crashed.dat", t.data_start_ + 70 * t.record_size_, std::string(std::size_t(t.record_size_), '\0'));
       },
       70},
      {"slot 81 damaged", 40, 120,
       [](TTableRepairTest& t) { t.Overwrite("crashed.dat", t.data_start_ + 80 * t.record_size_ + 30, "x"); }, 80},
      {"memo of record 101 cut after its first block", 40, 120,
       [&](TTableRepairTest& t) { t.Cut("crashed.blb", 512 + (blocks_through(100) + 1) * 64); }, 100},
      {"memos past the count lost", 40, 120,
       [&](TTableRepairTest& t) { t.Cut("crashed.blb", 512 + blocks_through(40) * 64); }, 40},
  };
  ASSERT_GE(BlocksOf(101), 2);
  ASSERT_GE(BlocksOf(41), 1);
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.what);
    WriteAndStop(k.counted, k.total);
    if (k.damage) k.damage(*this);
    const TVerifyReport before = VerifyTableReport(*directory_, "crashed");
    EXPECT_EQ(before.Problems, std::vector<std::string>{});
    EXPECT_EQ(before.IndexesUnfinished, k.counted < k.total);
    const TRepairReport r = RepairTable(*directory_, "crashed");
    EXPECT_EQ(r.CountedRecords, k.counted);
    EXPECT_EQ(r.RecoveredRecords, k.kept - k.counted);
    EXPECT_EQ(r.RecordCount, k.kept);
    EXPECT_EQ(r.IndexesRebuilt, 2);
    const TVerifyReport after = VerifyTableReport(*directory_, "crashed");
    EXPECT_EQ(after.Problems, std::vector<std::string>{});
    EXPECT_FALSE(after.IndexesUnfinished);
    EXPECT_EQ(after.SlotsPastCount, 0);
    ExpectPrefix(k.kept);
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      fs::remove(File("t" + std::string(ext)));
      fs::remove(File("crashed" + std::string(ext)));
    }
  }
}

// The BLOB header written (the first step of a flush) but not the data
// header: the memo blocks of records left out are counted and go on the
// free list, where the next memo takes them.
TEST_F(TTableRepairTest, FreesTheBlocksOfRecordsLeftOut) {
  WriteAndStop(40, 120, true);
  Overwrite("crashed.dat", data_start_ + 60 * record_size_ + 30, "x");
  const TRepairReport r = RepairTable(*directory_, "crashed");
  ASSERT_EQ(r.RecordCount, 60);
  std::int64_t left_out = 0;
  for (std::int64_t i = 61; i <= 120; ++i) left_out += BlocksOf(i);
  EXPECT_EQ(r.FreedBlobBlocks, left_out);
  ExpectPrefix(60);
  const std::uintmax_t size = fs::file_size(File("crashed.blb"));
  {
    auto c = Open("crashed", true);
    auto rec = c->NewRecordBuffer();
    c->InitializeRecord(rec);
    c->SetField(rec, "N", std::int64_t(5000));
    c->SetBlobValue(rec, "Memo", std::vector<std::uint8_t>(400, 'z'));
    c->AppendRecord(rec);
  }
  EXPECT_EQ(fs::file_size(File("crashed.blb")), size) << "the memo went into freed blocks";
  EXPECT_EQ(VerifyTable(*directory_, "crashed"), std::vector<std::string>{});
}

// A table in use is not repaired; a sound one keeps its records.
TEST_F(TTableRepairTest, RefusesATableInUseAndLeavesASoundOneAsItIs) {
  WriteAndStop(120, 120);
  {
    auto c = Open("crashed");
    EXPECT_EQ(CodeOf([&] { RepairTable(*directory_, "crashed"); }), GAVRIX_OSEACCES);
  }
  const TRepairReport r = RepairTable(*directory_, "crashed");
  EXPECT_EQ(r.RecordCount, 120);
  EXPECT_EQ(r.RecoveredRecords, 0);
  EXPECT_EQ(r.FreedBlobBlocks, 0);
  ExpectPrefix(120);
}

}  // namespace
}  // namespace gavrix::test
