/*
 * Tests the BLOB file's own checks by damaging its bytes on disk with Patch and then reading back
 * through TBlobTable. The file is a 512-byte header followed by 512-byte blocks numbered from 1.
 * Within a block the tests patch the previous link at +0, the next link at +4, the stamp at +10
 * and the size at +14; in the header they patch the free list head at 25 and the block count at
 * 29. Each case builds the file, flushes it before patching and reopens it, so the patched bytes
 * are what gets read.
 */
#include "engine/blob/blob_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/core/errors.h"
#include "tests/engine/blob/blob_table.h"
#include "tests/support/raised.h"
#include "tests/support/temp_dir.h"

namespace gavrix {
namespace {

using test::CodeOf;
using test::TBlobTable;

// Overwrites the first `size` bytes of value's in-memory form at `offset`; the file must already
// exist and hold what was flushed.
void Patch(const std::string& path, std::int64_t offset, std::int32_t value, int size = 4) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(&value), size);
}

// Block n starts after the header: block 1 at 512, block 3 at 1536.
constexpr std::int64_t BlockAt(std::int64_t n) { return 512 + (n - 1) * 512; }

class BlobFile : public ::testing::Test {
 protected:
  test::TTempDir dir;
  std::string path = dir.File("t.blb");
};

TEST_F(BlobFile, BrokenChainsEndInTheirEngineErrors) {
  struct TCase {
    const char* what;
    std::int64_t offset;
    std::int32_t value;
    std::uint16_t code;
  };
  // 1200 bytes give three blocks with room for 3 * 494 = 1482 bytes, so a size of 1500 claims more
  // than the chain holds, and a zero next link in block 2 ends it early; both give end-of-blob,
  // while bad links, a negative size and a stamp mismatch give corruption.
  const TCase cases[] = {
      {"next block beyond the file", BlockAt(1) + 4, 99, GAVRIX_MEMOCORRUPT},
      {"next block negative", BlockAt(1) + 4, -3, GAVRIX_MEMOCORRUPT},
      {"next block pointing back to the first", BlockAt(2) + 4, 1, GAVRIX_MEMOCORRUPT},
      {"next block pointing at itself", BlockAt(2) + 4, 2, GAVRIX_MEMOCORRUPT},
      {"previous block disagreeing", BlockAt(3), 1, GAVRIX_MEMOCORRUPT},
      {"chain ending early", BlockAt(2) + 4, 0, GAVRIX_ENDOFBLOB},
      {"size beyond the chain", BlockAt(1) + 14, 1500, GAVRIX_ENDOFBLOB},
      {"size beyond the file", BlockAt(1) + 14, 0x7fffffff, GAVRIX_ENDOFBLOB},
      {"negative size", BlockAt(1) + 14, std::int32_t(0x80000000u), GAVRIX_MEMOCORRUPT},
      {"stamp disagreeing with the record", BlockAt(1) + 10, 12345, GAVRIX_MEMOCORRUPT},
  };
  for (const TCase& c : cases) {
    TBlobTable table(path, {});
    table.PutValue(1, 1, 1, std::vector<std::uint8_t>(1200, 7));  // blocks 1, 2, 3
    table.Flush();
    Patch(path, c.offset, c.value);
    table.Reopen();
    EXPECT_EQ(CodeOf([&] { table.GetValue(1, 1); }), c.code) << c.what;
  }
}

TEST_F(BlobFile, ARecordPointingOutsideTheFileIsCorrupt) {
  TBlobTable table(path, {});
  table.PutValue(1, 1, 1, std::vector<std::uint8_t>(100, 7));
  // After a 100-byte value the file holds only block 1, so block 2 lies just past its end and 1 <<
  // 30 lies far beyond it.
  for (std::int32_t first : {2, 1 << 30}) {
    std::memcpy(table.stored[0].data() + 26, &first, 4);
    EXPECT_EQ(CodeOf([&] { table.GetValue(1, 1); }), GAVRIX_MEMOCORRUPT) << first;
  }
}

