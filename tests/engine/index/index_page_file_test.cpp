/*
 * Runs index pages through TIndexPageFile onto a real file, plain and encrypted. 20000 random keys
 * go in through a TBTree, and the store is flushed. A second TIndexFile then reopens the file,
 * validates its header, and checks the tree and free list. Finally it walks the keys in order
 * against a multiset of the inserted values.
 */
#include "engine/index/index_page_file.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "engine/core/data_engine.h"
#include "engine/core/data_password.h"
#include "engine/index/btree.h"
#include "engine/index/index_checker.h"
#include "index_test_support.h"
#include "tests/support/temp_dir.h"

namespace gavrix {
namespace {

using testing::MakeIndex;
using testing::TTestTable;

// Keys through the block cache with a small cache, written to a real file,
// reopened (plain and encrypted) and checked.
TEST(IndexPageFile, TreesSurviveTheCacheAndTheFile) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    test::TTempDir dir;
    TDataPassword password;
    password.SetPassword("pw");
    TSimpleTableContext table;
    if (encrypted) table.cipher_context = password.Context().Data;
    TTestTable fields;
    fields.AddField("N", kTypeInteger, 4);
    TIndexDescriptor d = MakeIndex("ByN", {1}, false);
    d.Compression = TKeyCompression::kcFull;
    TIndexKey key = TIndexKey::Create(d, 1, fields.Resolver(), fields.RecordSize(), 0, 1024, "t");
    d.KeyLength = static_cast<std::uint16_t>(key.KeyLength());
    const std::string path = dir.File("t.idx");
    std::multiset<std::int32_t> values;
    {
      TIndexFile index("t", 1024);
      auto file = std::make_unique<TIndexPageFile>(index, path, false, table);
      // pages keeps access to the store after ownership moves into index, for Statistics and
      // Flush.
      TIndexPageFile* pages = file.get();
      pages->SetExclusive(true);
      pages->CreateIndexFile();
      index.SetPageStore(std::move(file));
      index.AddSecondaryIndex(d, fields.Resolver());
      TBTree tree(index, 1, key);
      std::mt19937 rng(5);
      std::vector<std::uint8_t> k(key.KeyLength());
      // A fixed seed with values below 100000 yields repeats, so the non-unique index holds
      // duplicates that differ only in record id.
      for (std::int32_t id = 1; id <= 20000; ++id) {
        auto rec = fields.NewRecord(id);
        const std::int32_t v = static_cast<std::int32_t>(rng() % 100000);
        fields.SetValue(rec, 1, v);
        key.BuildKey(rec, k.data());
        tree.InsertKey(k.data(), static_cast<std::uint32_t>(id));
        values.insert(v);
      }
      EXPECT_GT(pages->Statistics().WriteRuns, 0) << "the small cache had to write pages back";
      // Writes any pages still cached before the index goes out of scope.
      pages->Flush();
    }
    TIndexFile index("t", 1024);
    auto file = std::make_unique<TIndexPageFile>(index, path, false, table);
    // The store is opened before being handed to the index and before ValidateHeader reads the
    // header.
    file->OpenIndexFile();
    index.SetPageStore(std::move(file));
    index.ValidateHeader(fields.Resolver());
    TBTree tree(index, 1, key);
    TIndexChecker checker(index);
    checker.CheckTree(tree);
    checker.CheckFreeList();
    ASSERT_TRUE(checker.Ok()) << checker.Problems().front();
    ASSERT_EQ(tree.KeyCount(), values.size());
    std::vector<std::uint8_t> k(key.KeyLength());
    auto it = values.begin();
    // The walk must yield values in the multiset's order. Only the first 5 bytes, presence 1 plus
    // EncodeInt32Key, are compared, because equal values differ only in the record id.
    for (auto p = tree.First(); p; p = tree.Next(p), ++it) {
      tree.ReadEntry(p, k.data());
      std::vector<std::uint8_t> expected(5);
      EncodeInt32Key(*it, expected.data() + 1);
      expected[0] = 1;
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), k.begin()));
    }
  }
}

}  // namespace
}  // namespace gavrix
