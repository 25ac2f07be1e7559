// TDataTable: the one object per table within one session's directory,
// shared by every cursor of that session that opens the table there. It
// owns the data, index and BLOB files, the table's password and its lock
// bookkeeping, and it is the TTableContext of its files.
//
// States:
//   closed --Open / Create--> open --Close (last cursor)--> closed
// Invariants:
//   1. Files are open exactly while the table is open.
//   2. A table is exclusive or shared for its whole opened life.
//   3. Keys and trees exist for slot 0, slots 1..SecondaryCount and slot
//      31 while the index file is open.
//   4. The cached buffers reflect the data file's change counter as last
//      read: an operation of a shared table first checks for changes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/blob/blob_buffer.h"
#include "engine/core/data_password.h"
#include "engine/files/table_context.h"
#include "engine/index/btree.h"
#include "engine/index/index_file.h"
#include "engine/index/index_page_file.h"
#include "engine/index/text_index.h"
#include "engine/locking/open_table_locks.h"
#include "engine/table/data_file.h"
#include "engine/table/table_definition.h"
#include "engine/table/table_flush.h"

namespace gavrix {

class TDataDirectory;
class TLocalSession;

class TDataTable final : public TTableContext, public TLockedTable, public TBlobHost {
 public:
  TDataTable(TDataDirectory& directory, std::string name, bool exclusive, bool temporary);
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // --- TTableContext ------------------------------------------------------------
  bool ReadOnly() const override { return read_only_; }
  bool InTransaction() const override { return locks_ && locks_->InTransaction(); }
  bool Modified() const override { return modified_; }
  void MarkModified() override { modified_ = true; }
  bool ForceBufferFlush() const override;
  bool StrictChangeDetection() const override;
  bool CheckForChanges() override;
  void* CipherContext() const override;

  // --- TLockedTable ---------------------------------------------------------------
  std::string LockTableName() const override;
  TEngineFile& LockDataFile() override;
  TSessionLockSettings SessionLockSettings() const override;
  bool RefreshIfChanged() override;
  void FlushChanges() override;
  void DiscardChanges() override;

  // --- TBlobHost ------------------------------------------------------------------
  std::string BlobTableName() const override { return DisplayName(); }
  TBlobFile& BlobFile() override;
  std::span<const TBlobField> BlobFields() const override { return blob_fields_; }
  bool ReadCurrentRecord(std::int64_t record_no, std::vector<std::uint8_t>& image) override;
  std::int32_t NextBlobStamp() override { return data_->NextBlobStamp(); }

  // --- Life cycle ---------------------------------------------------------------
  // Creation steps 6 to 9 on a validated definition; on failure every file
  // created so far is deleted and the error raised again. Leaves the table
  // closed.
  void Create(const TTableDefinition& def);
  // Opening steps 3 to 9 (files, password, index fallback, verification).
  // On failure the table is closed and the error raised again.
  void Open();
  // What closing an exclusive table writes, as a step that can fail and
  // says so: the indexes rebuilt when a failed write left them to be, the
  // records, BLOBs and headers written, then the waiting keys built into
  // the index file. A caller that must know its table is whole calls this
  // before Close; Close still writes what is left, but cannot say whether
  // it could.
  void Finish();
  // What closing does with the cache of an exclusive, writable table
  // outside a transaction: write it, or drop it (the changes were given
  // up, or a temporary table is discarded); nothing for any other table.
  // Finish writes now exactly what Close would write.
  enum class TCloseWrite : std::uint8_t { None, Write, Drop };
  TCloseWrite CloseWrite(bool discard_temporary) const noexcept;
  // The table is about to be deleted: Close writes nothing (and builds no
  // index).
  void Discard() noexcept;
  // Closing steps 2 to 6 (the caller handled the open count).
  void Close(bool discard_temporary = false) noexcept;
  // The table-level flush of its three files.
  void Flush(const TFlushOptions& options);
  // Drops what is cached and re-reads the three headers (another process
  // changed the table).
  void Refresh();
  // Re-reads the three headers and verifies them (8961, 15878).
  void VerifyHeaders();
  // Empties the index file and inserts one key per record and index,
  // keeping the index definitions (under the write lock for a shared
  // table, and only while it still needs it).
  // Builds every index afresh from the records; the same pass makes the
  // deleted-record chain and the record count again when a writer that
  // stopped half-way left them disagreeing with the slots.
  void RebuildIndexes();
  // Before a record write changes the caches.
  void BeginChange();
  // Undo of one record operation on an exclusive table: its data and BLOB
  // blocks and headers (TBufferedFile::BeginUndo). The keys are the
  // cursor's to take back; when it cannot, the indexes are built again
  // (RebuildIndexesAfterFailedWrite), or, failing that, left for the next
  // open for writing to rebuild.
  void BeginWriteUndo();
  void EndWriteUndo() noexcept;
  void UndoWrite() noexcept;
  void RebuildIndexesAfterFailedWrite() noexcept;

