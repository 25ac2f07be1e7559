// Links stored in a table's files that lead back (a cycle) or keys that go
// backwards: every walk that follows them ends with the corrupt error of the
// file concerned, naming the index for an index, and verify reports it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "engine/blob/blob_file.h"
#include "engine/index/btree.h"
#include "engine/table/data_table.h"
#include "engine/table/record.h"
#include "engine/table/table_verifier.h"
#include "tests/engine/table/table_fixture.h"
#include "tests/support/shared_data.h"

namespace gavrix::test {
namespace {

constexpr int kRecords = 3000;  // several leaves in each index

// Name (string 60, index "ByName" unique), Memo (three BLOB blocks for record 1).
TTableDefinition Named() {
  TTableDefinition def;
  def.Fields = {Field("Name", ftEngineString, 60), Field("Memo", ftEngineBlob, 0, fstMemo)};
  def.SecondaryCount = 1;
  def.Indexes[1] = IndexOn("ByName", {1}, true);
  return def;
}

std::string NameOf(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "name%05d", i);
  return name;
}

// Walks the whole index, forward or backward; the number of records met
// (a walk that meets more records than the table holds has gone round).
std::int64_t Walk(TDataCursor& c, const std::string& index, bool forward) {
  c.SetIndex(index);
  std::int64_t met = 0;
  for (forward ? c.First() : c.Last(); c.OnRecord(); forward ? c.Next() : c.Prior()) {
    if (++met > kRecords) {
      ADD_FAILURE() << "the walk over " << index << " went round";
      break;
    }
  }
  return met;
}

// The first or last leaf of the tree of `slot`, pinned.
TPageRef EdgeLeaf(TDataTable& t, std::size_t slot, bool last) {
  TBTree& tree = t.Tree(slot);
  TPageRef page = t.Index().PinPage((last ? tree.Last() : tree.First()).Page);
  EXPECT_TRUE(page->Expand(tree.Format()));
  page->Modified = true;
  return page;
}

// The leaf after the first one, pinned.
TPageRef SecondLeaf(TDataTable& t, std::size_t slot) {
  TPageRef first = EdgeLeaf(t, slot, false);
  TPageRef page = t.Index().PinPage(first->NextPage);
  EXPECT_TRUE(page->Expand(t.Tree(slot).Format()));
  page->Modified = true;
  return page;
}

void SwapKeys(TPage& page, std::size_t a, std::size_t b, std::size_t length) {
  std::vector<std::uint8_t> key(page.Key(a), page.Key(a) + length);
  page.SetKey(a, page.Key(b));
  page.SetKey(b, key.data());
}

class DamagedLinks : public TTableTest {
 protected:
  // The table with kRecords records (records 2 and 3 deleted), damaged by
  // `damage` and written out.
  void MakeDamaged(const std::function<void(TDataTable&)>& damage) {
    Create("t", Named());
    {
      auto c = Open("t", true);
      for (int i = 1; i <= kRecords; ++i) {
        auto r = c->NewRecordBuffer();
        c->InitializeRecord(r);
        c->SetField(r, "Name", NameOf(i));
        if (i <= 3) c->SetBlobValue(r, "Memo", std::vector<std::uint8_t>(i == 1 ? 1200 : 10, std::uint8_t(i)));
        c->AppendRecord(r);
      }
      // The deleted-record chain is 3 -> 2 -> end.
      c->SetIndex(TDataCursor::kNaturalOrder);
      for (std::int64_t n : {2, 3}) {
        ASSERT_TRUE(c->GotoPosition(std::uint64_t(n)));
        c->DeleteRecord(c->Current());
      }
    }
    ASSERT_EQ(VerifyTable(*directory_, "t"), std::vector<std::string>{});
    auto c = Open("t", true);
    damage(c->Table());
    c->Table().Flush({});
  }
};

TEST_F(DamagedLinks, EveryWalkEndsWithTheErrorOfItsFile) {
  struct TCase {
    const char* what;
    std::function<void(TDataTable&)> damage;
    std::function<void(TDataCursor&)> walk;
    std::uint16_t code;
    const char* index;    // the index the error names, "" for none
    const char* problem;  // part of what verify reports
  };
  auto cursor_walk = [](const char* index, bool forward) {
    return [=](TDataCursor& c) { Walk(c, index, forward); };
  };
  auto tree_walk = [](std::size_t slot, bool forward) {
    return [=](TDataCursor& c) {
      TBTree& tree = c.Table().Tree(slot);
      int met = 0;
      auto step = [&](TBTree::TPosition p) { return forward ? tree.Next(p) : tree.Prior(p); };
      for (auto p = forward ? tree.First() : tree.Last(); p && met <= kRecords; p = step(p)) ++met;
      EXPECT_LE(met, kRecords) << "the walk went round";
    };
  };
  const TCase cases[] = {
      {"leaf chain leads back to the first leaf",
       [](TDataTable& t) { EdgeLeaf(t, 1, true)->NextPage = EdgeLeaf(t, 1, false)->Number; },
       cursor_walk("ByName", true), GAVRIX_INDEXCORRUPT, "ByName", "NextPage of the last page of a level is not 0"},
      {"leaf chain leads back, walked backward",
       [](TDataTable& t) { EdgeLeaf(t, 0, false)->PrevPage = EdgeLeaf(t, 0, true)->Number; },
       cursor_walk("Primary", false), GAVRIX_INDEXCORRUPT, "Primary", "PrevPage does not name the left neighbour"},
      {"a leaf starts below the end of the one before",
       [](TDataTable& t) { SecondLeaf(t, 1)->SetKey(0, EdgeLeaf(t, 1, false)->Key(0)); },
       cursor_walk("ByName", true), GAVRIX_INDEXCORRUPT, "ByName", "Index page buffers corrupt in the table 't'"},
      // The cursor searches from its key at every step, and a search may
      // pass over a key out of place; the leaf's own walk meets it.
      {"keys go backwards inside a leaf, walked forward",
       [](TDataTable& t) { SwapKeys(*EdgeLeaf(t, 1, false), 3, 4, t.Key(1).KeyLength()); }, tree_walk(1, true),
       GAVRIX_INDEXCORRUPT, "ByName", "keys out of order at entry 5"},
      {"keys go backwards inside a leaf, walked backward",
       [](TDataTable& t) { SwapKeys(*EdgeLeaf(t, 0, false), 3, 4, t.Key(0).KeyLength()); }, tree_walk(0, false),
       GAVRIX_INDEXCORRUPT, "Primary", "keys out of order at entry 5"},
      {"BLOB chain leads back to its first block",
       [](TDataTable& t) {
         TBlockHandle third = t.Blobs()->GetBlock(3);
         third->NextBlock = 1;
         third->MarkModified();
         TBlockHandle first = t.Blobs()->GetBlock(1);
         first->BlobSize = 1700;  // longer than the chain: the reader follows the link back
         first->MarkModified();
       },
       [](TDataCursor& c) {
         c.SetIndex(TDataCursor::kNaturalOrder);
         c.First();
         c.ReadBlobValue("Memo");
       },
       GAVRIX_MEMOCORRUPT, "", "Record 1, BLOB field"},
      {"deleted-record chain leads back",
       [](TDataTable& t) {
         TBufferHandle second = t.Data().GetRecord(2);
         static_cast<TRecord&>(*second).SetChainLink(3);
         second->MarkModified();
       },
       [](TDataCursor& c) {
         for (int i = 0; i < 3; ++i) {
           auto r = c.NewRecordBuffer();
           c.InitializeRecord(r);
           c.SetField(r, "Name", "new" + std::to_string(i));
           c.AppendRecord(r);
         }
       },
       GAVRIX_FILECORRUPT, "", "Deleted-record chain: cycle at record 3"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.what);
    MakeDamaged(k.damage);
    const std::vector<std::string> problems = VerifyTable(*directory_, "t");
    bool reported = false;
    for (const std::string& p : problems) reported = reported || p.find(k.problem) != std::string::npos;
    EXPECT_TRUE(reported) << ::testing::PrintToString(problems);
    {
      auto c = Open("t", true);
      const EGavrixEngineError e = Raised([&] { k.walk(*c); });
      EXPECT_EQ(e.ErrorCode(), k.code);
      EXPECT_EQ(e.Info().ErrorIndexName, k.index);
      EXPECT_EQ(e.Info().ErrorTableName, "t");
    }
    std::filesystem::remove_all(dir_.Path());
    std::filesystem::create_directories(dir_.Path());
  }
}

// A table fuzzing found, whose primary index has keys out of order in a
// leaf; a walk over it in index order once never ended. Every walk over it,
// in every order and both ways, ends: with its records or a database error.
TEST_F(DamagedLinks, TheIndexCycleCrasherEndsInEveryOrderAndVerifies) {
  const std::filesystem::path crasher = SharedDataDir("crashers/index-cycle");
  if (crasher.empty()) GTEST_SKIP() << "crashers/index-cycle not found in the shared data (GAVRIX_SHARED_DATA)";
  for (const char* file : {"t.dat", "t.idx", "t.blb"})
    std::filesystem::copy_file(crasher / file, dir_.Path() / file);
  const std::vector<std::string> problems = VerifyTable(*directory_, "t");
  EXPECT_NE(std::find(problems.begin(), problems.end(), "Index 'Primary', page 2: keys out of order at entry 3"),
            problems.end())
      << ::testing::PrintToString(problems);
  auto c = Open("t");
  const std::int64_t slots = c->Table().Data().BlockCount();
  const int indexes = int(c->Table().Index().SecondaryCount());
  for (int index = TDataCursor::kNaturalOrder; index <= indexes; ++index) {
    for (bool forward : {true, false}) {
      SCOPED_TRACE("index " + std::to_string(index) + (forward ? " forward" : " backward"));
      std::int64_t met = 0;
      const std::string error = ErrorOf([&] {
        c->SetIndex(index);
        for (forward ? c->First() : c->Last(); c->OnRecord() && met <= slots; forward ? c->Next() : c->Prior())
          ++met;
      });
      EXPECT_LE(met, slots) << "the walk went round";
      if (index == 0 && forward) {
        EXPECT_NE(error, "") << "the damage of the primary index is met";
      }
    }
  }
}

}  // namespace
}  // namespace gavrix::test
