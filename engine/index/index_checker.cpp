/*
 * Walks each B-tree of an index file depth-first from its root and collects one text line per
 * broken invariant instead of stopping at the first. CheckTree resets the per-tree state (the
 * level chains and the leaf depth) and calls the recursive CheckPage. CheckPage validates one
 * page, checks it against the page seen just before it on the same level, and returns its first
 * key and key count so that the parent entry can be compared. The used_ bitmap is never cleared,
 * so it is shared by every CheckTree call and by CheckFreeList; a page reached by two trees, or by
 * a tree and the free list, is reported, which only works when CheckFreeList runs after the trees.
 * RaiseIfCorrupt turns any collected problem into one engine error.
 */
#include "engine/index/index_checker.h"

#include <cstring>

#include "engine/core/data_engine.h"

namespace gavrix {

// used_ is indexed directly by page number, so it gets one slot more than the page count; slot 0
// stays unused because page 0 is never valid.
TIndexChecker::TIndexChecker(TIndexFile& file) : file_(file), used_(std::size_t{file.PageCount()} + 1, 0) {}

void TIndexChecker::Problem(const TBTree& tree, std::uint32_t page, const std::string& what) {
  problems_.push_back("Index '" + file_.IndexName(tree.Slot()) + "', page " + std::to_string(page) + ": " + what);
}

// Returns false for page 0, for numbers past the bitmap and for pages already marked, so the first
// place that reaches a page claims it and every later reach is the one reported.
bool TIndexChecker::Claim(std::uint32_t page) {
  if (page == 0 || page >= used_.size() || used_[page]) return false;
  used_[page] = 1;
  return true;
}

// The collected problem texts are not passed on; the error names only the table.
void TIndexChecker::RaiseIfCorrupt() const {
  if (!problems_.empty()) {
    Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_INDEXCORRUPT, .ErrorTableName = file_.TableName()});
  }
}

// Entries are visited in order, so each level's pages are seen left to right; the
// PrevPage/NextPage and cross-page key checks in levels_ rely on that order. A result with ok
// false tells the parent to skip the key and count comparisons for that child.
TIndexChecker::TSubtree TIndexChecker::CheckPage(TBTree& tree, std::uint32_t n, std::size_t depth, std::uint32_t) {
  TSubtree result;
  const TPageFormat& f = tree.Format();
  const TIndexKey& key = tree.Key();
  if (depth >= kMaxTreeDepth) {
    Problem(tree, n, "more than 64 levels");
    return result;
  }
  // The range is checked before Claim, so a number outside the file is reported as such and not as
  // a page reached twice.
  if (n == 0 || n > file_.PageCount()) {
    Problem(tree, n, "page number outside the file");
    return result;
  }
  if (!Claim(n)) {
    Problem(tree, n, "page reached twice");
    return result;
  }
  TPageRef page = file_.PinPage(n);
  // Read before Expand, so the comparison below uses the value the page held on entry.
  const std::uint16_t raw_used = page->UsedBytes;
  if (!page->Expand(f)) {
    Problem(tree, n, "entries cannot be read (type, counts or sizes)");
    return result;
  }
  // Depth 0 must carry a root page type and deeper pages a non-root type; a wrong type is reported
  // but checking goes on.
  const bool root = depth == 0;
  const bool type_ok = root ? (page->PageType == ptRootBranch || page->PageType == ptRootLeaf)
                            : (page->PageType == ptBranch || page->PageType == ptLeaf);
  if (!type_ok) Problem(tree, n, "page type " + std::to_string(page->PageType) + " at depth " + std::to_string(depth));
  // An empty page returns with ok false, so its parent entry is neither compared nor counted.
  if (page->Count() == 0) {
    Problem(tree, n, "no entries");
    return result;
  }
  if (page->Overflows()) Problem(tree, n, "more entries than fit the page");
  // Only compressed leaves record UsedBytes, which must equal the bytes of all their entries;
  // branches and uncompressed leaves must hold 0.
  if (page->IsLeaf() && f.Compressed()) {
    if (raw_used != page->RangeBytes(0, page->Count())) Problem(tree, n, "UsedBytes does not match the entries");
  } else if (raw_used != 0) {
    Problem(tree, n, "UsedBytes is not 0");
  }
  // Keys must rise strictly, so equal neighbours count as out of order; the message is 1-based,
  // e.g. i = 1 compares the first two entries and reports entry 2.
  for (std::size_t i = 1; i < page->Count(); ++i) {
    if (key.CompareKeys(page->Key(i - 1), page->Key(i)) >= 0) {
      Problem(tree, n, "keys out of order at entry " + std::to_string(i + 1));
    }
  }
  // Level chain.
  if (levels_.size() <= depth) levels_.resize(depth + 1);
  // Holds the rightmost page seen so far on this level and its last key; for the first page of a
  // level last_page is 0, so that page's PrevPage must be 0.
  TLevelState& level = levels_[depth];
  if (page->PrevPage != level.last_page) Problem(tree, n, "PrevPage does not name the left neighbour");
  if (level.last_page != 0) {
    TPageRef prev = file_.PinPage(level.last_page);
    // This problem is reported against the left neighbour's page number, not n.
    if (prev->NextPage != n) Problem(tree, level.last_page, "NextPage does not name the right neighbour");
    if (!level.last_key.empty() && key.CompareKeys(level.last_key.data(), page->Key(0)) >= 0) {
      Problem(tree, n, "first key not above the last key of the left neighbour");
    }
  }
  level.last_page = n;
  // Recorded even when this page had problems, so the next page to its right is still checked
  // against it.
  level.last_key.assign(page->Key(page->Count() - 1), page->Key(page->Count() - 1) + f.KeyLength);

  result.first_key.assign(page->Key(0), page->Key(0) + f.KeyLength);
  result.ok = true;
  if (page->IsLeaf()) {
    // The first leaf reached fixes the leaf level, stored as depth + 1 so that 0 means none yet.
    // Example: a first leaf at depth 2 stores 3; a later leaf at depth 1 gives 2 and is reported.
    if (leaf_depth_ == 0) leaf_depth_ = depth + 1;
    if (leaf_depth_ != depth + 1) Problem(tree, n, "leaf on another level than the other leaves");
    result.count = page->Count();
    return result;
  }
  // Each branch entry's key must equal its child's first key, and with key statistics its stored
  // count must equal the keys below it, e.g. children holding 3 and 4 keys need counts 3 and 4 and
  // give this subtree 7.
  for (std::size_t i = 0; i < page->Count(); ++i) {
    std::vector<std::uint8_t> entry_key(page->Key(i), page->Key(i) + f.KeyLength);
    const std::uint32_t child = page->Pointer(i);
    const std::uint32_t count = page->SubtreeCount(i);
    TSubtree sub = CheckPage(tree, child, depth + 1, 0);
    if (!sub.ok) {
      // A failed child makes this whole subtree fail, so every ancestor above it skips its own
      // comparisons for this branch.
      result.ok = false;
      continue;
    }
    if (sub.first_key != entry_key) Problem(tree, n, "entry " + std::to_string(i + 1) + " key differs from its child's first key");
    if (f.KeyStatistics && count != sub.count) Problem(tree, n, "entry " + std::to_string(i + 1) + " key count is wrong");
    result.count += sub.count;
  }
  return result;
}

