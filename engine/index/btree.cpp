#include "engine/index/btree.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <system_error>
#include <utility>

#include "engine/core/errors.h"

namespace gavrix {

TBTree::TBTree(TIndexFile& file, std::size_t slot, const TIndexKey& key)
    : file_(file), slot_(slot), key_(key),
      format_(TPageFormat::Of(file.GetDescriptor(slot), file.PageSize(), slot == kTextIndexSlot)) {
  const std::size_t k = format_.KeyLength;
  if (k != key.KeyLength() || !KeyLengthFits(k, format_.Unique, file.PageSize()) ||
      static_cast<std::uint8_t>(format_.Compression) > 3 || (!format_.Unique && k < 5)) {
    file.RaiseCorrupt(slot);
  }
}

// --- Page access ------------------------------------------------------------------

TPageRef TBTree::Load(std::uint32_t n, bool root) {
  TPageRef page = file_.PinPage(n);
  if (!page->Expand(format_)) file_.RaiseCorrupt(slot_);
  const bool type_ok = root ? (page->PageType == ptRootBranch || page->PageType == ptRootLeaf)
                            : (page->PageType == ptBranch || page->PageType == ptLeaf);
  if (!type_ok || page->Count() == 0) file_.RaiseCorrupt(slot_);
  return page;
}

TPageRef TBTree::LoadLeafNeighbour(std::uint32_t n) {
  TPageRef page = file_.PinPage(n);
  if (!page->Expand(format_) || page->PageType != ptLeaf) file_.RaiseCorrupt(slot_);
  return page;
}

std::size_t TBTree::BranchSearch(const TPage& page, const std::uint8_t* key, std::size_t n, TDescend mode) const {
  // The last entry <= key (< key), or entry 0 when there is none.
  std::size_t lo = 0, hi = page.Count();
  while (lo < hi) {
    std::size_t m = (lo + hi) / 2;
    int c = key_.CompareKeys(page.Key(m), key, n);
    if (c < 0 || (c == 0 && mode == TDescend::LessOrEqual)) {
      lo = m + 1;
    } else {
      hi = m;
    }
  }
  return lo == 0 ? 0 : lo - 1;
}

std::size_t TBTree::LowerBound(const TPage& page, const std::uint8_t* key, std::size_t n) const {
  std::size_t lo = 0, hi = page.Count();
  while (lo < hi) {
    std::size_t m = (lo + hi) / 2;
    if (key_.CompareKeys(page.Key(m), key, n) < 0) {
      lo = m + 1;
    } else {
      hi = m;
    }
  }
  return lo;
}

std::size_t TBTree::UpperBound(const TPage& page, const std::uint8_t* key) const {
  std::size_t lo = 0, hi = page.Count();
  while (lo < hi) {
    std::size_t m = (lo + hi) / 2;
    if (key_.CompareKeys(page.Key(m), key) <= 0) {
      lo = m + 1;
    } else {
      hi = m;
    }
  }
  return lo;
}

TPageRef TBTree::Descend(const std::uint8_t* key, std::size_t n, TDescend mode, std::vector<TLevel>& path) {
  path.clear();
  TPageRef page = Load(file_.GetRootPage(slot_), true);
  while (page->IsBranch()) {
    if (path.size() + 1 >= kMaxTreeDepth) file_.RaiseCorrupt(slot_);
    std::size_t i = BranchSearch(*page, key, n, mode);
    std::uint32_t child = page->Pointer(i);
    for (const TLevel& l : path) {
      if (l.page->Number == child) file_.RaiseCorrupt(slot_);  // a cycle
    }
    if (child == page->Number) file_.RaiseCorrupt(slot_);
    path.push_back({std::move(page), i});
    page = Load(child, false);
  }
  return page;
}

TPageRef TBTree::DescendEdge(bool last) {
  ApplyPending();
  if (TreeEmpty()) return {};
  return WalkEdge(last, nullptr);
}

TPageRef TBTree::WalkEdge(bool last, std::vector<TLevel>* path) {
  TPageRef page = Load(file_.GetRootPage(slot_), true);
  for (std::size_t depth = 1; page->IsBranch(); ++depth) {
    if (depth >= kMaxTreeDepth) file_.RaiseCorrupt(slot_);
    const std::size_t i = last ? page->Count() - 1 : 0;
    const std::uint32_t child = page->Pointer(i);
    if (child == page->Number) file_.RaiseCorrupt(slot_);
    if (path) path->push_back({std::move(page), i});
    page = Load(child, false);
  }
  return page;
}

void TBTree::UpdateParentKey(TPage& parent, std::size_t j, const TPage& child) {
  if (std::memcmp(parent.Key(j), child.Key(0), format_.KeyLength) != 0) parent.SetKey(j, child.Key(0));
}

// --- Lookup -----------------------------------------------------------------------

bool TBTree::AboveEveryKey(const std::uint8_t* key) const {
  if (HasPendingKeys() && !(waiting_ascending_ && key_.CompareKeys(last_waiting_.data(), key) < 0)) return false;
  return TreeEmpty() || (GreatestKnown() && key_.CompareKeys(greatest_.Key.data(), key) < 0);
}

bool TBTree::KeyExists(const std::uint8_t* key) {
  // Above every key, waiting or not: the waiting keys may go on waiting.
  if (AboveEveryKey(key)) return false;
  if (HasPendingKeys()) {
    ApplyPendingKeys();
    if (AboveEveryKey(key)) return false;
  }
  TPathLease lease{path_};
  std::vector<TLevel>& path = lease.levels;
  if (ascending_) {
    if (TPageRef last = DescendBeyondLast(key, path)) {  // above every key of the tree
      NoteGreatest(last->Key(last->Count() - 1));
      return false;
    }
    ascending_ = false;
  }
  TPageRef leaf = Descend(key, format_.KeyLength, TDescend::LessOrEqual, path);
  std::size_t i = LowerBound(*leaf, key, format_.KeyLength);
  return i < leaf->Count() && key_.CompareKeys(leaf->Key(i), key) == 0;
}

TPageRef TBTree::DescendBeyondLast(const std::uint8_t* key, std::vector<TLevel>& path) {
  path.clear();
  TPageRef page = WalkEdge(true, &path);
  if (key_.CompareKeys(page->Key(page->Count() - 1), key) < 0) return page;
  path.clear();
  return {};
}

void TBTree::NoteGreatest(const std::uint8_t* key) {
  if (!sole_writer_) return;
  greatest_.Key.assign(key, key + format_.KeyLength);
  greatest_.Epoch = file_.Epoch();
  greatest_.Root = file_.GetRootPage(slot_);
  greatest_.Known = true;
}

// --- Insert -------------------------------------------------------------------------

TPageRef TBTree::Split(TPage& page, bool append) {
  const std::size_t c = page.Count();
  // An entry appended to the right edge (ascending keys) leaves the page
  // full and starts the next one: half-full pages would only stay so.
  std::size_t keep = append ? c - 1 : c - c / 2;
  if (page.IsLeaf() && format_.Compressed()) {
    const std::size_t area = format_.DataSize();
    std::size_t left = page.RangeBytes(0, keep);
    while (keep > 1 && left > area) left = page.RangeBytes(0, --keep);
    std::size_t right = page.RangeBytes(keep, c);
    if (right > area) {
      while (keep + 1 < c && right > area) right = page.RangeBytes(++keep, c);
      left = page.RangeBytes(0, keep);
    }
    if (left > area || right > area) file_.RaiseCorrupt(slot_);
  }
  TPageRef right = file_.AllocatePage(format_);
  const bool branch = page.IsBranch();
  page.PageType = branch ? ptBranch : ptLeaf;
  right->PageType = page.PageType;
  page.MoveTail(keep, *right);
  right->NextPage = page.NextPage;
  if (page.NextPage != 0) {
    TPageRef next = file_.PinPage(page.NextPage);
    next->PrevPage = right->Number;
    next->Modified = true;
  }
  page.NextPage = right->Number;
  right->PrevPage = page.Number;
  page.Modified = true;
  return right;
}

void TBTree::InsertKey(const std::uint8_t* key, std::uint32_t record) {
  ApplyPending();
  InsertOne(key, record);
}

bool TBTree::InsertKeyBatched(const std::uint8_t* key, std::uint32_t record, std::size_t budget) {
  if (!key_.Unique() || AboveEveryKey(key)) {
    InsertKeyLater(key, record, budget);
    return true;
  }
  InsertKey(key, record);
  return false;
}

namespace {
// Bytes one waiting key costs: its entry plus its sort scratch.
std::size_t PerWaitingKey(std::size_t stride, std::size_t prefixed) {
  return stride + sizeof(std::uint32_t) + prefixed;
}
}  // namespace

void TBTree::MakeRoomForKey(std::size_t budget) {
  const std::size_t stride = EntryStride();
  const std::size_t waiting = pending_.size() / stride;
  if (waiting == 0 || (waiting + 1) * PerWaitingKey(stride, sizeof(TPrefixed)) < budget) return;
  budget_ = budget;
  HandleFullBatch();
}

void TBTree::MarkWaiting(TWaitingMark& mark) const {
  mark.Size = pending_.size();
  mark.Ascending = waiting_ascending_;
  mark.Sorted = pending_sorted_;
  mark.Last.assign(last_waiting_.begin(), last_waiting_.end());
}

bool TBTree::RestoreWaiting(const TWaitingMark& mark) noexcept {
  if (pending_.size() != mark.Size && pending_.size() != mark.Size + EntryStride()) return false;
  pending_.resize(mark.Size);
  waiting_ascending_ = mark.Ascending;
  pending_sorted_ = mark.Sorted;
  last_waiting_.assign(mark.Last.begin(), mark.Last.end());
  return true;
}

void TBTree::InsertKeyLater(const std::uint8_t* key, std::uint32_t record, std::size_t budget) {
  const std::size_t k = format_.KeyLength;
  const std::size_t stride = EntryStride();
  budget_ = budget;
  // The batch and its sort scratch (an order entry and a prefix entry per
  // key) stay within the budget; the batch grows to it, never doubles past.
  const std::size_t per_key = PerWaitingKey(stride, sizeof(TPrefixed));
  const std::size_t at = pending_.size();
  const bool waiting = HasPendingKeys();
  const bool above = !waiting || key_.CompareKeys(last_waiting_.data(), key) < 0;
  waiting_ascending_ = !waiting || (waiting_ascending_ && above);
  pending_sorted_ = at == 0 || (pending_sorted_ && above);
  last_waiting_.assign(key, key + k);
  if (at + stride > pending_.capacity())
    pending_.reserve(std::max(at + stride, std::min(budget / per_key * stride + stride,
                                                   std::max<std::size_t>(2 * pending_.capacity(), 4096))));
  pending_.resize(at + stride);
  std::memcpy(pending_.data() + at, key, k);
  TPage::Put32(pending_.data() + at + k, record);
  if ((at / stride + 1) * per_key < budget) return;
  HandleFullBatch();
}

void TBTree::HandleFullBatch() {
  // The scratch file is only a shortcut: when it fails, the keys go into
  // the tree.
  if (TreeEmpty() && !spill_directory_.empty() && !spill_failed_ && !file_.Encrypted() && SpillPending()) return;
  ApplyPendingKeys();
}

void TBTree::SortEntries(const std::vector<std::uint8_t>& entries, bool sorted, std::vector<std::uint32_t>& order,
                         std::vector<TPrefixed>& prefixed) const {
  const std::size_t stride = EntryStride();
  const std::size_t count = entries.size() / stride;
  order.resize(count);
  const std::uint8_t* base = entries.data();
  if (sorted) {  // they arrived in order
    std::iota(order.begin(), order.end(), 0u);
    return;
  }
  // A non-unique key ends with the record identifier: no two compare equal.
  if (key_.PlainBytes()) {
    // Byte order: sort on sixteen bytes at a time, held as two big-endian
    // numbers next to the entry's index. Entries that tie on a chunk (names
    // with a long common start) are sorted again on the next chunk, so every
    // comparison is between two pairs of numbers. (One comparison of the
    // rest on a tie made long shared starts cost a memcmp per comparison.)
    const std::size_t key_length = format_.KeyLength;
    auto load = [&](TPrefixed& e, std::size_t offset) {
      std::uint8_t bytes[16] = {};
      if (offset < key_length)
        std::memcpy(bytes, base + std::size_t(e.Index) * stride + offset, std::min<std::size_t>(key_length - offset, 16));
      std::memcpy(&e.High, bytes, 8);
      std::memcpy(&e.Low, bytes + 8, 8);
      if constexpr (std::endian::native == std::endian::little) {
        e.High = __builtin_bswap64(e.High);
        e.Low = __builtin_bswap64(e.Low);
      }
    };
    auto less = [](const TPrefixed& a, const TPrefixed& b) {
      return a.High != b.High ? a.High < b.High : a.Low < b.Low;
    };
    prefixed.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      prefixed[i].Index = std::uint32_t(i);
      load(prefixed[i], 0);
    }
    // Ranges still to sort, each with the offset of the chunk its entries hold.
    struct TRange {
      std::size_t first, last, offset;
    };
    std::vector<TRange> ranges{{0, count, 0}};
    while (!ranges.empty()) {
      const TRange r = ranges.back();
      ranges.pop_back();
      TPrefixed* const entries = prefixed.data();
      std::sort(entries + r.first, entries + r.last, less);
      const std::size_t next = r.offset + 16;
      if (next >= key_length) continue;  // whole keys compared: no two are equal
      for (std::size_t i = r.first; i < r.last;) {
        std::size_t j = i + 1;
        while (j < r.last && entries[j].High == entries[i].High && entries[j].Low == entries[i].Low) ++j;
        if (j - i > 1) {
          for (std::size_t k = i; k < j; ++k) load(entries[k], next);
          ranges.push_back({i, j, next});
        }
        i = j;
      }
    }
    for (std::size_t i = 0; i < count; ++i) order[i] = prefixed[i].Index;
  } else {
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return key_.CompareKeys(base + std::size_t(a) * stride, base + std::size_t(b) * stride) < 0;
    });
  }
}