  // --- Table write and read access ------------------------------------------------
  // Answer whether another process changed the table (the caches were
  // dropped).
  bool ReadLock();
  void ReadUnlock() noexcept;
  bool WriteLock();
  void WriteUnlock() noexcept;
  // Answers whether a fresh read lock found the table changed.
  bool LockRecord(std::int64_t record);
  void UnlockRecord(std::int64_t record) noexcept;

  // --- Parts ------------------------------------------------------------------------
  TDataDirectory& Directory() const noexcept { return directory_; }
  TLocalSession& Session() const noexcept;
  const std::string& Name() const noexcept { return name_; }
  // What errors name: the name as the caller gave it when set.
  const std::string& DisplayName() const noexcept { return display_name_.empty() ? name_ : display_name_; }
  void SetDisplayName(std::string name) { display_name_ = std::move(name); }
  TDataFile& Data() const noexcept { return *data_; }
  TIndexFile& Index() const noexcept { return *index_; }
  TIndexPageFile* IndexPages() const noexcept { return index_pages_; }
  // The BLOB file; null for a table without BLOB fields.
  TBlobFile* Blobs() const noexcept { return blob_.get(); }
  bool HasBlobFields() const noexcept { return !blob_fields_.empty(); }
  const TBlobField* FindBlobField(std::int32_t field_no) const noexcept;
  // The text that field (a string or MEMO field of the full-text index)
  // gives in a stored record image: a string's characters, a MEMO's plain
  // value read from its chain into storage; empty when NULL. The answer
  // views the image or storage.
  std::string_view StoredText(const TFieldDescriptor& field, std::span<const std::uint8_t> image,
                              std::vector<std::uint8_t>& storage);
  // Slots in use: 0, 1..SecondaryCount, 31.
  const std::vector<std::size_t>& IndexSlots() const;
  const TIndexKey& Key(std::size_t slot) const { return *keys_.at(slot); }
  TBTree& Tree(std::size_t slot) const { return *trees_.at(slot); }
  // Inserts the keys waiting in every tree (TBTree::InsertKeyLater). Trees
  // built from nothing are built side by side on up to IndexBuildThreads()
  // threads; the first failure, in slot order, is raised once all have
  // ended (each failed tree keeps its keys waiting).
  // A tree whose spilled keys could not be read back is made again from the
  // records (slowly, without a scratch file) once the others are built.
  void ApplyPendingKeys();
  // What the table's user should know and no error told (a scratch file
  // that failed, the work done without it), one line each, since the last
  // call.
  std::vector<std::string> TakeNotices();
  // Until this is set (kIndexThreadsNotSet), the trees build one after
  // another and a tree's full batch of waiting keys spills on a thread of
  // its own. Set to 1, all index work stays on the calling thread; set to
  // more, spills run on threads of their own and up to that many trees
  // build at once.
  static constexpr int kIndexThreadsNotSet = 0;
  int IndexBuildThreads() const noexcept { return std::max(index_threads_, 1); }
  void SetIndexBuildThreads(int threads);
  bool HasPendingKeys() const noexcept;
  // Bytes of keys a tree lets wait: the index cache's size setting, so that
  // the batches are bounded by the cache settings as the cache is.
  static std::size_t PendingKeyBudget() noexcept;
  TTextIndex* TextIndex() const noexcept { return text_index_.get(); }
  // The field numbers of the full-text index (string and MEMO fields).
  std::span<const std::int16_t> TextIndexFields() const {
    const TIndexDescriptor& d = index_->GetDescriptor(kTextIndexSlot);
    return std::span(d.FieldNumbers).first(d.KeyFieldCount());
  }
  bool HasTextIndex() const noexcept;
  const TTextIndexParams& TextParams() const noexcept { return text_params_; }

