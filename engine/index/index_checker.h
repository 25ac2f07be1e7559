// TIndexChecker: the invariant check of the B-trees and the free list of an
// index file (the verdict of `gavrix verify` and of the tests).
//
// For every tree it checks page types, entry counts within capacity and at
// least one entry per page, at most 64 levels with all leaves on one level,
// strict key order within pages and along each level, branch keys equal to
// the first key of the child's subtree, subtree key counts (with key
// statistics), the PrevPage/NextPage links of every level, and leaf
// UsedBytes. Pages reached twice (by two trees, a cycle, or a tree and the
// free list), free pages with entries and page numbers outside the file are
// reported too. Checking never changes the file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/index/btree.h"

namespace gavrix {

class TIndexChecker {
 public:
  explicit TIndexChecker(TIndexFile& file);

  // Checks the tree; problems are collected (one line each).
  void CheckTree(TBTree& tree);
  // Checks the free list against the pages the trees checked so far use.
  void CheckFreeList();

  const std::vector<std::string>& Problems() const noexcept { return problems_; }
  bool Ok() const noexcept { return problems_.empty(); }
  // Raises GAVRIX_INDEXCORRUPT when a problem was found.
  void RaiseIfCorrupt() const;

 private:
  struct TLevelState {
    std::uint32_t last_page = 0;
    std::vector<std::uint8_t> last_key;
  };
  struct TSubtree {
    std::vector<std::uint8_t> first_key;
    std::uint64_t count = 0;
    bool ok = false;
  };
  TSubtree CheckPage(TBTree& tree, std::uint32_t n, std::size_t depth, std::uint32_t parent_prev_hint);
  void Problem(const TBTree& tree, std::uint32_t page, const std::string& what);
  bool Claim(std::uint32_t page);

  TIndexFile& file_;
  std::vector<std::uint8_t> used_;  // per page: reached already
  std::vector<TLevelState> levels_;
  std::size_t leaf_depth_ = 0;
  std::vector<std::string> problems_;
};

}  // namespace gavrix
