// TBTree: the B-tree of one index slot of an index file.
//
// Invariants of a tree (checked by TIndexChecker):
//   1. The root page (RootPages entry of the slot) has type 0 (root branch)
//      or 3 (root leaf); every other page of the tree type 1 or 2; every page
//      holds at least one entry; all leaves are on the same level; at most 64
//      levels.
//   2. Keys increase strictly within a page and along each level.
//   3. Each branch entry's key equals the first key of its child's subtree
//      and, with key statistics, its count is the number of keys below it.
//   4. The pages of a level form a doubly linked list (PrevPage/NextPage) in
//      key order, 0 at both ends.
//   5. A leaf's UsedBytes is the size of its compressed entries (0 when not
//      compressed); entry counts stay within the page capacity.
// Every inconsistency met on the way raises GAVRIX_INDEXCORRUPT (8965); an
// insert that could need more pages than the file-size limit allows raises
// GAVRIX_TABLEFULL before the tree changes.
//
// Positions (TPosition) name a leaf page and an entry; they stay valid until
// the tree changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/index/index_key.h"
#include "engine/index/key_spill.h"

namespace gavrix {

inline constexpr std::size_t kMaxTreeDepth = 64;

class TBTree {
 public:
  struct TPosition {
    std::uint32_t Page = 0;  // 0: no entry (before the first / after the last)
    std::uint32_t Index = 0;
    bool Changed = false;    // a neighbour leaf was found empty: reposition by key
    explicit operator bool() const noexcept { return Page != 0; }
  };

  // The tree of `slot`; `key` must be the key of that slot's descriptor.
  TBTree(TIndexFile& file, std::size_t slot, const TIndexKey& key);

  const TPageFormat& Format() const noexcept { return format_; }
  const TIndexKey& Key() const noexcept { return key_; }
  TIndexFile& File() const noexcept { return file_; }
  std::size_t Slot() const noexcept { return slot_; }
  // No key in the tree and none waiting to go in.
  bool Empty() const { return TreeEmpty() && pending_.empty() && !spill_; }

  bool KeyExists(const std::uint8_t* key);
  void InsertKey(const std::uint8_t* key, std::uint32_t record);

  // Deferred inserts. The keys of a non-unique index that no other process
  // or transaction can see (an exclusive table outside a transaction) may
  // wait here, up to `budget` bytes, and then go into the tree in key
  // order: a batch visits each leaf once, in order, where one key at a time
  // visits a random leaf per key, which is one page read and one page write
  // per key once the tree outgrows the cache. Every other operation of the
  // tree applies the waiting keys first, so nothing but the page I/O can
  // tell the difference. A failure while applying keeps the keys not yet
  // inserted waiting.
  //
  // An empty tree is built instead, bottom-up: the keys, sorted, fill its
  // leaves left to right and each finished page hands its first key to
  // the level above, so that every page is written once and full. While
  // the tree is empty, full batches spill to a scratch file in the spill
  // directory as sorted runs (key_spill.h), and the build merges them; a
  // table filled from nothing (a transfer, an index rebuild) so pays one
  // sort and one sequential pass for each of its non-unique indexes. With
  // no spill directory, or for an encrypted index file (its keys would
  // reach the disk in clear), or after the scratch file failed, a full
  // batch goes into the tree as before. A full batch is sorted and written
  // on a thread of its own while the next one fills (it holds only the
  // batch, its scratch and the spill file, none of which the calling
  // thread touches until the thread is joined); every operation that reads
  // the runs joins it first, and a run that could not be written puts its
  // keys back among the waiting ones.
  //
  // A failure of the scratch file is never raised: whatever the spill
  // thread met (an I/O error, a full disk, an allocation failure) is kept
  // until the calling thread joins it at its next full batch or the next
  // operation, and then only puts the run's keys back, so that no insert
  // fails half-way through a record because of it. From then on full
  // batches go into the tree as without a spill directory, and
  // TakeSpillNotice tells what happened. A spilled run that cannot be read
  // back fails the build (BulkLoad) with its read error, the tree empty and
  // every key still waiting; SpillUnreadable then says so, and the owner
  // makes the tree again from the records (its keys are theirs).
  //
  // A key of a unique index may wait as well when it lies above every key
  // of the tree and every waiting key (AboveEveryKey): keys that arrive in
  // ascending order (record identifiers, auto-increments, a source sorted
  // on its primary key). The waiting keys then stay in ascending order, and
  // a check of the next such key (KeyExists) needs neither a descent nor the
  // waiting keys applied; a batch already in order is not sorted.
  void InsertKeyLater(const std::uint8_t* key, std::uint32_t record, std::size_t budget);
  bool AboveEveryKey(const std::uint8_t* key) const;
  // The key waits when it may (any key of a non-unique index, a unique one
  // above every key), else goes in at once.
  // Answers whether the key waits (false: it went into the tree at once).
  bool InsertKeyBatched(const std::uint8_t* key, std::uint32_t record, std::size_t budget);
  // Handles a batch that one more waiting key would fill (it spills or goes
  // into the tree) now, so that the keys of the record about to be written
  // all wait and a failed write can take them back (RestoreWaiting).
  void MakeRoomForKey(std::size_t budget);
  // The waiting keys as they stand, and taking back the one key that
  // arrived since (false: something else happened to the batch meanwhile).
  struct TWaitingMark {
    std::size_t Size = 0;
    bool Ascending = false;
    bool Sorted = false;
    std::vector<std::uint8_t> Last;
  };
  void MarkWaiting(TWaitingMark& mark) const;
  bool RestoreWaiting(const TWaitingMark& mark) noexcept;
  void ApplyPendingKeys();
  bool HasPendingKeys() const noexcept { return !pending_.empty() || spill_; }
  // The waiting keys will build the tree from nothing (ApplyPendingKeys).
  bool BuildsFromNothing() const { return HasPendingKeys() && TreeEmpty(); }
  // The scratch file is made in `directory` through `files`, the registry
  // of the index file's table.
  void SetSpillDirectory(std::string directory, TFileRegistry& files = FileRegistry()) {
    spill_directory_ = std::move(directory);
    spill_files_ = &files;
  }
  // From now on full batches go into the tree, none to a scratch file.
  void StopSpilling() noexcept { spill_failed_ = true; }
  // What the scratch file failed with, once (empty when it did not).
  std::string TakeSpillNotice() { return std::exchange(spill_notice_, {}); }
  // The last build failed because a spilled run could not be read back.
  bool SpillUnreadable() const noexcept { return spill_ && spill_->ReadFailed(); }
  // Whether a full batch is sorted and written on a thread of its own (the
  // default) or on the calling thread.
  void SetSpillOnThread(bool on) noexcept { spill_on_thread_ = on; }
  // Only this object changes the tree between two of its operations, apart
  // from what advances the index file's Epoch (an exclusive table): the
  // tree may then remember its greatest key, and a unique check of a key
  // above it (an ascending record identifier) needs no descent.
  void SetSoleWriter(bool sole) noexcept {
    sole_writer_ = sole;
    greatest_.Known = false;
  }
  void DeleteKey(const std::uint8_t* key);
  void ReplaceKey(const std::uint8_t* old_key, const std::uint8_t* new_key, std::uint32_t record);

