/*
 * Tests for the index file. TFilledIndex builds a one-field string index and fills it through a
 * TBTree. The tests save it to an image, reopen it plain or with a cipher, and check it with
 * TIndexChecker. Other cases load hand-written leaf images to see their compression counts
 * recounted. Some damage single page or header bytes and expect each fault to surface as a
 * specific engine error code. The rest cover index definitions and the chain of text-index
 * parameter pages.
 */
#include "engine/index/index_file.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/data_engine.h"
#include "engine/core/data_password.h"
#include "engine/index/btree.h"
#include "engine/index/index_checker.h"
#include "index_test_support.h"

namespace gavrix {
namespace {

using testing::MakeIndex;
using testing::TTestTable;

// Builds secondary index 1, ByName, on a 21-byte string field and inserts count keys with record
// ids 1..count. Names cycle through n0..n96, so the default 400 keys hold about four copies of
// each name.
struct TFilledIndex {
  TTestTable table;
  TIndexFile file{"people", 1024};
  TIndexKey key;

  explicit TFilledIndex(TKeyCompression compression, bool unique = false, int count = 400) {
    table.AddField("Name", kTypeString, 21);
    file.CreateHeader();
    TIndexDescriptor d = MakeIndex("ByName", {1}, unique);
    d.Compression = compression;
    key = TIndexKey::Create(d, 1, table.Resolver(), table.RecordSize(), 0, 1024, "people");
    // The length comes from the built key and is written back before AddSecondaryIndex, so the
    // stored descriptor agrees with the key the tree uses.
    d.KeyLength = static_cast<std::uint16_t>(key.KeyLength());
    file.AddSecondaryIndex(d, table.Resolver());
    TBTree tree(file, 1, key);
    std::vector<std::uint8_t> k(key.KeyLength());
    for (int i = 0; i < count; ++i) {
      auto rec = table.NewRecord(i + 1);
      table.SetString(rec, 1, "n" + std::to_string(i % 97));
      key.BuildKey(rec, k.data());
      tree.InsertKey(k.data(), static_cast<std::uint32_t>(i + 1));
    }
  }
  // Runs the tree and free-list checks on a fresh TBTree over slot 1 and returns every reported
  // problem; an empty list means none were found.
  std::vector<std::string> Check() {
    TBTree tree(file, 1, key);
    TIndexChecker checker(file);
    checker.CheckTree(tree);
    checker.CheckFreeList();
    return checker.Problems();
  }
};

TEST(IndexFile, ImageRoundTripPlainAndEncrypted) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    TDataPassword password;
    password.SetPassword("secret");
    TFilledIndex index(TKeyCompression::kcFull);
    // The cipher is set only after filling. The reader sets the same password context before
    // OpenImage, just as the writer did before SaveImage.
    if (encrypted) index.file.SetCipher(password.Context());
    std::vector<std::uint8_t> image = index.file.SaveImage();
    // The image is the header area up to kIndexDataStart followed by every page at 1024 bytes
    // each.
    ASSERT_EQ(image.size(), kIndexDataStart + std::size_t{index.file.PageCount()} * 1024);
    EXPECT_EQ(image[8] == 6, !encrypted);  // the version byte is only readable in plain files

    TIndexFile reopened("people", 1024);
    if (encrypted) reopened.SetCipher(password.Context());
    reopened.OpenImage(image);
    reopened.ValidateHeader(index.table.Resolver());
    EXPECT_EQ(reopened.Header().UpdateCount, 1u);
    EXPECT_EQ(reopened.GetDescriptor(1).IndexName, "ByName");
    // Besides the added slot 1, a fresh header already carries the text index in slot 31 and the
    // default primary in slot 0.
    EXPECT_EQ(reopened.GetDescriptor(31).IndexName, "Sys Text");
    EXPECT_TRUE(reopened.GetDescriptor(0).IsDefaultPrimary());
    TBTree tree(reopened, 1, index.key);
    EXPECT_EQ(tree.KeyCount(), 400u);
    TIndexChecker checker(reopened);
    checker.CheckTree(tree);
    EXPECT_TRUE(checker.Ok());
  }
}

