#include "engine/index/btree.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "engine/core/data_engine.h"
#include "engine/index/index_checker.h"
#include "index_test_support.h"
#include "tests/support/temp_dir.h"

namespace gavrix {
namespace {

using testing::MakeIndex;
using testing::TTestTable;

struct TConfig {
  std::uint32_t page_size;
  TKeyCompression compression;
  bool unique;
  bool descending;
  bool nocase;
  bool statistics;
  std::uint32_t locale;
  std::uint16_t string_size;  // physical size of the string key field
};

// While it lives, no file of the process may grow beyond `bytes`: a write
// past it fails (EFBIG) rather than raising SIGXFSZ.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

std::string Name(const TConfig& c) {
  return "page " + std::to_string(c.page_size) + " compression " + std::to_string(int(c.compression)) +
         (c.unique ? " unique" : " non-unique") + (c.descending ? " desc" : "") + (c.nocase ? " nocase" : "") +
         (c.statistics ? "" : " nostats") + " locale " + std::to_string(c.locale);
}

// One index over (string, integer) driven by random operations and compared
// with a reference set ordered by the index's own comparison.
class TTreeHarness {
 public:
  explicit TTreeHarness(const TConfig& c) : config_(c), file_("random", c.page_size) {
    file_.CreateHeader();
    table_.AddField("Name", kTypeString, c.string_size);
    table_.AddField("Number", kTypeInteger, 4);
    TIndexDescriptor d = MakeIndex("ByName", {1, 2}, c.unique, {c.descending, false});
    d.CaseInsensitive = c.nocase;
    d.Compression = c.compression;
    d.NoKeyStatistics = !c.statistics;
    key_ = TIndexKey::Create(d, 1, table_.Resolver(), table_.RecordSize(), c.locale, c.page_size, "random");
    d.KeyLength = static_cast<std::uint16_t>(key_.KeyLength());
    file_.AddSecondaryIndex(d, table_.Resolver());
    tree_ = std::make_unique<TBTree>(file_, 1, key_);
    reference_ = std::make_unique<TReference>(TLess{&key_});
  }

  std::vector<std::uint8_t> RandomKey(std::mt19937& rng, std::int32_t record_id) {
    static const char letters[] = "aAbBcC\xE4\xC4xyz";
    std::string s;
    const std::size_t length = rng() % 6;
    for (std::size_t i = 0; i < length; ++i) s += letters[rng() % (sizeof letters - 1)];
    std::optional<std::int32_t> number;
    if (rng() % 8 != 0) number = static_cast<std::int32_t>(rng() % 50) - 25;
    return MakeKey(s, number, record_id);
  }

  // The key of a record with this name (empty: NULL) and number.
  std::vector<std::uint8_t> MakeKey(const std::string& name, std::optional<std::int32_t> number,
                                    std::int32_t record_id) {
    auto rec = table_.NewRecord(record_id);
    table_.SetString(rec, 1, name);
    if (number) table_.SetValue(rec, 2, *number);
    std::vector<std::uint8_t> k(key_.KeyLength());
    key_.BuildKey(rec, k.data());
    return k;
  }

  void Insert(const std::vector<std::uint8_t>& k, std::uint32_t record) {
    // A non-unique key ends with its record: never a duplicate. Most such
    // keys wait and go in sorted batches, when 16 wait or when any other
    // operation (the check below every 50th key, a delete, a search, the
    // checker) needs the tree.
    if (!config_.unique && record % 50 != 0) {
      tree_->InsertKeyLater(k.data(), record, 16 * (key_.KeyLength() + 4));
      reference_->emplace(k, record);
      return;
    }
    const bool exists = reference_->count(k) > 0;
    ASSERT_EQ(tree_->KeyExists(k.data()), exists);
    if (exists) return;  // the write path refuses a duplicate before inserting
    tree_->InsertKey(k.data(), record);
    reference_->emplace(k, record);
  }

  // A key that waits with no other operation in between, whatever the
  // tree holds: full batches of `budget` bytes spill or go in.
  void InsertLater(const std::vector<std::uint8_t>& k, std::uint32_t record, std::size_t budget) {
    tree_->InsertKeyLater(k.data(), record, budget);
    reference_->emplace(k, record);
  }

  void DeleteRandom(std::mt19937& rng) {
    if (reference_->empty()) return;
    auto it = reference_->begin();
    std::advance(it, rng() % reference_->size());
    tree_->DeleteKey(it->first.data());
    reference_->erase(it);
  }