bool TBTree::SpillPending() {
  FinishSpill();
  if (spill_failed_) return false;
  if (!spill_) {
    try {
      spill_ = std::make_unique<TKeySpill>(spill_directory_, file_.TableName(), EntryStride(),
                                           spill_files_ ? *spill_files_ : FileRegistry());
    } catch (...) {
      NoteSpillFailure(std::current_exception());
      return false;
    }
  }
  spilling_.entries.swap(pending_);
  spilling_.sorted = pending_sorted_;
  pending_.clear();  // the last batch's buffer, kept for the next
  pending_sorted_ = false;
  auto write_run = [this] {
    try {
      SortEntries(spilling_.entries, spilling_.sorted, spilling_.order, spilling_.prefixed);
      spill_->AddRun(spilling_.entries.data(), spilling_.order.data(), spilling_.order.size());
    } catch (...) {
      spilling_.error = std::current_exception();
    }
  };
  if (spill_on_thread_) {
    try {
      spill_thread_ = std::jthread(write_run);
      return true;
    } catch (const std::system_error&) {
      // No thread to be had: the run is written here.
    }
  }
  write_run();
  // A run written here that failed comes back at once.
  FinishSpill();
  return !spill_failed_;
}

void TBTree::FinishSpill() {
  if (spill_thread_.joinable()) spill_thread_.join();
  if (spilling_.error) {
    // A run that failed is not among the spill's: its keys wait again (the
    // run's keys arrived before those waiting now). Should that take more
    // memory than there is, the run stays here, its failure with it, and
    // the next call puts it back.
    if (pending_.empty()) {
      pending_.swap(spilling_.entries);
      pending_sorted_ = spilling_.sorted;
    } else {
      pending_.insert(pending_.end(), spilling_.entries.begin(), spilling_.entries.end());
      pending_sorted_ = false;
    }
    NoteSpillFailure(std::exchange(spilling_.error, nullptr));
  }
  spilling_.entries.clear();
}

