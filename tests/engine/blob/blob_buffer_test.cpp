/*
 * Tests the per-cursor BLOB buffers against a real BLOB file held by TBlobTable, whose records
 * live in memory. Each test writes values through PutValue or a TBlobBuffers cursor, often calls
 * Reopen to force a cold cache, and then checks the record bytes and the chain on disk. The
 * helpers read a field's descriptor straight from the record: a presence byte at 25 + 9 (field -
 * 1), then the first block and the stamp as 32-bit values. With 512-byte blocks a block carries
 * 494 value bytes, and the block counts below are worked from that.
 */
#include "engine/blob/blob_buffer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

#include "engine/core/errors.h"
#include "tests/engine/blob/blob_table.h"
#include "tests/support/raised.h"
#include "tests/support/temp_dir.h"

namespace gavrix {
namespace {

using test::CodeOf;
using test::TBlobTable;

// A repeatable pattern of n bytes: different seeds give different values of the same length, so a
// rewrite can be told from the old value, and the i / 251 term shifts the pattern so it does not
// simply repeat every 256 bytes.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(seed + i * 7 + i / 251);
  return v;
}

// The int32 one byte after the presence byte holds the chain's first block, or the negated buffer
// handle while the BLOB is open.
std::int32_t FirstBlockOf(const std::vector<std::uint8_t>& record, std::int32_t field = 1) {
  std::int32_t v;
  std::memcpy(&v, record.data() + 25 + 9 * (field - 1) + 1, 4);
  return v;
}
// The stamp sits 5 bytes after the presence byte and has to agree with the stamp kept in the
// chain's first block.
std::int32_t StampOf(const std::vector<std::uint8_t>& record, std::int32_t field = 1) {
  std::int32_t v;
  std::memcpy(&v, record.data() + 25 + 9 * (field - 1) + 5, 4);
  return v;
}
std::uint8_t PresenceOf(const std::vector<std::uint8_t>& record, std::int32_t field = 1) {
  return record[std::size_t(25 + 9 * (field - 1))];
}

// The blocks of a chain as linked on disk (through the cache), at most `limit`.
std::vector<std::int32_t> ChainOf(TBlobFile& file, std::int32_t first, int limit = 100) {
  // The limit stops the walk if a damaged chain loops.
  std::vector<std::int32_t> chain;
  for (std::int32_t b = first; b != 0 && int(chain.size()) < limit;) {
    chain.push_back(b);
    b = file.GetBlock(b)->NextBlock;
  }
  return chain;
}

class BlobBuffers : public ::testing::Test {
 protected:
  test::TTempDir dir;
  std::string path = dir.File("t.blb");
};

TEST_F(BlobBuffers, AValueTakesCeilSizeOverTheDataAreaBlocks) {
  struct TCase {
    std::size_t size;
    std::int64_t blocks;
  };
  // 494 bytes fill one block and 495 need two; 2000 / 494 is about 4.05, so the value needs five
  // blocks.
  const TCase cases[] = {{1, 1}, {494, 1}, {495, 2}, {988, 2}, {989, 3}, {2000, 5}};
  for (const TCase& c : cases) {
    // A fresh file for each case, so the block count starts from nothing.
    TBlobTable table(path, {.BlockSize = 512});
    const auto value = Bytes(c.size);
    auto record = table.PutValue(1, 1, 1, value);
    EXPECT_EQ(table.BlobFile().BlockCount(), c.blocks) << c.size;
    EXPECT_EQ(PresenceOf(record), 1);
    EXPECT_EQ(StampOf(record), table.last_stamp);
    // Reading after Reopen comes from disk, not from the cache that did the writing.
    table.Reopen();
    EXPECT_EQ(table.GetValue(1, 1), value) << c.size;
  }
}

TEST_F(BlobBuffers, AnEmptyValueIsNullAndKeepsItsChain) {
  TBlobTable table(path, {});
  // 1200 bytes take three blocks, since 1200 / 494 rounds up to 3.
  auto before = table.PutValue(1, 1, 1, Bytes(1200));
  const std::int32_t first = FirstBlockOf(before);
  auto after = table.PutValue(1, 1, 1, {});
  EXPECT_EQ(PresenceOf(after), 0);
  EXPECT_EQ(FirstBlockOf(after), first);
  // An empty value is still a write, so it gets a new stamp, and the first block records that
  // stamp too.
  EXPECT_NE(StampOf(after), StampOf(before));
  table.Reopen();
  TBlockHandle block = table.BlobFile().GetBlock(first);
  EXPECT_EQ(block->BlobSize, 0);
  EXPECT_EQ(block->Stamp, StampOf(after));
  block.Release();
  // All three blocks stay linked even though none of them holds data now.
  EXPECT_EQ(ChainOf(table.BlobFile(), first).size(), 3u);
  EXPECT_TRUE(table.GetValue(1, 1).empty());

  // A field never written has no chain at all.
  auto record = table.NewRecord(2, 2);
  TBlobBuffers cursor(table);
  EXPECT_EQ(cursor.OpenBlob(2, record, TBlobOpenMode::Read), 0);
  EXPECT_EQ(PresenceOf(record, 2), 0);
}

TEST_F(BlobBuffers, ChainsAreReusedInPlaceAndNeverShrink) {
  TBlobTable table(path, {});
  auto record = table.PutValue(1, 1, 1, Bytes(2000));
  const auto chain = ChainOf(table.BlobFile(), FirstBlockOf(record));
  ASSERT_EQ(chain.size(), 5u);
  // 100 bytes fit in the first block, yet the other four blocks stay in the chain and the file
  // does not shrink.
  table.PutValue(1, 1, 1, Bytes(100, 9));
  table.Reopen();
  EXPECT_EQ(table.BlobFile().BlockCount(), 5);
  EXPECT_EQ(ChainOf(table.BlobFile(), FirstBlockOf(record)), chain) << "all blocks stay linked";
  EXPECT_EQ(table.GetValue(1, 1), Bytes(100, 9));
  // 2400 bytes need ceil(2400 / 494) = 5 blocks, exactly the chain's length, so nothing is
  // allocated; 2500 bytes need 6, which adds one block.
  table.PutValue(1, 1, 1, Bytes(2400, 3));
  EXPECT_EQ(table.BlobFile().BlockCount(), 5) << "growing back reuses the tail";
  table.PutValue(1, 1, 1, Bytes(2500, 4));
  EXPECT_EQ(table.BlobFile().BlockCount(), 6);
  table.Reopen();
  EXPECT_EQ(table.GetValue(1, 1), Bytes(2500, 4));
}

TEST_F(BlobBuffers, ADeletedRecordsChainsGoToTheSlotsNextOccupant) {
  TBlobTable table(path, {});
  // Slot 3 gets 1500 bytes in field 1 (four blocks) and 600 in field 2 (two blocks); the second
  // PutValue starts from the stored record, so old_record is taken again from stored[2] to hold
  // both fields.
  auto old_record = table.PutValue(3, 7, 1, Bytes(1500));
  table.PutValue(3, 7, 2, Bytes(600));
  old_record = table.stored[2];
  // Deleting, as a cursor deletes: each chain is emptied in place once the
  // record is written, and the chains stay with the slot.
  for (std::int32_t field : {1, 2})
    table.BlobFile().EmptyChainLater(FirstBlockOf(old_record, field), StampOf(old_record, field));
  table.BlobFile().ApplyDeferredChanges();
  EXPECT_EQ(table.BlobFile().GetBlock(FirstBlockOf(old_record))->BlobSize, 0);
  // Byte 0 set to 1 marks the stored record as deleted.
  old_record[0] = 1;
  table.stored[2] = old_record;
  const std::int64_t blocks = table.BlobFile().BlockCount();

  // The next record in slot 3 writes over the old chains from their first block.
  TBlobBuffers cursor(table);
  auto record = table.NewRecord(3, 8);
  cursor.OpenBlob(1, record, TBlobOpenMode::ReadWrite);
  cursor.WriteBlob(1, record, 0, Bytes(1000, 5));
  // TakeOverChains runs before Post, so the fields point at the old chains when SaveBlobs writes
  // them: 1000 bytes (three blocks) fit in field 1's four-block chain, and field 2 keeps its chain
  // but reads empty.
  cursor.TakeOverChains(record, old_record);
  table.Post(cursor, record);
  cursor.CloseBlob(1, record);
  EXPECT_EQ(table.BlobFile().BlockCount(), blocks);
  EXPECT_EQ(FirstBlockOf(table.stored[2]), FirstBlockOf(old_record));
  EXPECT_EQ(FirstBlockOf(table.stored[2], 2), FirstBlockOf(old_record, 2));
  table.Reopen();
  EXPECT_EQ(table.GetValue(3, 1), Bytes(1000, 5));
  EXPECT_TRUE(table.GetValue(3, 2).empty());
}

TEST_F(BlobBuffers, AStaleStampReReadsTheRecordOnce) {
  TBlobTable table(path, {});
  table.PutValue(1, 1, 1, Bytes(700, 1));
  auto stale = table.stored[0];
  table.PutValue(1, 1, 1, Bytes(900, 2));  // another cursor rewrote it

  TBlobBuffers reader(table);
  // The stale stamp no longer matches the chain, so OpenBlob re-reads the stored record and
  // answers the current size, 900.
  ASSERT_EQ(reader.OpenBlob(1, stale, TBlobOpenMode::Read), 900);
  reader.CloseBlob(1, stale);
  EXPECT_EQ(StampOf(stale), StampOf(table.stored[0])) << "the cursor's record was brought up to date";

  // Gone or another record in the slot: changed or deleted by another user.
  stale = table.stored[0];
  table.PutValue(1, 1, 1, Bytes(10, 3));
  table.stored[0][0] = 1;
  EXPECT_EQ(CodeOf([&] { reader.OpenBlob(1, stale, TBlobOpenMode::Read); }), GAVRIX_KEYORRECDELETED);
  table.stored[0][0] = 0;
  table.stored[0][5] = 99;  // another RecordID
  EXPECT_EQ(CodeOf([&] { reader.OpenBlob(1, stale, TBlobOpenMode::Read); }), GAVRIX_KEYORRECDELETED);
  // The stored record itself disagrees with its chain: corrupt.
  table.stored[0] = stale;
  // The re-read record now carries the same stale stamp, so the second mismatch is reported as
  // corruption instead of a change by another user.
  EXPECT_EQ(CodeOf([&] { reader.OpenBlob(1, stale, TBlobOpenMode::Read); }), GAVRIX_MEMOCORRUPT);
  EXPECT_EQ(reader.OpenCount(), 0) << "a failed open keeps no buffer";
}

TEST_F(BlobBuffers, TheSameBlobOpenedTwiceSharesOneBufferUntilTheLastClose) {
  TBlobTable table(path, {});
  auto record = table.PutValue(1, 1, 1, Bytes(50));
  TBlobBuffers cursor(table);
  cursor.OpenBlob(1, record, TBlobOpenMode::Read);
  // While the BLOB is open, the record's first-block slot holds the negated buffer handle, which
  // is at least 1.
  const std::int32_t handle = -FirstBlockOf(record);
  ASSERT_GE(handle, 1);
  EXPECT_EQ(cursor.OpenBlob(1, record, TBlobOpenMode::ReadWrite), 50);
  EXPECT_EQ(cursor.OpenCount(), 1);
  EXPECT_EQ(cursor.Buffer(handle)->OpenCount, 2);
  cursor.WriteBlob(1, record, 50, Bytes(5));  // the second open asked for writing
  EXPECT_EQ(cursor.Buffer(handle)->Size(), 55);
  cursor.CloseBlob(1, record);
  // The first close only lowers the open count; the handle stays in the record.
  EXPECT_EQ(FirstBlockOf(record), -handle);
  cursor.CloseBlob(1, record);
  // The last close frees the buffer and restores the stored first block; the five appended bytes
  // were never posted.
  EXPECT_EQ(FirstBlockOf(record), FirstBlockOf(table.stored[0]));
  EXPECT_EQ(cursor.OpenCount(), 0);

  // AutoFree: opened for the engine, kept by a writer that wants it.
  cursor.OpenBlob(1, record, TBlobOpenMode::Read, /*auto_free=*/true);
  cursor.OpenBlob(1, record, TBlobOpenMode::ReadWrite);
  // With one BLOB opened twice, once with auto_free, FreeBlobs(false) leaves one buffer and
  // FreeBlobs(true) frees it, after which the record holds its stored first block again.
  cursor.FreeBlobs(false, record);
  EXPECT_EQ(cursor.OpenCount(), 1);
  cursor.FreeBlobs(true, record);
  EXPECT_EQ(cursor.OpenCount(), 0);
  EXPECT_EQ(FirstBlockOf(record), FirstBlockOf(table.stored[0]));
}

TEST_F(BlobBuffers, The257thOpenBlobOfACursorIsRefused) {
  TBlobTable table(path, {});
  TBlobBuffers cursor(table);
  std::vector<std::vector<std::uint8_t>> records;
  // Records in 257 distinct slots with nothing written; each open still takes one handle.
  for (int i = 1; i <= 257; ++i) records.push_back(table.NewRecord(i, i));
  for (int i = 0; i < 256; ++i) cursor.OpenBlob(1, records[std::size_t(i)], TBlobOpenMode::Read);
  try {
    cursor.OpenBlob(1, records[256], TBlobOpenMode::Read);
    FAIL() << "no error";
  } catch (const EGavrixEngineError&) {
    FAIL() << "an engine error instead of the container's own";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Handle objects container capacity (256) exceeded");
  }
  // records[7] was the eighth open and holds handle 8; closing it frees that handle for the next
  // open.
  cursor.CloseBlob(1, records[7]);
  EXPECT_NO_THROW(cursor.OpenBlob(1, records[256], TBlobOpenMode::Read));
  EXPECT_EQ(FirstBlockOf(records[256]), -8) << "the freed handle is reused";
}

TEST_F(BlobBuffers, HandlesAndModesAreChecked) {
  TBlobTable table(path, {});
  auto record = table.PutValue(1, 1, 1, Bytes(30));
  TBlobBuffers cursor(table);
  std::uint8_t out[10];
  // Field 1 has not been opened by this cursor, so there is no handle to read through.
  EXPECT_EQ(CodeOf([&] { cursor.ReadBlob(1, record, 0, out); }), GAVRIX_INVALIDBLOBHANDLE);
  // The table has only two fields, so field 3 is not a BLOB.
  EXPECT_EQ(CodeOf([&] { cursor.OpenBlob(3, record, TBlobOpenMode::Read); }), GAVRIX_NOTABLOB);
  auto bogus = record;
  std::int32_t handle = -17;
  // Offset 26 is field 1's first-block slot; -17 reads as a handle this cursor never gave out.
  std::memcpy(bogus.data() + 26, &handle, 4);
  EXPECT_EQ(CodeOf([&] { cursor.OpenBlob(1, bogus, TBlobOpenMode::Read); }), GAVRIX_INVALIDBLOBOFFSET);
  EXPECT_EQ(CodeOf([&] { cursor.WriteBlob(1, bogus, 0, Bytes(1)); }), GAVRIX_INVALIDBLOBHANDLE);

  cursor.OpenBlob(1, record, TBlobOpenMode::Read);
  cursor.WriteBlob(1, record, 0, Bytes(100));  // mode 1: nothing
  cursor.TruncateBlob(1, record, 0);
  // Of the 30 bytes, a 10-byte read at offset 25 yields only the last 5, and at offset 30 it is at
  // the end and yields 0.
  EXPECT_EQ(cursor.ReadBlob(1, record, 25, out), 5);
  EXPECT_EQ(cursor.ReadBlob(1, record, 30, out), 0);
  EXPECT_FALSE(cursor.Buffer(-FirstBlockOf(record))->Modified);
}

TEST_F(BlobBuffers, CompressedFieldsStoreTheirZlibFormAndReadBackWhole) {
  TBlobTable table(path, {.Compression = 6});
  // 64 KiB of a repeating 12-byte phrase compresses well, so the chain needs fewer than five
  // blocks where the plain value would need 133.
  std::vector<std::uint8_t> text(64 * 1024);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = std::uint8_t("gavrix blob "[i % 12]);
  table.PutValue(1, 1, 1, text);
  EXPECT_LT(table.BlobFile().BlockCount(), 5);
  table.Reopen();
  EXPECT_EQ(table.GetValue(1, 1), text);
  // Field 2 has the same compression setting but was never written, so it reads as empty.
  EXPECT_EQ(table.GetValue(1, 2), std::vector<std::uint8_t>{});
}

TEST_F(BlobBuffers, AnEncryptedFileHoldsNoPlainTextAndReadsBack) {
  const TDigest key = Md5(std::string_view("secret"));
  TCipherContextHolder cipher(Engine().CryptoInit(key));
  const std::vector<std::uint8_t> value(3000, 'Q');
  {
    TBlobTable table(path, {.Cipher = cipher.Data()});
    table.PutValue(1, 1, 1, value);
    table.Reopen();
    EXPECT_EQ(table.GetValue(1, 1), value);
    table.Flush();
  }
  std::ifstream in(path, std::ios::binary);
  std::string raw{std::istreambuf_iterator<char>(in), {}};
  // 3000 bytes take seven blocks (3000 / 494 rounds up to 7) after the 512-byte header.
  EXPECT_EQ(raw.size(), 512u + 7 * 512u);
  EXPECT_EQ(raw.find("QQQQQQQQ"), std::string::npos);
  EXPECT_EQ(raw.find(std::string(reinterpret_cast<const char*>(Engine().SignatureDigest().data()), 16)),
            std::string::npos)
      << "the header is enciphered too";
}

TEST_F(BlobBuffers, AChainReadAsksForItsBlocksInOneRead) {
  TBlobTable table(path, {});
  // 494 * 40 bytes fill exactly 40 blocks.
  table.PutValue(1, 1, 1, Bytes(494 * 40));
  table.Reopen();
  const std::int64_t before = table.BlobFile().Statistics().ReadCalls;
  EXPECT_EQ(table.GetValue(1, 1), Bytes(494 * 40));
  // The first block (the size is not known before it), then the rest; the
  // window is bounded by the cache's capacity (59 blocks by default).
  EXPECT_EQ(table.BlobFile().Statistics().ReadCalls - before, 2);
}

}  // namespace
}  // namespace gavrix