TEST(IndexFile, TrailingBytesComeBackOnLoad) {
  // A single key leaves one entry on the root leaf, so its bytes sit at fixed offsets in the page
  // image.
  TFilledIndex index(TKeyCompression::kcTrailingByte, false, 1);
  TPageRef page = index.file.PinPage(index.file.GetRootPage(1));
  std::vector<std::uint8_t> image(1024);
  page->StoreImage(image);
  // key "n0": presence 1, 'n', '0', 19 zero bytes dropped, record id 4 bytes.
  EXPECT_EQ(image[13], 19);
  EXPECT_EQ(image[11], 1 + 3 + 4 + 4);  // UsedBytes = k - t + 5
  // Worked example: k is 26 (presence byte, 21 string bytes, 4-byte record id) and t is 19, so 26
  // - 19 + 5 = 12. Loading and expanding with the page format puts the dropped zero bytes back, so
  // the full key compares equal.
  TPage copy(1024);
  copy.LoadImage(image);
  ASSERT_TRUE(copy.Expand(page->Format()));
  EXPECT_EQ(std::memcmp(copy.Key(0), page->Key(0), index.key.KeyLength()), 0);
}

TEST(IndexFile, LeafWithSmallerCountsIsStoredWithOurs) {
  // Another writer may store smaller d/t counts than the largest possible
  // ones; the loaded leaf recounts them, and stores the image our rule gives.
  const TPageFormat format{1024, 8, TKeyCompression::kcFull, true, false};
  // Three zero-padded 8-byte keys. The largest shared prefixes with the previous key are 3 and 2,
  // and the trailing zero runs are 4, 3 and 5.
  const std::uint8_t keys[3][8] = {{'A', 'A', 'A', 'B'}, {'A', 'A', 'A', 'C', 'x'}, {'A', 'A', 'B'}};
  TPage ours(1024);
  ours.Reset(format);
  ours.PageType = ptRootLeaf;
  for (std::uint32_t i = 0; i < 3; ++i) ours.InsertEntry(i, keys[i], i + 1);
  std::vector<std::uint8_t> canonical(1024);
  ours.StoreImage(canonical);
  struct TCase {
    std::uint8_t d[3], t[3];
  };
  // Each case stores counts no larger than those: all zero, mixed smaller ones, and one with the
  // first entry's d set to 7 and the other counts partly at their largest.
  for (const TCase& c : {TCase{{0, 0, 0}, {0, 0, 0}}, TCase{{0, 1, 1}, {2, 1, 3}}, TCase{{7, 3, 0}, {4, 0, 5}}}) {
    std::vector<std::uint8_t> image(1024);
    image[0] = ptRootLeaf;
    image[1] = 3;
    std::size_t at = 13;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::size_t d = i == 0 ? 0 : c.d[i];  // the first entry's d is ignored
      image[at++] = c.d[i];
      image[at++] = c.t[i];
      // Entry layout is d, t, key bytes from d up to 8 - t, then the record id. For example, case
      // two's second entry with d=1, t=1 stores A A C x 0 0, where ours stores only C x with d=3,
      // t=3.
      for (std::size_t b = d; b < 8u - c.t[i]; ++b) image[at++] = keys[i][b];
      TPage::Put32(&image[at], static_cast<std::uint32_t>(i + 1));
      at += 4;
    }
    // Byte 11 takes the length of the entry area, counted from offset 13 where the first entry
    // starts.
    image[11] = static_cast<std::uint8_t>(at - 13);
    TPage theirs(1024);
    theirs.LoadImage(image);
    ASSERT_TRUE(theirs.Expand(format));
    // A used size equal to ours shows the loaded counts were recounted, not kept.
    EXPECT_EQ(theirs.UsedBytes, ours.UsedBytes);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(std::memcmp(theirs.Key(i), keys[i], 8), 0) << i;
      EXPECT_EQ(theirs.DupCount(i), ours.DupCount(i)) << i;
      EXPECT_EQ(theirs.TrailCount(i), ours.TrailCount(i)) << i;
    }
    std::vector<std::uint8_t> stored(1024);
    theirs.StoreImage(stored);
    const std::size_t used = 13u + ours.UsedBytes;  // past it the area keeps the loaded bytes
    EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + used, canonical.begin()));
  }
}