void TBTree::NoteSpillFailure(const std::exception_ptr& error) {
  spill_failed_ = true;
  if (!spill_notice_.empty()) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    spill_notice_ = e.what();
  } catch (...) {
    spill_notice_ = "an unknown failure";
  }
}

void TBTree::ApplyPendingKeys() {
  FinishSpill();
  if (!HasPendingKeys()) return;
  SortPending();
  if (TreeEmpty()) {
    BulkLoad();
    return;
  }
  // Keys spill only while the tree is empty, and every operation applies
  // them before it changes the tree.
  if (spill_) file_.RaiseCorrupt(slot_);
  const std::size_t stride = EntryStride();
  const std::size_t count = order_.size();
  const std::uint8_t* base = pending_.data();
  std::size_t done = 0;
  try {
    for (; done < count; ++done) {
      const std::uint8_t* e = base + std::size_t(order_[done]) * stride;
      InsertOne(e, TPage::Get32(e + format_.KeyLength));
    }
  } catch (...) {
    std::vector<std::uint8_t> rest;
    rest.reserve((count - done) * stride);
    for (std::size_t i = done; i < count; ++i) {
      const std::uint8_t* e = base + std::size_t(order_[i]) * stride;
      rest.insert(rest.end(), e, e + stride);
    }
    pending_.swap(rest);
    throw;
  }
  pending_.clear();
}

