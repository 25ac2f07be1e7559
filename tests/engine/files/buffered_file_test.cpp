#include "engine/files/buffered_file.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/core/errors.h"
#include "tests/support/block_file.h"
#include "tests/support/fault_file.h"
#include "tests/support/raised.h"
#include "tests/support/temp_dir.h"

namespace gavrix {
namespace {

using test::TBlockFileSettings;
using test::TTestBlockFile;

using test::CodeOf;

class BufferedFileTest : public ::testing::Test {
 protected:
  // A file of `blocks` blocks on disk, block b filled with byte b.
  void MakeFile(int blocks, TBlockFileSettings settings = {}) {
    TTestBlockFile f(path_, table_, settings, registry_);
    f.SetExclusive(true);
    f.CreateFile();
    for (int b = 1; b <= blocks; ++b) f.AppendBlock(std::uint8_t(b));
    f.WriteDirtyBuffers();
  }
  std::unique_ptr<TTestBlockFile> OpenFile(TBlockFileSettings settings = {}, bool exclusive = false) {
    auto f = std::make_unique<TTestBlockFile>(path_, table_, settings, registry_);
    f->SetExclusive(exclusive);
    f->Open();
    return f;
  }

  test::TTempDir dir_;
  std::string path_ = dir_.File("blocks.dat");
  TFileRegistry registry_;
  TSimpleTableContext table_;
};

TEST(CacheCapacity, FollowsSizeAndCountSettings) {
  EXPECT_EQ(TBufferedFile::CacheCapacity(32768, 8192, 100, 40), 234);
  EXPECT_EQ(TBufferedFile::CacheCapacity(32768, 16, 100, 40), 16);
  EXPECT_EQ(TBufferedFile::CacheCapacity(8192, 8192, 65534, 40), 1);
}

// The buffer list is an open-addressing table: removals shift the rest of
// a probe run back. Keys in runs (as block numbers come) and a random mix
// of inserts and removals must leave it agreeing with a plain map.
TEST_F(BufferedFileTest, BufferTableAgreesWithAMapThroughInsertsAndRemovals) {
  TTestBlockFile f(path_, table_, {}, registry_);
  TBufferTable table;
  std::map<std::int64_t, TBuffer*> model;
  std::mt19937 random(7);
  for (int step = 0; step < 20000; ++step) {
    const std::int64_t n = 1 + std::int64_t(random() % 600) * (step % 3 == 0 ? 4096 : 1);
    if (auto it = model.find(n); it != model.end()) {
      std::unique_ptr<TBuffer> removed = table.Remove(n);
      ASSERT_EQ(removed.get(), it->second) << n;
      model.erase(it);
    } else {
      auto buffer = f.NewBuffer();
      model[n] = buffer.get();
      table.Insert(n, std::move(buffer));
    }
    if (step % 997 == 0) {
      for (const auto& [k, b] : model) ASSERT_EQ(table.Find(k), b) << k;
    }
  }
  ASSERT_EQ(table.size(), model.size());
  for (const auto& [k, b] : model) EXPECT_EQ(table.Find(k), b) << k;
  EXPECT_EQ(table.Find(601), nullptr);
  EXPECT_EQ(table.Remove(601), nullptr);
}

TEST_F(BufferedFileTest, ExclusiveAppendsEvictByWritingDirtyRunsAndStayBounded) {
  TTestBlockFile f(path_, table_, {.Capacity = 8}, registry_);
  f.SetExclusive(true);
  f.CreateFile();
  for (int b = 1; b <= 20; ++b) f.AppendBlock(std::uint8_t(b));
  // Whenever the full cache needed a buffer (for blocks 9, 13 and 17) the
  // colder half of the chain went out as one run: 1..4, 5..8, 9..12. The
  // newer half stayed modified.
  EXPECT_EQ(f.Statistics().WriteRuns, 3);
  EXPECT_EQ(f.BufferCount(), 8u);
  EXPECT_EQ(f.Capacity(), 8);
  EXPECT_TRUE(f.WriteDirtyBuffers());
  EXPECT_EQ(f.Statistics().WriteRuns, 4);
  EXPECT_FALSE(f.WriteDirtyBuffers());
  f.Check();
  f.Close();

  auto g = OpenFile();
  ASSERT_EQ(g->BlockCount(), 20);
  for (int b = 1; b <= 20; ++b) EXPECT_EQ(g->FirstByte(b), b);
}

TEST_F(BufferedFileTest, DirtyBlocksAreWrittenOneCallPerRunOfConsecutiveBlocks) {
  MakeFile(12);
  auto f = OpenFile({.Capacity = 16});
  for (int b : {10, 3, 2, 7, 4, 8}) {
    TBufferHandle h = f->GetBuffer(nullptr, false, TScanDirection::None, b);
    h->Data()[0] = std::uint8_t(100 + b);
    h->MarkModified();
  }
  EXPECT_EQ(f->DirtyQueueLength(), 6u);
  ASSERT_TRUE(f->WriteDirtyBuffers());
  EXPECT_EQ(f->Statistics().WriteRuns, 3);  // 2..4, 7..8, 10
  EXPECT_TRUE(table_.modified);
  f->DropBuffers();
  for (int b = 1; b <= 12; ++b) {
    bool changed = b == 2 || b == 3 || b == 4 || b == 7 || b == 8 || b == 10;
    EXPECT_EQ(f->FirstByte(b), changed ? 100 + b : b) << b;
  }
}

TEST_F(BufferedFileTest, ModifiedBuffersAreNeverVictimsTheCacheGrowsInstead) {
  MakeFile(20);
  auto f = OpenFile({.Capacity = 8, .GrowBy = 4});  // shared
  for (int b = 1; b <= 9; ++b) {
    TBufferHandle h = f->GetBuffer(nullptr, false, TScanDirection::None, b);
    h->MarkModified();
  }
  EXPECT_EQ(f->Capacity(), 12);
  EXPECT_EQ(f->BufferCount(), 9u);
  // Pinned buffers are no victims either.
  std::vector<TBufferHandle> pins;
  for (int b = 10; b <= 13; ++b) pins.push_back(f->GetBuffer(nullptr, false, TScanDirection::None, b));
  EXPECT_EQ(f->Capacity(), 16);
  pins.clear();
  ASSERT_TRUE(f->WriteDirtyBuffers());

  // Now clean: a miss reuses the least recently used buffer.
  f->FirstByte(14);
  EXPECT_EQ(f->BufferCount(), 14u);
  f->TrimBuffers();
  EXPECT_EQ(f->BufferCount(), 8u);
  EXPECT_EQ(f->Capacity(), 8);
  EXPECT_NE(f->CachedBuffer(14), nullptr);  // the most recent stay
  EXPECT_EQ(f->CachedBuffer(1), nullptr);
  f->Check();
}

TEST_F(BufferedFileTest, ReadAheadWindowsStayInsideTheFile) {
  MakeFile(10);
  auto f = OpenFile({.BlockSize = 64, .Capacity = 16});  // release threshold 4
  const auto& s = f->Statistics();

  EXPECT_EQ(f->FirstByte(1, true, TScanDirection::Forward), 1);
  EXPECT_EQ(s.ReadCalls, 1);
  EXPECT_EQ(s.BytesRead, 4 * 64);
  for (int b = 2; b <= 4; ++b) EXPECT_EQ(f->FirstByte(b, true, TScanDirection::Forward), b);
  EXPECT_EQ(s.ReadCalls, 1);

  // Forward from 9: only 9 and 10 exist.
  EXPECT_EQ(f->FirstByte(9, true, TScanDirection::Forward), 9);
  EXPECT_EQ(s.ReadCalls, 2);
  EXPECT_EQ(s.BytesRead, 6 * 64);

  // Backward from 7: 4 is cached, so the window is 5..7.
  EXPECT_EQ(f->FirstByte(7, true, TScanDirection::Backward), 7);
  EXPECT_EQ(s.BytesRead, 9 * 64);
  EXPECT_EQ(f->FirstByte(5), 5);
  EXPECT_EQ(s.ReadCalls, 3);
  EXPECT_EQ(s.BlockReads, 3);

  // Backward near the start never goes before block 1.
  f->DropBuffers();
  f->ResetStatistics();
  EXPECT_EQ(f->FirstByte(2, true, TScanDirection::Backward), 2);
  EXPECT_EQ(s.BytesRead, 2 * 64);

  // Without read-ahead, one block per miss; a cursor's estimate is capped
  // at the release threshold.
  struct THint : TReadAheadHint {
    std::int32_t ConsecutiveBlocks(TScanDirection) const override { return 100; }
  } hint;
  f->DropBuffers();
  f->ResetStatistics();
  f->FirstByte(3);
  EXPECT_EQ(s.BytesRead, 64);
  f->GetBuffer(&hint, true, TScanDirection::Forward, 5);
  EXPECT_EQ(s.BytesRead, 5 * 64);
  EXPECT_EQ(s.Requests, 2);
}

TEST_F(BufferedFileTest, ChangeDetectedOnAMissAnswersRestart) {
  MakeFile(3);
  struct TChangedTable : TSimpleTableContext {
    bool CheckForChanges() override { return true; }
  } changed;
  TTestBlockFile f(path_, changed, {}, registry_);
  f.Open();
  EXPECT_TRUE(f.GetBuffer(nullptr, false, TScanDirection::None, 1).Restart());
  EXPECT_EQ(f.Statistics().ReadCalls, 0);
  changed.strict_change_detection = true;  // the lock is taken per operation instead
  EXPECT_FALSE(f.GetBuffer(nullptr, false, TScanDirection::None, 1).Restart());
}

TEST_F(BufferedFileTest, BadBlockNumbersAndTruncatedFilesRaiseTheirErrors) {
  MakeFile(3);
  auto f = OpenFile();
  EXPECT_EQ(CodeOf([&] { f->FirstByte(0); }), GAVRIX_FILECORRUPT);
  EXPECT_EQ(CodeOf([&] { f->FirstByte(5); }), GAVRIX_FILECORRUPT);
  EXPECT_EQ(CodeOf([&] { f->FirstByte(-1); }), GAVRIX_FILECORRUPT);
  // The file loses its last block behind the cache's back.
  f->Truncate(2 * 64 + 10);
  EXPECT_EQ(CodeOf([&] { f->FirstByte(3); }), GAVRIX_READERR);
  EXPECT_EQ(f->FirstByte(2), 2);
}

TEST_F(BufferedFileTest, FailedWriteKeepsBuffersDirtyAndLeavesWrittenRunsIntact) {
  auto plan = std::make_shared<test::TFaultPlan>();
  TFileRegistry faulty(test::MakeFaultyFactory(plan));
  {
    TTestBlockFile f(path_, table_, {.Capacity = 16}, faulty);
    f.SetExclusive(true);
    f.CreateFile();
    for (int b = 1; b <= 6; ++b) f.AppendBlock(std::uint8_t(b));
    ASSERT_TRUE(f.WriteDirtyBuffers());
  }
  // The fault loop: fail write N of a flush of three runs until the flush
  // succeeds; after each failure the flushed data is intact and nothing is
  // lost from the cache.
  for (test::TFault fault : {test::TFault::NoSpace, test::TFault::ShortWrite}) {
    for (int n = 1;; ++n) {
      TTestBlockFile f(path_, table_, {.Capacity = 16}, faulty);
      f.SetExclusive(true);
      f.Open();
      for (int b : {1, 3, 5}) {
        TBufferHandle h = f.GetBuffer(nullptr, false, TScanDirection::None, b);
        h->Data()[0] = std::uint8_t(50 + b);
        h->MarkModified();
      }
      plan->Arm(fault, n);
      std::uint16_t code = CodeOf([&] { f.WriteDirtyBuffers(); });
      plan->Disarm();
      if (code == 0) {
        EXPECT_EQ(n, 4);
        break;
      }
      EXPECT_EQ(code, GAVRIX_WRITEERR);
      // Runs before the failed one are on disk; the rest still dirty.
      std::size_t dirty = 0;
      for (int b : {1, 3, 5}) dirty += f.CachedBuffer(b)->Modified();
      EXPECT_EQ(dirty, 3u - std::size_t(n - 1));
      ASSERT_TRUE(f.WriteDirtyBuffers());  // the retry writes what is left
      f.DropBuffers();
      for (int b = 1; b <= 6; ++b) EXPECT_EQ(f.FirstByte(b), (b % 2) ? 50 + b : b) << "round " << n;
    }
  }
  // A failing read is a read error, and the cache stays usable.
  TTestBlockFile f(path_, table_, {}, faulty);
  f.Open();
  plan->Arm(test::TFault::FailRead, 1);
  EXPECT_EQ(CodeOf([&] { f.FirstByte(2); }), GAVRIX_READERR);
  EXPECT_EQ(f.FirstByte(2), 2);
}

}  // namespace
}  // namespace gavrix