TEST(IndexFile, DamagedPagesAreCorruptionNeverACrash) {
  TFilledIndex index(TKeyCompression::kcFull);
  std::vector<std::uint8_t> clean = index.file.SaveImage();
  const std::size_t page_count = index.file.PageCount();
  struct TDamage {
    const char* what;
    std::size_t offset;  // within a page
    std::uint8_t value;
  };
  const TDamage damages[] = {{"page type", 0, 4},     {"key count", 1, 0xFF},    {"key count zero", 1, 0},
                             {"used bytes", 11, 0x7F}, {"next page", 9, 0x40},   {"prev page", 5, 0x10},
                             {"d count", 13, 0xFF},   {"t count", 14, 200},      {"first entry", 20, 0x7E}};
  // Every listed damage is tried on every page of the clean image, one byte at a time, each on a
  // fresh copy.
  for (std::size_t page = 1; page <= page_count; ++page) {
    for (const TDamage& d : damages) {
      SCOPED_TRACE(std::string(d.what) + " page " + std::to_string(page));
      std::vector<std::uint8_t> image = clean;
      // Pages number from 1, so page n starts at kIndexDataStart + (n - 1) * 1024.
      image[kIndexDataStart + (page - 1) * 1024 + d.offset] = d.value;
      TIndexFile file("people", 1024);
      file.OpenImage(image);
      TBTree tree(file, 1, index.key);
      TIndexChecker checker(file);
      checker.CheckTree(tree);
      checker.CheckFreeList();
      std::vector<std::uint8_t> k(index.key.KeyLength());
      // Walking, positioning, inserting and deleting may stop early with an error, but
      // GAVRIX_INDEXCORRUPT is the only code accepted. Running through without any error also
      // passes.
      try {
        for (auto p = tree.First(); p; p = tree.Next(p)) tree.ReadEntry(p, k.data());
        tree.GotoPosition(200);
        // A key of all 0x01 bytes with record id 1 is inserted and then deleted to drive the write
        // path over the damaged tree.
        std::fill(k.begin(), k.end(), 0x01);
        tree.InsertKey(k.data(), 1);
        tree.DeleteKey(k.data());
      } catch (const EGavrixEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), GAVRIX_INDEXCORRUPT) << e.what();
      }
    }
  }
}

TEST(IndexFile, HeaderChecks) {
  TFilledIndex index(TKeyCompression::kcNone);
  std::vector<std::uint8_t> clean = index.file.SaveImage();
  // Changes one byte of the clean image and returns the error code from opening and validating it,
  // or 0 when both succeed.
  auto open_code = [&](std::size_t offset, std::uint8_t value) -> std::uint16_t {
    std::vector<std::uint8_t> image = clean;
    image[offset] = value;
    TIndexFile file("people", 1024);
    try {
      file.OpenImage(image);
      file.ValidateHeader(index.table.Resolver());
    } catch (const EGavrixEngineError& e) {
      return e.ErrorCode();
    }
    return 0;
  };
  // At the version byte, 5 reports an older version while 7 reports a bad signature.
  EXPECT_EQ(open_code(8, 5), GAVRIX_OLDVERSION);
  EXPECT_EQ(open_code(8, 7), GAVRIX_BADSIGNATURE);
  EXPECT_EQ(open_code(9, 0), GAVRIX_BADSIGNATURE);
  EXPECT_EQ(open_code(33, 31), GAVRIX_HEADERCORRUPT);
  EXPECT_EQ(open_code(34 + 4 + 1, 0x10), GAVRIX_HEADERCORRUPT);               // root page past the end
  EXPECT_EQ(open_code(512 + 768 + 61, 9), GAVRIX_HEADERCORRUPT);              // key length of slot 1
  EXPECT_EQ(open_code(512 + 768 + 1, '9'), GAVRIX_HEADERCORRUPT);             // name starts with a digit
  EXPECT_EQ(open_code(512 + 768 * 31 + 129, 1), GAVRIX_HEADERCORRUPT);        // text index compression
  // A change at byte 290 passes both steps.
  EXPECT_EQ(open_code(290, 1), 0);
}