// --- Bottom-up build ------------------------------------------------------------------

// The page being filled on one level, the first key of that page and the
// number of keys below it.
struct TBTree::TBuildLevel {
  TPageRef page;
  std::vector<std::uint8_t> first;
  std::uint64_t keys = 0;
};

void TBTree::BulkAdd(std::vector<TBuildLevel>& levels, std::vector<std::uint32_t>& made, std::size_t level,
                     const std::uint8_t* key, std::uint32_t pointer, std::uint64_t keys) {
  const std::size_t k = format_.KeyLength;
  const bool stats = format_.KeyStatistics && level > 0;
  const std::uint32_t count = stats ? static_cast<std::uint32_t>(keys) : 0;
  auto new_page = [&] {
    TPageRef page = file_.AllocatePage(format_);
    made.push_back(page->Number);
    page->PageType = level == 0 ? ptLeaf : ptBranch;
    return page;
  };
  if (level == levels.size()) {
    levels.emplace_back();
    levels[level].page = new_page();
  }
  TPage* page = levels[level].page.get();
  page->InsertEntry(page->Count(), key, pointer, count);
  if (page->Overflows() && page->Count() > 1) {
    // The page is full: its first key goes up a level, and a new page
    // linked after it takes the entry.
    page->RemoveEntry(page->Count() - 1);
    // Taken, not copied: the recursion may move `levels`, and the new
    // page's first key replaces it below.
    const std::vector<std::uint8_t> first = std::move(levels[level].first);
    const std::uint64_t below = levels[level].keys;
    BulkAdd(levels, made, level + 1, first.data(), page->Number, below);
    TPageRef next = new_page();
    next->PrevPage = page->Number;
    page->NextPage = next->Number;
    page->Modified = true;
    levels[level].page = std::move(next);
    levels[level].keys = 0;
    page = levels[level].page.get();
    page->InsertEntry(0, key, pointer, count);
    if (page->Overflows()) file_.RaiseCorrupt(slot_);
  }
  if (page->Count() == 1) levels[level].first.assign(key, key + k);
  levels[level].keys += level == 0 ? 1 : keys;
}