  // The first entry whose key is >= `key` over its first n bytes.
  TPosition SearchNearest(const std::uint8_t* key, std::size_t n);
  TPosition First();
  TPosition Last();
  TPosition Next(TPosition p);
  TPosition Prior(TPosition p);
  // Copies the entry's key (KeyLength bytes) and returns its record number.
  std::uint32_t ReadEntry(TPosition p, std::uint8_t* key);

  // The p-th key (1-based); none when p is 0 or beyond the last key. Descends
  // by the key counts; without key statistics it walks the leaves.
  TPosition GotoPosition(std::uint64_t p);
  // The 1-based position of an entry (by the key counts, or by walking).
  std::uint64_t KeyPosition(TPosition p);
  // Number of keys in the tree.
  std::uint64_t KeyCount();

  // Frees every page of the tree (children before parents); the root becomes 0.
  // A page reached twice is corruption (nothing is freed twice).
  void FreeTree();

 private:
  struct TLevel {
    TPageRef page;
    std::size_t index = 0;
  };
  enum class TDescend { LessOrEqual, Less };
  // The levels of one operation, in the tree's scratch vector so that a
  // descent allocates nothing; emptied (the pins released) when it ends.
  struct TPathLease {
    std::vector<TLevel>& levels;
    ~TPathLease() { levels.clear(); }
  };

