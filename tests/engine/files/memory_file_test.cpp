#include "engine/files/memory_file.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace gavrix {
namespace {

TEST(MemoryFile, GrowsInChunksAndFreesThemOnlyWhenTruncatedToZero) {
  TMemoryFile f("mem", {});
  std::int32_t h = std::int32_t(f.CreateFile());
  std::vector<std::uint8_t> data(70000);
  std::iota(data.begin(), data.end(), 0);
  ASSERT_EQ(f.Write(h, data.data(), 70000), 70000);
  EXPECT_EQ(f.AllocatedSize(), 131072);
  EXPECT_EQ(f.GetSize(), 70000);

  // A read across the chunk border returns what was written.
  std::vector<std::uint8_t> back(100);
  ASSERT_EQ(f.Seek(h, TSeekOrigin::FromStart, 65500), 65500);
  ASSERT_EQ(f.Read(h, back.data(), 100), 100);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 65500));

  // Reads stop at the end; the position is per handle.
  ASSERT_EQ(f.Seek(h, TSeekOrigin::FromEnd, 10), 69990);
  EXPECT_EQ(f.Read(h, back.data(), 100), 10);
  EXPECT_EQ(f.Read(h, back.data(), 100), 0);

  // Truncating to a smaller size keeps the allocation; the bytes given up
  // read as 0 when the file grows again.
  f.Seek(h, TSeekOrigin::FromStart, 10);
  ASSERT_EQ(f.Write(h, nullptr, 0), 0);
  EXPECT_EQ(f.GetSize(), 10);
  EXPECT_EQ(f.AllocatedSize(), 131072);
  f.Seek(h, TSeekOrigin::FromStart, 30);
  std::uint8_t one = 7;
  f.Write(h, &one, 1);
  f.Seek(h, TSeekOrigin::FromStart, 10);
  ASSERT_EQ(f.Read(h, back.data(), 21), 21);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(back[20], 7);

  f.Seek(h, TSeekOrigin::FromStart, 0);
  f.Write(h, nullptr, 0);
  EXPECT_EQ(f.AllocatedSize(), 0);
  EXPECT_EQ(f.GetSize(), 0);
}

TEST(MemoryFile, LockTableRefusesOverlapsAndUnlocksByStart) {
  TMemoryFile f("mem", {});
  ASSERT_TRUE(f.LockRange(11, 90));  // [90, 100]
  EXPECT_FALSE(f.LockRange(1, 100));
  EXPECT_TRUE(f.LockRange(1, 101));
  EXPECT_FALSE(f.LockRange(5, 90));   // same start
  EXPECT_FALSE(f.LockRange(20, 80));  // overlaps the next range
  EXPECT_TRUE(f.LockRange(10, 80));   // [80, 89] fits
  EXPECT_EQ(f.LockedRangeCount(), 3u);
  EXPECT_TRUE(f.UnlockRange(999, 90));  // length not compared
  EXPECT_FALSE(f.UnlockRange(1, 90));
  EXPECT_TRUE(f.LockRange(1, 95));
}

}  // namespace
}  // namespace gavrix