void TBTree::BulkLoad() {
  greatest_.Known = false;
  const std::size_t k = format_.KeyLength, stride = EntryStride();
  std::vector<TKeySpill::TReader> readers;
  try {
    if (spill_) readers = spill_->Readers(std::max<std::size_t>(budget_, 256 * 1024) / 2);
  } catch (...) {
    if (SpillUnreadable()) NoteSpillFailure(std::current_exception());
    throw;
  }
  const std::uint8_t* base = pending_.data();
  std::size_t in_memory = 0;
  // Sources 0..readers.size()-1 are the runs; the last is the sorted batch.
  const std::size_t memory_source = readers.size();
  auto current = [&](std::size_t s) -> const std::uint8_t* {
    if (s < memory_source) return readers[s].Current();
    return base + std::size_t(order_[in_memory]) * stride;
  };
  // A min-heap of the sources by their current entry.
  std::vector<std::size_t> heap;
  for (std::size_t s = 0; s < readers.size(); ++s)
    if (!readers[s].AtEnd()) heap.push_back(s);
  if (!order_.empty()) heap.push_back(memory_source);
  // Keys that all arrived in ascending order lie run after run, the batch
  // in memory last: each source is taken whole in turn, with no key
  // comparisons (a record identifier, an ascending primary key).
  const bool in_order = waiting_ascending_;
  auto after = [&](std::size_t a, std::size_t b) {
    return in_order ? b < a : key_.CompareKeys(current(b), current(a)) < 0;
  };
  std::make_heap(heap.begin(), heap.end(), after);

  std::vector<TBuildLevel> levels;
  std::vector<std::uint32_t> made;
  try {
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end(), after);
      const std::size_t s = heap.back();
      const std::uint8_t* e = current(s);
      BulkAdd(levels, made, 0, e, TPage::Get32(e + k), 1);
      bool more;
      if (s < memory_source) {
        readers[s].Advance();
        more = !readers[s].AtEnd();
      } else {
        more = ++in_memory < order_.size();
      }
      if (more) std::push_heap(heap.begin(), heap.end(), after);
      else heap.pop_back();
    }
    // Each level's last page goes up, until one page holds the level: the root.
    for (std::size_t level = 0; level < levels.size(); ++level) {
      TPage& page = *levels[level].page;
      if (level + 1 == levels.size() && page.PrevPage == 0) {
        page.PageType = level == 0 ? ptRootLeaf : ptRootBranch;
        page.Modified = true;
        file_.SetRootPage(slot_, page.Number);
        break;
      }
      const std::vector<std::uint8_t> first = levels[level].first;
      BulkAdd(levels, made, level + 1, first.data(), page.Number, levels[level].keys);
    }
  } catch (...) {
    // The tree stays empty and the keys stay waiting; the pages go back
    // to the free list.
    if (SpillUnreadable()) NoteSpillFailure(std::current_exception());
    levels.clear();
    try {
      for (std::uint32_t n : made) {
        TPageRef page = file_.PinPage(n);
        file_.FreePage(*page);
      }
    } catch (...) {
    }
    throw;
  }
  levels.clear();
  spill_.reset();
  pending_.clear();
}

void TBTree::InsertOne(const std::uint8_t* key, std::uint32_t record) {
  // Forgotten while the tree changes: a failure half-way leaves it unknown.
  const bool greatest_known = GreatestKnown();
  greatest_.Known = false;
  if (TreeEmpty()) {
    TPageRef root = file_.AllocatePage(format_);
    root->PageType = ptRootLeaf;
    root->InsertEntry(0, key, record);
    file_.SetRootPage(slot_, root->Number);
    NoteGreatest(key);
    return;
  }
  TPathLease lease{path_};
  std::vector<TLevel>& path = lease.levels;
  TPageRef leaf = ascending_ ? DescendBeyondLast(key, path) : TPageRef();
  const bool beyond = bool(leaf);
  if (!beyond) leaf = Descend(key, format_.KeyLength, TDescend::LessOrEqual, path);
  // Every level may split and the root may grow: make sure the pages exist
  // before the tree changes.
  if (file_.Header().FreePageHead == 0) file_.CheckRoom(static_cast<std::uint32_t>(path.size() + 2));
  const std::size_t at = beyond ? leaf->Count() : UpperBound(*leaf, key);
  ascending_ = at == leaf->Count() && leaf->NextPage == 0;
  bool append = ascending_;  // at the very end of the tree, so far
  leaf->InsertEntry(at, key, record);
  // Only an entry put first changes a page's first key, and so its parent's
  // entry for it (a split keeps the first entries where they are).
  bool first_changed = at == 0;

  TPageRef child = std::move(leaf);
  TPageRef split = child->Overflows() ? Split(*child, append) : TPageRef();
  for (std::size_t level = path.size(); level-- > 0;) {
    TPage& parent = *path[level].page;
    const std::size_t j = path[level].index;
    append = append && parent.NextPage == 0 && j + 1 == parent.Count();
    if (format_.KeyStatistics) {
      parent.SetSubtreeCount(j, split ? static_cast<std::uint32_t>(child->TotalCount()) : parent.SubtreeCount(j) + 1);
    }
    if (first_changed) UpdateParentKey(parent, j, *child);
    first_changed = first_changed && j == 0;
    if (split) {
      parent.InsertEntry(j + 1, split->Key(0), split->Number,
                         format_.KeyStatistics ? static_cast<std::uint32_t>(split->TotalCount()) : 0);
    }
    parent.Modified = true;
    child = std::move(path[level].page);
    split = child->Overflows() ? Split(*child, append) : TPageRef();
  }
  if (split) {
    TPageRef root = file_.AllocatePage(format_);
    root->PageType = ptRootBranch;
    const bool stats = format_.KeyStatistics;
    root->InsertEntry(0, child->Key(0), child->Number, stats ? static_cast<std::uint32_t>(child->TotalCount()) : 0);
    root->InsertEntry(1, split->Key(0), split->Number, stats ? static_cast<std::uint32_t>(split->TotalCount()) : 0);
    file_.SetRootPage(slot_, root->Number);
  }
  if (ascending_) {  // the key went last: the new greatest
    NoteGreatest(key);
  } else if (greatest_known) {
    greatest_.Root = file_.GetRootPage(slot_);  // a key below it leaves it the greatest
    greatest_.Known = true;
  }
}