void TIndexChecker::CheckTree(TBTree& tree) {
  tree.ApplyPendingKeys();  // the pages must hold every key, maybe in new pages
  // The bitmap grows when ApplyPendingKeys added pages; claims made earlier are kept.
  if (used_.size() < std::size_t{file_.PageCount()} + 1) used_.resize(std::size_t{file_.PageCount()} + 1, 0);
  // Level chains and leaf depth belong to one tree; used_ is left alone so overlaps with earlier
  // trees are still found.
  levels_.clear();
  leaf_depth_ = 0;
  const std::uint32_t root = file_.GetRootPage(tree.Slot());
  // Root 0 means an empty tree, with nothing to check.
  if (root == 0) return;
  try {
    CheckPage(tree, root, 0, 0);
  } catch (const EGavrixEngineError& e) {
    Problem(tree, root, e.what());
    return;
  }
  // After the walk, the rightmost page of each level must end its chain with NextPage 0.
  for (std::size_t d = 0; d < levels_.size(); ++d) {
    if (levels_[d].last_page == 0) continue;
    TPageRef last = file_.PinPage(levels_[d].last_page);
    if (last->NextPage != 0) Problem(tree, levels_[d].last_page, "NextPage of the last page of a level is not 0");
  }
}

// Follows NextPage from the header's head and stops at the first page outside the file or already
// claimed, since following further could loop; pages claimed by the trees checked before count as
// claimed.
void TIndexChecker::CheckFreeList() {
  std::uint32_t n = file_.Header().FreePageHead;
  while (n != 0) {
    if (n > file_.PageCount()) {
      problems_.push_back("Free list: page number " + std::to_string(n) + " outside the file");
      return;
    }
    if (!Claim(n)) {
      problems_.push_back("Free list: page " + std::to_string(n) + " is in use or listed twice");
      return;
    }
    TPageRef page = file_.PinPage(n);
    // A free page that holds entries is reported, but the walk continues.
    if (page->KeyCount() != 0) problems_.push_back("Free list: page " + std::to_string(n) + " holds entries");
    n = page->NextPage;
  }
}

}  // namespace gavrix