  bool TreeEmpty() const { return file_.GetRootPage(slot_) == 0; }
  // The remembered greatest key, when it still holds: same epoch of the
  // index file, same root page.
  bool GreatestKnown() const noexcept {
    return greatest_.Known && greatest_.Epoch == file_.Epoch() && greatest_.Root == file_.GetRootPage(slot_);
  }
  void NoteGreatest(const std::uint8_t* key);
  // A waiting (or spilled) entry: the key, then the 4-byte record number.
  std::size_t EntryStride() const noexcept { return format_.KeyLength + 4u; }
  void InsertOne(const std::uint8_t* key, std::uint32_t record);
  void ApplyPending() {
    if (HasPendingKeys()) ApplyPendingKeys();
  }
  struct TPrefixed {
    std::uint64_t High, Low;  // the key's first sixteen bytes, big-endian
    std::uint32_t Index;
  };
  // order = the indexes of `entries` (EntryStride() bytes each) in key
  // order; `sorted`: they arrived in it. Touches nothing of the tree.
  void SortEntries(const std::vector<std::uint8_t>& entries, bool sorted, std::vector<std::uint32_t>& order,
                   std::vector<TPrefixed>& prefixed) const;
  // order_ = the waiting keys' indexes in key order.
  void SortPending() { SortEntries(pending_, pending_sorted_, order_, prefixed_); }
  // A full batch: spilled as a run while the tree is empty, else into the
  // tree.
  void HandleFullBatch();
  // Hands the waiting keys to the spill thread as the next run; false when
  // the scratch file failed (now or with the last run), the keys waiting.
  bool SpillPending();
  // Waits for the run being written; a run that failed puts its keys back
  // among the waiting ones and ends the spilling. Raises nothing of the
  // failure.
  void FinishSpill();
  void NoteSpillFailure(const std::exception_ptr& error);
  // Builds the empty tree from the spilled runs and the waiting keys.
  void BulkLoad();
  struct TBuildLevel;
  void BulkAdd(std::vector<TBuildLevel>& levels, std::vector<std::uint32_t>& made, std::size_t level,
               const std::uint8_t* key, std::uint32_t pointer, std::uint64_t keys);
  TPageRef Load(std::uint32_t n, bool root);
  TPageRef LoadLeafNeighbour(std::uint32_t n);
  // Branch levels from the root down to the leaf's parent; returns the leaf.
  TPageRef Descend(const std::uint8_t* key, std::size_t n, TDescend mode, std::vector<TLevel>& path);
  TPageRef DescendEdge(bool last);
  // From the root of a tree that is not empty to its first or last leaf,
  // recording the levels in `path` when given; waiting keys stay waiting.
  TPageRef WalkEdge(bool last, std::vector<TLevel>* path);
  // The right edge down to the last leaf, its levels in `path`, when `key`
  // lies above the tree's greatest key; otherwise nothing (and no levels).
  // No key comparisons on the way: keys that arrive in ascending order (an
  // auto-increment or a record identifier) skip the binary searches.
  TPageRef DescendBeyondLast(const std::uint8_t* key, std::vector<TLevel>& path);
  std::size_t BranchSearch(const TPage& page, const std::uint8_t* key, std::size_t n, TDescend mode) const;
  std::size_t LowerBound(const TPage& page, const std::uint8_t* key, std::size_t n) const;
  std::size_t UpperBound(const TPage& page, const std::uint8_t* key) const;
  TPageRef Split(TPage& page, bool append = false);
  void Unlink(TPage& page);
  void Rebalance(TPage& parent, std::size_t j, TPage& page, bool& page_removed);
  void CollapseRoot(TPageRef root);
  void FreeSubtree(std::uint32_t n, std::size_t depth, std::vector<bool>& reached);
  void UpdateParentKey(TPage& parent, std::size_t j, const TPage& child);

  TIndexFile& file_;
  std::size_t slot_;
  const TIndexKey& key_;
  TPageFormat format_;
  std::vector<TLevel> path_;
  // The last insert went past the greatest key: try the right edge first.
  // Only a guess; DescendBeyondLast checks it against the tree.
  bool ascending_ = false;
  bool sole_writer_ = false;
  // The tree's greatest key as this object last saw it. Every operation that
  // may lower it forgets it first; an insert keeps it or raises it.
  struct TGreatest {
    bool Known = false;
    std::uint64_t Epoch = 0;
    std::uint32_t Root = 0;
    std::vector<std::uint8_t> Key;
  } greatest_;
  // Waiting keys: entries of KeyLength key bytes and a 4-byte record
  // number, in arrival order; `order_` is the sort scratch.
  std::vector<std::uint8_t> pending_;
  std::vector<std::uint32_t> order_;
  std::vector<TPrefixed> prefixed_;
  // While keys wait: the last key to arrive, whether all waiting keys
  // (spilled ones included) arrived in ascending order, and whether those
  // in memory did.
  std::vector<std::uint8_t> last_waiting_;
  bool waiting_ascending_ = false;
  bool pending_sorted_ = false;
  std::size_t budget_ = 0;  // of the last InsertKeyLater
  std::string spill_directory_;
  TFileRegistry* spill_files_ = nullptr;
  bool spill_failed_ = false;
  std::string spill_notice_;
  bool spill_on_thread_ = true;
  std::unique_ptr<TKeySpill> spill_;  // runs waiting for BulkLoad
  // The batch the spill thread sorts and writes, its scratch and its
  // outcome; the thread last, so that it is joined before they go.
  struct TSpillBatch {
    std::vector<std::uint8_t> entries;
    std::vector<std::uint32_t> order;
    std::vector<TPrefixed> prefixed;
    bool sorted = false;
    std::exception_ptr error;
  } spilling_;
  std::jthread spill_thread_;
};

}  // namespace gavrix