  std::string DataFileName() const;
  std::string IndexFileName() const;
  std::string BlobFileName() const;

  int OpenCount() const noexcept { return open_count_; }
  void AddCursor() noexcept { ++open_count_; }
  void RemoveCursor() noexcept { --open_count_; }
  bool Opened() const noexcept { return opened_; }
  bool Exclusive() const noexcept { return exclusive_; }
  bool Temporary() const noexcept { return temporary_; }
  bool IndexesNeedRebuild() const noexcept { return indexes_need_rebuild_; }
  void ClearIndexesNeedRebuild() noexcept { indexes_need_rebuild_ = false; }
  bool Locked() const noexcept { return locks_ && (locks_->TableLocked() || locks_->TableUnlockDeferred()); }
  TOpenTableLocks* Locks() const noexcept { return locks_.get(); }
  void SetReadOnlyRequest(bool on) noexcept { read_only_request_ = on; }

  [[noreturn]] void Raise(std::uint16_t code, std::string_view field = {}, std::string_view index = {}) const;

 private:
  // The deleted-record chain and count from a scan of the slots (deleted:
  // the deleted slots, ascending).
  void RepairChain(const std::vector<std::int32_t>& deleted, std::int32_t active);
  void MakeIndexObjects(std::uint32_t page_size);
  void BuildKeys();
  // Frees the tree and inserts the key of every record into it again.
  void RebuildTree(TBTree& tree);
  // Moves the trees' notices into notices_.
  void CollectNotices();
  void OpenIndexFile();
  void CreateFreshIndexFile();
  void FindPassword();
  void VerifyDataHeader();
  void OpenBlobFile();
  void CloseFiles() noexcept;
  // A tree spills its full batches on a thread of its own unless the
  // table was told to keep index work on the calling thread (1).
  bool SpillsOnThread() const noexcept { return index_threads_ != 1; }

  TDataDirectory& directory_;
  std::string name_;
  std::string display_name_;
  int open_count_ = 0;
  bool opened_ = false;
  bool exclusive_;
  bool read_only_ = false;
  bool temporary_;
  bool indexes_need_rebuild_ = false;
  bool read_only_request_ = false;
  bool discarded_ = false;
  int index_threads_ = kIndexThreadsNotSet;
  bool modified_ = false;
  TDataPassword password_;
  std::unique_ptr<TDataFile> data_;
  std::unique_ptr<TIndexFile> index_;
  TIndexPageFile* index_pages_ = nullptr;  // owned by index_ as its page store
  std::unique_ptr<TBlobFile> blob_;
  std::vector<TBlobField> blob_fields_;
  std::array<std::unique_ptr<TIndexKey>, kIndexSlotCount> keys_;
  std::array<std::unique_ptr<TBTree>, kIndexSlotCount> trees_;
  std::vector<std::size_t> index_slots_;  // 0, 1..SecondaryCount (set with the keys)
  TTextIndexParams text_params_;
  std::unique_ptr<TTextIndex> text_index_;
  std::unique_ptr<TOpenTableLocks> locks_;
  std::vector<std::string> notices_;
  bool spill_noted_ = false;  // the scratch file's failure is in notices_
};

}  // namespace gavrix