// --- Delete -------------------------------------------------------------------------

void TBTree::Unlink(TPage& page) {
  if (page.PrevPage != 0) {
    TPageRef prev = file_.PinPage(page.PrevPage);
    prev->NextPage = page.NextPage;
    prev->Modified = true;
  }
  if (page.NextPage != 0) {
    TPageRef next = file_.PinPage(page.NextPage);
    next->PrevPage = page.PrevPage;
    next->Modified = true;
  }
  page.PrevPage = page.NextPage = 0;
}

void TBTree::Rebalance(TPage& parent, std::size_t j, TPage& page, bool& page_removed) {
  page_removed = false;
  const std::size_t capacity = format_.BranchCapacity();
  if (page.Count() >= capacity / 2 || parent.Count() < 2) return;
  const bool neighbour_left = j > 0;
  const std::size_t left_index = neighbour_left ? j - 1 : j;
  TPageRef neighbour = Load(parent.Pointer(neighbour_left ? j - 1 : j + 1), false);
  if (!neighbour->IsBranch() || neighbour->Number == page.Number) file_.RaiseCorrupt(slot_);
  TPage& left = neighbour_left ? *neighbour : page;
  TPage& right = neighbour_left ? page : *neighbour;
  const bool stats = format_.KeyStatistics;

  if (left.Count() + right.Count() < capacity) {
    // Merge: the page's entries join the neighbour, the page goes.
    if (neighbour_left) {
      page.MoveHead(page.Count(), *neighbour);
    } else {
      page.MoveTail(0, *neighbour);
    }
    Unlink(page);
    file_.FreePage(page);
    const std::size_t n = neighbour_left ? j - 1 : j + 1;
    if (stats) parent.SetSubtreeCount(n, static_cast<std::uint32_t>(neighbour->TotalCount()));
    UpdateParentKey(parent, n, *neighbour);
    parent.RemoveEntry(j);
    page_removed = true;
    return;
  }
  // Redistribute: the neighbour ends with the larger half.
  const std::size_t total = left.Count() + right.Count();
  const std::size_t target_left = neighbour_left ? (total + 1) / 2 : total / 2;
  if (left.Count() > target_left) {
    left.MoveTail(target_left, right);
  } else if (left.Count() < target_left) {
    right.MoveHead(target_left - left.Count(), left);
  }
  if (stats) {
    parent.SetSubtreeCount(left_index, static_cast<std::uint32_t>(left.TotalCount()));
    parent.SetSubtreeCount(left_index + 1, static_cast<std::uint32_t>(right.TotalCount()));
  }
  UpdateParentKey(parent, left_index + 1, right);
  parent.Modified = true;
}

void TBTree::CollapseRoot(TPageRef root) {
  while (root->IsBranch() && root->Count() <= 1) {
    if (root->Count() == 0) {
      file_.FreePage(*root);
      file_.SetRootPage(slot_, 0);
      return;
    }
    TPageRef child = Load(root->Pointer(0), false);
    child->PageType = child->IsBranch() ? ptRootBranch : ptRootLeaf;
    child->PrevPage = child->NextPage = 0;
    child->Modified = true;
    file_.FreePage(*root);
    file_.SetRootPage(slot_, child->Number);
    root = std::move(child);
  }
}