TEST_F(BlobFile, WritingOverALoopingChainStopsAtTheRevisit) {
  TBlobTable table(path, {});
  table.PutValue(1, 1, 1, std::vector<std::uint8_t>(1200, 7));  // blocks 1 -> 2 -> 3
  table.PutValue(1, 1, 1, std::vector<std::uint8_t>(100, 8));   // only block 1 used
  table.Flush();
  Patch(path, BlockAt(3) + 4, 1);  // the unused tail loops back
  table.Reopen();
  EXPECT_EQ(table.GetValue(1, 1), std::vector<std::uint8_t>(100, 8));
  // 1700 bytes need four blocks, so the write walks 1, 2, 3 and then comes back to 1, which is
  // refused; the 100-byte read above never follows the tail.
  EXPECT_EQ(CodeOf([&] { table.PutValue(1, 1, 1, std::vector<std::uint8_t>(1700, 9)); }), GAVRIX_MEMOCORRUPT);
}

TEST_F(BlobFile, HeadersAreCheckedOnOpen) {
  struct TCase {
    const char* what;
    std::int64_t offset;
    std::int32_t value;
    int size;
    std::uint16_t code;
  };
  // Every case starts from a 1000-byte value in three blocks; offset 8 is the one-byte version and
  // offset 9 a signature byte.
  const TCase cases[] = {
      {"free list head beyond the blocks", 25, 50, 4, GAVRIX_HEADERCORRUPT},
      {"free list head negative", 25, -1, 4, GAVRIX_HEADERCORRUPT},
      {"more blocks than the file holds", 29, 99, 4, GAVRIX_HEADERCORRUPT},
      {"no block count", 29, 0, 4, GAVRIX_HEADERCORRUPT},
      {"older version", 8, 5, 1, GAVRIX_OLDVERSION},
      {"unknown version", 8, 7, 1, GAVRIX_BADSIGNATURE},
      {"foreign signature", 9, 0x55, 1, GAVRIX_BADSIGNATURE},
  };
  for (const TCase& c : cases) {
    {
      TBlobTable table(path, {});
      table.PutValue(1, 1, 1, std::vector<std::uint8_t>(1000, 7));
      table.Flush();
    }
    Patch(path, c.offset, c.value, c.size);
    // The first table is destroyed before patching, so opening with Create false sees only what is
    // on disk.
    EXPECT_EQ(CodeOf([&] { TBlobTable reopened(path, {.Create = false}); }), c.code) << c.what;
  }
}

TEST_F(BlobFile, AllocationTakesTheFreeListFirstAndEmptyingResetsTheFile) {
  TBlobTable table(path, {});
  table.PutValue(1, 1, 1, std::vector<std::uint8_t>(1200, 7));  // blocks 1..3
  table.Flush();
  // A free list as another writer may have left it: 3 -> 2 -> end.
  Patch(path, 25, 3);
  Patch(path, BlockAt(3) + 4, 2);
  Patch(path, BlockAt(2) + 4, 0);
  table.Reopen();
  TBlobFile& file = table.BlobFile();
  EXPECT_EQ(file.AllocateBlock()->BlockNumber(), 3);
  EXPECT_EQ(file.Header().FreeBlockHead, 2);
  TBlockHandle b = file.AllocateBlock();
  EXPECT_EQ(b->BlockNumber(), 2);
  EXPECT_EQ(b->NextBlock, 0) << "the header of an allocated block is zeroed";
  b.Release();
  // Once the free list is used up, allocation appends block 4.
  EXPECT_EQ(file.AllocateBlock()->BlockNumber(), 4);
  EXPECT_EQ(file.BlockCount(), 4);

  // Emptying drops every block and resets the counters, leaving only the 512-byte header.
  file.EmptyBlobFile();
  EXPECT_EQ(file.BlockCount(), 0);
  EXPECT_EQ(file.Header().UpdateCount, 0u);
  EXPECT_EQ(file.GetFileSize(), 512);
  table.Reopen();
  // Numbering of new blocks starts again at 1.
  EXPECT_EQ(table.BlobFile().Header().NextNewBlock, 1);
}

}  // namespace
}  // namespace gavrix