TEST(IndexFile, IndexDefinitions) {
  TTestTable table;
  table.AddField("A", kTypeInteger, 4);
  table.AddField("M", kTypeBlob, 8, 22);
  TIndexFile file("t", 4096);
  file.CreateHeader();
  for (int i = 1; i <= 5; ++i) {
    TIndexDescriptor d = MakeIndex("I" + std::to_string(i), {1}, true);
    d.KeyLength = 5;
    file.AddSecondaryIndex(d, table.Resolver());
    file.SetRootPage(static_cast<std::size_t>(i), 0);
  }
  file.SetDataRootPage(3, 0);
  // Deleting slot 2 shifts later slots down, so I3 moves to slot 2 and I5 to slot 4.
  file.DeleteIndex(2);
  EXPECT_EQ(file.SecondaryCount(), 4u);
  EXPECT_EQ(file.GetDescriptor(2).IndexName, "I3");
  EXPECT_EQ(file.GetDescriptor(4).IndexName, "I5");
  // Name lookup ignores case.
  EXPECT_TRUE(file.IndexExists("i5"));
  EXPECT_FALSE(file.IndexExists("I2"));
  auto code = [&](const TIndexDescriptor& d) -> std::uint16_t {
    try {
      file.AddSecondaryIndex(d, table.Resolver());
    } catch (const EGavrixEngineError& e) {
      return e.ErrorCode();
    }
    return 0;
  };
  // Lowercase plus a trailing space still matches I3, so the name counts as taken.
  EXPECT_EQ(code(MakeIndex("i3 ", {1}, true)), GAVRIX_INDEXEXISTS);
  EXPECT_EQ(code(MakeIndex("", {1}, true)), GAVRIX_INDEXNAMEREQUIRED);
  EXPECT_EQ(code(MakeIndex("1st", {1}, true)), GAVRIX_INVALIDINDEXNAME);
  // Field 2 is a blob, which cannot serve as a search column.
  EXPECT_EQ(code(MakeIndex("Memo", {2}, true)), GAVRIX_SEARCHCOLREQD);
  TIndexDescriptor primary = MakeIndex("", {1}, false);
  primary.KeyLength = 5;
  // The primary is stored unique although the descriptor asked for non-unique. A second
  // SetPrimaryIndex throws, and deleting slot 0 brings back the default primary.
  file.SetPrimaryIndex(primary, table.Resolver());
  EXPECT_TRUE(file.GetDescriptor(0).Unique);
  EXPECT_THROW(file.SetPrimaryIndex(primary, table.Resolver()), EGavrixEngineError);
  file.DeleteIndex(0);
  EXPECT_TRUE(file.GetDescriptor(0).IsDefaultPrimary());
}

TEST(IndexFile, TextIndexParameterChain) {
  TIndexFile file("t", 1024);
  file.CreateHeader();
  EXPECT_EQ(file.LoadTextIndexParams(), TTextIndexParams::Defaults());
  TTextIndexParams params = TTextIndexParams::Defaults();
  // Sixty stop words of growing length plus one 3000-byte word push the parameters onto a chain,
  // and the file grows past three pages.
  for (int i = 0; i < 60; ++i) params.StopWords.push_back(std::string(static_cast<std::size_t>(5 + i), 'W'));
  params.StopWords.push_back(std::string(3000, 'L'));  // longer than a page data area
  file.SaveTextIndexParams(params);
  const std::uint32_t pages = file.PageCount();
  EXPECT_GT(pages, 3u);
  TTextIndexParams loaded = file.LoadTextIndexParams();
  // The over-long word comes back cut to 1011 bytes; padding it back lets the rest compare equal.
  EXPECT_EQ(loaded.StopWords.back().size(), 1011u);
  loaded.StopWords.back().resize(3000, 'L');
  EXPECT_EQ(loaded, params);
  // A shorter list reuses the chain and frees the rest.
  file.SaveTextIndexParams(TTextIndexParams::Defaults());
  EXPECT_EQ(file.LoadTextIndexParams(), TTextIndexParams::Defaults());
  // The page count is unchanged and the free list is non-empty, so the surplus chain pages went to
  // the free list.
  EXPECT_EQ(file.PageCount(), pages);
  EXPECT_NE(file.Header().FreePageHead, 0u);
  // A cycle in the chain is corruption.
  {
    // The first chain page now links to itself. The block ends the page reference before
    // SaveImage.
    TPageRef first = file.PinPage(file.GetDataRootPage(31));
    first->NextPage = first->Number;
  }
  std::vector<std::uint8_t> image = file.SaveImage();
  TIndexFile copy("t", 1024);
  copy.OpenImage(image);
  TTextIndexParams many = TTextIndexParams::Defaults();
  many.StopWords.assign(400, "WORD");
  {
    // In the reopened copy the leading four data bytes of that page are overwritten as well.
    // Loading must then throw GAVRIX_INDEXCORRUPT; a normal return reaches FAIL.
    TPageRef first = copy.PinPage(copy.GetDataRootPage(31));
    std::uint8_t count[4] = {0x90, 1, 0, 0};
    std::copy(count, count + 4, first->Data().begin());
  }
  try {
    copy.LoadTextIndexParams();
    FAIL();
  } catch (const EGavrixEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), GAVRIX_INDEXCORRUPT);
  }
}

}  // namespace
}  // namespace gavrix