void TBTree::DeleteKey(const std::uint8_t* key) {
  ApplyPending();
  greatest_.Known = false;
  if (TreeEmpty()) file_.RaiseCorrupt(slot_);
  TPathLease lease{path_};
  std::vector<TLevel>& path = lease.levels;
  TPageRef leaf = Descend(key, format_.KeyLength, TDescend::LessOrEqual, path);
  std::size_t i = LowerBound(*leaf, key, format_.KeyLength);
  if (i >= leaf->Count() || key_.CompareKeys(leaf->Key(i), key) != 0) file_.RaiseCorrupt(slot_);
  leaf->RemoveEntry(i);

  bool removed = false;
  if (leaf->Count() == 0) {
    if (path.empty()) {
      file_.FreePage(*leaf);
      file_.SetRootPage(slot_, 0);
      return;
    }
    // An empty leaf leaves the tree; a leaf is never merged otherwise.
    Unlink(*leaf);
    file_.FreePage(*leaf);
    removed = true;
  }
  TPageRef child = std::move(leaf);
  for (std::size_t level = path.size(); level-- > 0;) {
    TPage& parent = *path[level].page;
    const std::size_t j = path[level].index;
    if (removed) {
      parent.RemoveEntry(j);
    } else {
      if (format_.KeyStatistics) {
        if (parent.SubtreeCount(j) == 0) file_.RaiseCorrupt(slot_);
        parent.SetSubtreeCount(j, parent.SubtreeCount(j) - 1);
      }
      UpdateParentKey(parent, j, *child);
      bool merged = false;
      if (child->IsBranch()) Rebalance(parent, j, *child, merged);
    }
    parent.Modified = true;
    removed = false;
    if (level > 0 && parent.Count() == 0) {
      // A branch left without entries leaves the tree like an empty leaf.
      Unlink(parent);
      file_.FreePage(parent);
      removed = true;
    }
    child = std::move(path[level].page);
  }
  CollapseRoot(std::move(child));
}

void TBTree::ReplaceKey(const std::uint8_t* old_key, const std::uint8_t* new_key, std::uint32_t record) {
  DeleteKey(old_key);
  InsertKey(new_key, record);
}

// --- Navigation ---------------------------------------------------------------------

TBTree::TPosition TBTree::SearchNearest(const std::uint8_t* key, std::size_t n) {
  ApplyPending();
  if (TreeEmpty()) return {};
  n = std::min(n, std::size_t{format_.KeyLength});
  TPathLease lease{path_};
  std::vector<TLevel>& path = lease.levels;
  TPageRef leaf = Descend(key, n, TDescend::Less, path);
  std::size_t i = LowerBound(*leaf, key, n);
  if (i < leaf->Count()) return {leaf->Number, static_cast<std::uint32_t>(i)};
  return Next({leaf->Number, static_cast<std::uint32_t>(leaf->Count() - 1)});
}

TBTree::TPosition TBTree::First() {
  TPageRef leaf = DescendEdge(false);
  return leaf ? TPosition{leaf->Number, 0} : TPosition{};
}

TBTree::TPosition TBTree::Last() {
  TPageRef leaf = DescendEdge(true);
  return leaf ? TPosition{leaf->Number, static_cast<std::uint32_t>(leaf->Count() - 1)} : TPosition{};
}

TBTree::TPosition TBTree::Next(TPosition p) {
  if (!p) return {};
  TPageRef page = file_.PinPage(p.Page);
  if (!page->Expand(format_) || !page->IsLeaf()) file_.RaiseCorrupt(slot_);
  // Every step must reach a greater key, within a leaf and across the leaf
  // chain: a walk of Next calls then meets each key once and ends, whatever
  // the links of a damaged file say (a chain that leads back, or keys out of
  // order that lead a search back, is corruption rather than a walk forever).
  if (p.Index + 1 < page->Count()) {
    if (key_.CompareKeys(page->Key(p.Index), page->Key(p.Index + 1)) >= 0) file_.RaiseCorrupt(slot_);
    return {p.Page, p.Index + 1};
  }
  if (page->NextPage == 0) return {};
  TPageRef next = LoadLeafNeighbour(page->NextPage);
  if (next->Count() == 0) return {0, 0, true};
  if (key_.CompareKeys(page->Key(page->Count() - 1), next->Key(0)) >= 0) file_.RaiseCorrupt(slot_);
  return {next->Number, 0};
}

TBTree::TPosition TBTree::Prior(TPosition p) {
  if (!p) return {};
  TPageRef page = file_.PinPage(p.Page);
  if (!page->Expand(format_) || !page->IsLeaf()) file_.RaiseCorrupt(slot_);
  // As Next: every step reaches a smaller key.
  if (p.Index > 0 && p.Index <= page->Count()) {
    if (p.Index < page->Count() && key_.CompareKeys(page->Key(p.Index - 1), page->Key(p.Index)) >= 0)
      file_.RaiseCorrupt(slot_);
    return {p.Page, p.Index - 1};
  }
  if (page->PrevPage == 0) return {};
  TPageRef prev = LoadLeafNeighbour(page->PrevPage);
  if (prev->Count() == 0) return {0, 0, true};
  if (page->Count() == 0 || key_.CompareKeys(prev->Key(prev->Count() - 1), page->Key(0)) >= 0)
    file_.RaiseCorrupt(slot_);
  return {prev->Number, static_cast<std::uint32_t>(prev->Count() - 1)};
}