  void Verify(std::mt19937& rng) {
    TIndexChecker checker(file_);
    checker.CheckTree(*tree_);
    checker.CheckFreeList();
    ASSERT_TRUE(checker.Ok()) << checker.Problems().front();
    ASSERT_EQ(tree_->KeyCount(), reference_->size());
    // Full scan in both directions.
    std::vector<std::uint8_t> k(key_.KeyLength());
    auto it = reference_->begin();
    for (auto p = tree_->First(); p; p = tree_->Next(p), ++it) {
      ASSERT_NE(it, reference_->end());
      ASSERT_EQ(tree_->ReadEntry(p, k.data()), it->second);
      ASSERT_EQ(k, it->first);
    }
    ASSERT_EQ(it, reference_->end());
    std::size_t back = 0;
    for (auto p = tree_->Last(); p; p = tree_->Prior(p)) ++back;
    ASSERT_EQ(back, reference_->size());
    if (reference_->empty()) {
      EXPECT_TRUE(tree_->Empty());
      return;
    }
    // Positions.
    for (int i = 0; i < 20; ++i) {
      std::size_t n = rng() % reference_->size();
      auto p = tree_->GotoPosition(n + 1);
      ASSERT_TRUE(p);
      tree_->ReadEntry(p, k.data());
      ASSERT_EQ(k, std::next(reference_->begin(), static_cast<std::ptrdiff_t>(n))->first);
      ASSERT_EQ(tree_->KeyPosition(p), n + 1);
    }
    EXPECT_FALSE(tree_->GotoPosition(reference_->size() + 1));
    // Partial-key searches on the string field, filled low.
    for (int i = 0; i < 20; ++i) {
      auto probe = RandomKey(rng, 0);
      const std::size_t n = key_.PartialLength(1);
      key_.FillKeyLow(probe.data(), n);
      auto expected = std::find_if(reference_->begin(), reference_->end(),
                                   [&](const auto& e) { return key_.CompareKeys(e.first.data(), probe.data(), n) >= 0; });
      auto p = tree_->SearchNearest(probe.data(), n);
      if (expected == reference_->end()) {
        ASSERT_FALSE(p);
      } else {
        ASSERT_TRUE(p);
        tree_->ReadEntry(p, k.data());
        ASSERT_EQ(k, expected->first);
      }
    }
  }

  std::size_t Depth() {
    std::size_t depth = 0;
    for (std::uint32_t n = file_.GetRootPage(1); n != 0; ++depth) {
      TPageRef page = file_.PinPage(n);
      if (!page->Expand(tree_->Format()) || page->IsLeaf()) return depth + 1;
      n = page->Pointer(0);
    }
    return depth;
  }
  std::size_t Size() const { return reference_->size(); }
  TIndexFile& File() { return file_; }
  TBTree& Tree() { return *tree_; }
  std::size_t KeyLength() const { return key_.KeyLength(); }

 private:
  struct TLess {
    const TIndexKey* key;
    bool operator()(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) const {
      return key->CompareKeys(a.data(), b.data()) < 0;
    }
  };
  using TReference = std::map<std::vector<std::uint8_t>, std::uint32_t, TLess>;