std::uint32_t TBTree::ReadEntry(TPosition p, std::uint8_t* key) {
  TPageRef page = file_.PinPage(p.Page);
  if (!page->Expand(format_) || !page->IsLeaf() || p.Index >= page->Count()) file_.RaiseCorrupt(slot_);
  std::memcpy(key, page->Key(p.Index), format_.KeyLength);
  return page->Pointer(p.Index);
}

TBTree::TPosition TBTree::GotoPosition(std::uint64_t p) {
  ApplyPending();
  if (p == 0 || TreeEmpty()) return {};
  if (!format_.KeyStatistics) {
    // No counts: walk the leaves from the first, bounded by the page count.
    TPageRef leaf = DescendEdge(false);
    for (std::uint32_t steps = 0; leaf; ++steps) {
      if (p <= leaf->Count()) return {leaf->Number, static_cast<std::uint32_t>(p - 1)};
      p -= leaf->Count();
      if (leaf->NextPage == 0) return {};
      if (steps > file_.PageCount()) file_.RaiseCorrupt(slot_);
      leaf = LoadLeafNeighbour(leaf->NextPage);
    }
    return {};
  }
  TPageRef page = Load(file_.GetRootPage(slot_), true);
  for (std::size_t depth = 1; page->IsBranch(); ++depth) {
    if (depth >= kMaxTreeDepth) file_.RaiseCorrupt(slot_);
    std::size_t i = 0;
    for (; i < page->Count(); ++i) {
      if (p <= page->SubtreeCount(i)) break;
      p -= page->SubtreeCount(i);
    }
    if (i == page->Count()) return {};
    page = Load(page->Pointer(i), false);
  }
  if (p > page->Count()) return {};
  return {page->Number, static_cast<std::uint32_t>(p - 1)};
}

std::uint64_t TBTree::KeyPosition(TPosition p) {
  if (!p) return 0;
  if (!format_.KeyStatistics) {
    std::uint64_t before = 0;
    TPageRef leaf = DescendEdge(false);
    for (std::uint32_t steps = 0; leaf; ++steps) {
      if (leaf->Number == p.Page) return before + p.Index + 1;
      before += leaf->Count();
      if (leaf->NextPage == 0 || steps > file_.PageCount()) break;
      leaf = LoadLeafNeighbour(leaf->NextPage);
    }
    file_.RaiseCorrupt(slot_);
  }
  std::vector<std::uint8_t> key(format_.KeyLength);
  ReadEntry(p, key.data());
  TPathLease lease{path_};
  std::vector<TLevel>& path = lease.levels;
  TPageRef leaf = Descend(key.data(), format_.KeyLength, TDescend::LessOrEqual, path);
  std::uint64_t before = 0;
  for (const TLevel& l : path) {
    for (std::size_t i = 0; i < l.index; ++i) before += l.page->SubtreeCount(i);
  }
  if (leaf->Number != p.Page) file_.RaiseCorrupt(slot_);
  return before + p.Index + 1;
}

std::uint64_t TBTree::KeyCount() {
  ApplyPending();
  if (TreeEmpty()) return 0;
  if (format_.KeyStatistics) return Load(file_.GetRootPage(slot_), true)->TotalCount();
  std::uint64_t total = 0;
  TPageRef leaf = DescendEdge(false);
  for (std::uint32_t steps = 0; leaf; ++steps) {
    total += leaf->Count();
    if (leaf->NextPage == 0) break;
    if (steps > file_.PageCount()) file_.RaiseCorrupt(slot_);
    leaf = LoadLeafNeighbour(leaf->NextPage);
  }
  return total;
}

void TBTree::FreeSubtree(std::uint32_t n, std::size_t depth, std::vector<bool>& reached) {
  // A page reached twice (a branch that names a page again, or itself) would
  // go on the free list twice and make the walk grow without end.
  if (depth >= kMaxTreeDepth || n == 0 || n >= reached.size() || reached[n]) file_.RaiseCorrupt(slot_);
  reached[n] = true;
  TPageRef page = Load(n, depth == 0);
  if (page->IsBranch()) {
    for (std::size_t i = 0; i < page->Count(); ++i) FreeSubtree(page->Pointer(i), depth + 1, reached);
  }
  file_.FreePage(*page);
}

void TBTree::FreeTree() {
  if (spill_thread_.joinable()) spill_thread_.join();
  spilling_ = {};
  pending_.clear();  // their tree goes
  spill_.reset();
  greatest_.Known = false;
  if (TreeEmpty()) return;
  std::vector<bool> reached(std::size_t{file_.PageCount()} + 1, false);
  FreeSubtree(file_.GetRootPage(slot_), 0, reached);
  file_.SetRootPage(slot_, 0);
}

}  // namespace gavrix