  TConfig config_;
  TTestTable table_;
  TIndexFile file_;
  TIndexKey key_;
  std::unique_ptr<TBTree> tree_;
  std::unique_ptr<TReference> reference_;
};

class RandomOperations : public ::testing::TestWithParam<TConfig> {};

TEST_P(RandomOperations, MatchReferenceAndInvariants) {
  const TConfig& c = GetParam();
  SCOPED_TRACE(Name(c));
  TTreeHarness h(c);
  std::mt19937 rng(c.page_size + static_cast<unsigned>(c.compression) * 7 + c.unique);
  std::int32_t next_id = 1;
  std::size_t max_depth = 0;
  // Grow, churn, shrink to empty, grow again.
  for (int phase = 0; phase < 3; ++phase) {
    const int ops = phase == 1 ? 1500 : 2500;
    for (int i = 0; i < ops; ++i) {
      const unsigned dice = rng() % 10;
      const bool grow = phase == 0 || (phase == 1 && dice < 5) || (phase == 2 && dice < 2);
      if (grow) {
        auto k = h.RandomKey(rng, next_id);
        h.Insert(k, static_cast<std::uint32_t>(next_id++));
      } else {
        h.DeleteRandom(rng);
      }
      if (::testing::Test::HasFatalFailure()) return;
      if (i % 500 == 0) {
        max_depth = std::max(max_depth, h.Depth());
        h.Verify(rng);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    max_depth = std::max(max_depth, h.Depth());
    h.Verify(rng);
    if (::testing::Test::HasFatalFailure()) return;
  }
  while (h.Size() > 0) h.DeleteRandom(rng);
  h.Verify(rng);
  EXPECT_EQ(h.File().GetRootPage(1), 0u);
  EXPECT_GE(max_depth, c.compression == TKeyCompression::kcNone ? 3u : 2u) << "the run should reach several levels";
}

std::vector<TConfig> Configs() {
  using C = TKeyCompression;
  return {
      {1024, C::kcNone, true, false, false, true, 0, 21},
      {1024, C::kcDuplicateByte, false, false, false, true, 0, 21},
      {1024, C::kcTrailingByte, false, true, false, false, 0, 41},
      {1024, C::kcFull, true, false, true, true, 0, 21},
      {2048, C::kcFull, false, true, true, true, 0x0407, 31},
      {4096, C::kcNone, false, false, false, false, 0, 200},
      {4096, C::kcFull, true, true, false, true, 0, 300},
      {8192, C::kcTrailingByte, true, false, true, true, 0x0407, 400},
      {16384, C::kcDuplicateByte, false, false, false, true, 0, 1200},
      {16384, C::kcFull, false, true, false, true, 0, 1500},
  };
}

INSTANTIATE_TEST_SUITE_P(Configs, RandomOperations, ::testing::ValuesIn(Configs()));

// The default primary index (the record identifier) of a one-field table,
// on 1 KB pages.
struct TIdTree {
  TTestTable table;
  TIndexFile file{"t", 1024};
  TIndexKey key;
  std::unique_ptr<TBTree> tree;
  TIdTree() {
    table.AddField("N", kTypeInteger, 4);
    file.CreateHeader();
    key = TIndexKey::Create(file.GetDescriptor(0), 0, table.Resolver(), table.RecordSize(), 0, 1024, "t");
    tree = std::make_unique<TBTree>(file, 0, key);
  }
  std::vector<std::uint8_t> KeyOf(std::int32_t id) {
    std::vector<std::uint8_t> k(5);
    key.BuildKey(table.NewRecord(id), k.data());
    return k;
  }
};

// Ascending keys take the right edge without comparing on the way down; a
// key below the greatest one, or a tree changed by deletes, must still
// find its place, and the tree stays sound through the switches.
TEST(BTree, AscendingRunsAndKeysBelowTheLast) {
  TIdTree t;
  TIndexFile& file = t.file;
  TBTree& tree = *t.tree;
  auto key_of = [&](std::int32_t id) { return t.KeyOf(id); };
  std::set<std::int32_t> present;
  auto insert = [&](std::int32_t id) {
    ASSERT_FALSE(tree.KeyExists(key_of(id).data())) << id;
    tree.InsertKey(key_of(id).data(), std::uint32_t(id));
    present.insert(id);
  };
  for (std::int32_t id = 10; id <= 40000; id += 2) insert(id);  // three levels of 1 KB pages
  for (std::int32_t id = 5; id <= 40000; id += 998) insert(id);   // odd: below the greatest key
  for (std::int32_t id = 40010; id <= 45000; id += 10) insert(id);
  for (std::int32_t id = 44000; id <= 45000; id += 10) {
    tree.DeleteKey(key_of(id).data());
    present.erase(id);
  }
  for (std::int32_t id = 44005; id <= 46000; id += 10) insert(id);
  for (std::int32_t id : {1, 15, 44000, 46001, 99999}) EXPECT_EQ(tree.KeyExists(key_of(id).data()), present.contains(id)) << id;
  EXPECT_TRUE(tree.KeyExists(key_of(45995).data()));
  TIndexChecker checker(file);
  checker.CheckTree(tree);
  ASSERT_TRUE(checker.Ok()) << checker.Problems().front();
  EXPECT_EQ(tree.KeyCount(), present.size());
  std::vector<std::uint8_t> k(5);
  auto it = present.begin();
  for (auto p = tree.First(); p; p = tree.Next(p), ++it) {
    ASSERT_NE(it, present.end());
    ASSERT_EQ(tree.ReadEntry(p, k.data()), std::uint32_t(*it));
  }
  EXPECT_EQ(it, present.end());
}

// A page that overflows anywhere but at the end of the tree splits in halves.
TEST(BTree, AnInsertBelowTheEndSplitsInHalves) {
  TIdTree t;
  for (std::int32_t id = 113; id >= 1; --id) t.tree->InsertKey(t.KeyOf(id).data(), static_cast<std::uint32_t>(id));
  TPageRef root = t.file.PinPage(t.file.GetRootPage(0));
  ASSERT_TRUE(root->Expand(t.tree->Format()));
  EXPECT_EQ(root->Count(), 2u);
  EXPECT_EQ(root->SubtreeCount(0), 57u);  // 113 - 113 div 2 kept
  EXPECT_EQ(root->SubtreeCount(1), 56u);
}

TEST(BTree, FirstInsertSplitAndReuse) {
  TIdTree t;
  TIndexFile& file = t.file;
  TBTree& tree = *t.tree;
  auto key_of = [&](std::int32_t id) { return t.KeyOf(id); };
  tree.InsertKey(key_of(1).data(), 1);
  {
    TPageRef root = file.PinPage(file.GetRootPage(0));
    EXPECT_EQ(root->PageType, ptRootLeaf);
  }
  // A 1024-byte page holds 1011 div 9 = 112 uncompressed entries of 5 bytes.
  // Appended keys leave the full page as it is and start the next one.
  for (std::int32_t id = 2; id <= 113; ++id) tree.InsertKey(key_of(id).data(), static_cast<std::uint32_t>(id));
  TPageRef root = file.PinPage(file.GetRootPage(0));
  ASSERT_TRUE(root->Expand(tree.Format()));
  EXPECT_EQ(root->PageType, ptRootBranch);
  EXPECT_EQ(root->Count(), 2u);
  EXPECT_EQ(root->SubtreeCount(0), 112u);
  EXPECT_EQ(root->SubtreeCount(1), 1u);
  root.Reset();
  for (std::int32_t id = 1; id <= 113; ++id) tree.DeleteKey(key_of(id).data());
  EXPECT_EQ(file.GetRootPage(0), 0u);
  const std::uint32_t pages = file.PageCount();
  tree.InsertKey(key_of(5).data(), 5);
  EXPECT_EQ(file.PageCount(), pages) << "a freed page is reused";
  EXPECT_THROW(tree.DeleteKey(key_of(6).data()), EGavrixEngineError);
}

// An empty tree is built bottom-up from its waiting keys: from sorted runs
// spilled to a scratch file when they outgrow the budget (merged by the
// index's own order, byte order or a locale's), from memory when there is
// no spill directory or it cannot be used, and from both when the scratch
// file fills up after some runs (the run that could not be written, sorted
// and written on its own thread, comes back to the waiting keys). The result
// is an ordinary tree: sound, fully searchable by key and position, and open
// to every change.
TEST(BTreeBulkLoad, WaitingKeysBuildTheEmptyTree) {
  using C = TKeyCompression;
  struct TCase {
    TConfig config;
    // "" none, "dir" the temporary directory, "missing" one that does not
    // exist, "full" the temporary directory with room for a few runs
    const char* spill;
  };
  const TCase cases[] = {
      {{1024, C::kcFull, false, true, true, true, 0x0407, 21}, "dir"},
      {{2048, C::kcNone, false, false, false, false, 0, 31}, "dir"},
      {{1024, C::kcDuplicateByte, false, false, false, true, 0, 21}, "missing"},
      {{1024, C::kcFull, false, false, true, true, 0x0407, 21}, "full"},
      {{4096, C::kcTrailingByte, false, false, true, true, 0, 41}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Name(c.config) + " spill " + c.spill);
    test::TTempDir dir;
    TTreeHarness h(c.config);
    const std::string spill = c.spill == std::string("dir") || c.spill == std::string("full") ? dir.Path().string()
                              : c.spill == std::string("missing") ? (dir.Path() / "missing").string()
                                                                  : std::string();
    if (!spill.empty()) h.Tree().SetSpillDirectory(spill);
    std::mt19937 rng(11);
    // About 150 keys a batch: 20,000 keys make over a hundred runs.
    const std::size_t budget = 150 * (h.KeyLength() + 4 + 4 + 24);
    {
      std::optional<TFileSizeLimit> limit;
      if (c.spill == std::string("full")) limit.emplace(4 * 150 * (h.KeyLength() + 4));
      for (std::uint32_t id = 1; id <= 20000; ++id) h.InsertLater(h.RandomKey(rng, std::int32_t(id)), id, budget);
    }
    EXPECT_TRUE(h.Tree().HasPendingKeys());
    if (c.spill == std::string("dir")) EXPECT_EQ(h.File().GetRootPage(1), 0u) << "the batches spilled";
    else EXPECT_NE(h.File().GetRootPage(1), 0u) << "the first batch built the tree, the next ones went in";
    h.Verify(rng);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_FALSE(h.Tree().HasPendingKeys());
    EXPECT_GE(h.Depth(), 3u);
    // A scratch file that failed is told of, once.
    const bool failed = c.spill == std::string("full") || c.spill == std::string("missing");
    EXPECT_EQ(h.Tree().TakeSpillNotice().empty(), !failed);
    EXPECT_EQ(h.Tree().TakeSpillNotice(), "");
    std::int32_t next_id = 20001;
    for (int i = 0; i < 3000; ++i) {
      if (rng() % 3 == 0) {
        h.DeleteRandom(rng);
      } else {
        h.Insert(h.RandomKey(rng, next_id), std::uint32_t(next_id));
        ++next_id;
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
    h.Verify(rng);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "the scratch file has no name";
  }
}

// Keys of a unique index that arrive in ascending order wait like those of a
// non-unique one. Each check of a key above them all is exact without
// applying them; a check of a waiting key applies them first; a key below
// the greatest goes in at once; and the tree made of them all holds every key.
TEST(BTreeBulkLoad, AscendingUniqueKeysWaitAndChecksStayExact) {
  for (const bool spill : {true, false}) {
    SCOPED_TRACE(spill ? "spilled" : "in memory");
    test::TTempDir dir;
    TTreeHarness h({1024, TKeyCompression::kcFull, true, false, false, true, 0, 21});
    if (spill) h.Tree().SetSpillDirectory(dir.Path().string());
    h.Tree().SetSoleWriter(true);
    const std::size_t budget = 100 * (h.KeyLength() + 4 + 4 + 24);
    auto key = [&](int i) { return h.MakeKey("k" + std::to_string(100000 + i), i % 7, i); };
    int waited = 0;
    for (int i = 1; i <= 3000; ++i) {
      const auto k = key(i);
      if (spill && i == 500) {
        ASSERT_TRUE(h.Tree().HasPendingKeys()) << "spilled while the tree is empty";
      }
      if (i % 500 == 0) {
        ASSERT_TRUE(h.Tree().KeyExists(key(i - 1).data())) << "the last key, waiting or not";
      }
      if (i % 700 == 0) {
        const auto low = h.MakeKey("a" + std::to_string(i), 1, 100000 + i);
        ASSERT_FALSE(h.Tree().AboveEveryKey(low.data()));
        h.Insert(low, std::uint32_t(100000 + i));
      }
      ASSERT_FALSE(h.Tree().KeyExists(k.data())) << i;
      if (h.Tree().AboveEveryKey(k.data())) {
        h.InsertLater(k, std::uint32_t(i), budget);
        ++waited;
      } else {
        h.Insert(k, std::uint32_t(i));
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(waited, 2950);
    std::mt19937 rng(3);
    h.Verify(rng);
  }
}

// A build that fails part-way (here: the file may not grow) leaves the tree
// empty, returns its pages to the free list and keeps every key waiting,
// so that the next attempt builds the whole tree.
TEST(BTreeBulkLoad, AFailedBuildKeepsTheKeysWaiting) {
  TTreeHarness h({1024, TKeyCompression::kcFull, false, false, false, true, 0, 21});
  std::uint32_t limit = 0;  // pages the file may hold; 0: no limit
  h.File().SetPageStore(std::make_unique<TMemoryPageStore>(
      1024, [&] { h.File().RaiseCorrupt(); },
      [&](std::uint32_t count) {
        if (limit != 0 && count > limit) Engine().RaiseError(GAVRIX_TABLEFULL);
      }));
  std::mt19937 rng(5);
  for (std::uint32_t id = 1; id <= 3000; ++id) h.InsertLater(h.RandomKey(rng, std::int32_t(id)), id, 1 << 20);
  limit = 6;
  try {
    h.Tree().ApplyPendingKeys();
    FAIL() << "the build should fail";
  } catch (const EGavrixEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), GAVRIX_TABLEFULL);
  }
  EXPECT_EQ(h.File().GetRootPage(1), 0u);
  EXPECT_TRUE(h.Tree().HasPendingKeys());
  TIndexChecker free_list(h.File());
  free_list.CheckFreeList();
  EXPECT_TRUE(free_list.Ok()) << free_list.Problems().front();
  EXPECT_EQ(h.File().Header().FreePageHead != 0, true) << "the pages went back";
  limit = 0;
  h.Verify(rng);
}

}  // namespace
}  // namespace gavrix
