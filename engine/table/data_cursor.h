// TDataCursor: one open view of one table of a local directory. It names
// the table and carries the open options (exclusive, read-only, temporary),
// creates, opens, closes, deletes and renames the table, owns the record
// buffers of the write path and the position of the read path.
//
// Cursor states:
//   closed --OpenTable--> open --CloseTable--> closed
//   open: Bof (before the first record) | OnRecord | Eof (after the last);
//         after DeleteRecord the cursor stands between the neighbours of
//         the deleted record (Next and Prior move to them).
// Invariants while open:
//   1. OnRecord: Current() holds record RecordNumber() as last read or
//      written, and in index order Key() is its key in the current index.
//   2. Every read operation of a shared table runs under the table read
//      lock, so that no other process changes the files half-way; a newly
//      taken lock that finds the table changed drops the caches first.
//   3. Every write runs under the table write lock (or the session's
//      transaction) plus the record lock of its slot; both are released on
//      every exit.
//
// Record buffers are plain byte vectors of the table's record size; field
// values go in and out through SetField / GetField (field_value.h kinds).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/errors.h"
#include "engine/table/data_directory.h"
#include "engine/table/engine_cursor.h"
#include "engine/table/field_value.h"
#include "engine/table/table_definition.h"

namespace gavrix {

enum class TTriggerKind : std::uint8_t {
  tkBeforeInsert = 0, tkAfterInsert, tkBeforeUpdate, tkAfterUpdate, tkBeforeDelete, tkAfterDelete
};

class TDataCursor : public TEngineCursor {
 public:
  // A temporary table lives in the session's private directory (unless the
  // engine creates temporary tables in their database) and is deleted when
  // its last cursor closes it.
  TDataCursor(TDataDirectory& directory, std::string table_name, bool exclusive = false, bool read_only = false,
              bool temporary = false);
  ~TDataCursor() override;

  // --- Life cycle --------------------------------------------------------------------
  void CreateTable(TTableDefinition definition) override;
  void OpenTable() override;
  void CloseTable() noexcept override;
  // --- Appends held back -------------------------------------------------------------------
  // An exclusive table keeps what was written in its buffers (and the keys
  // of its indexes) until it is closed, and a close cannot fail: this
  // writes them out and builds the indexes first (TDataTable::Finish),
  // raising what the disk answered (a full disk, an I/O error).
  void PostHeldRecords() override;
  void DiscardHeldRecords() noexcept override;
  // The table's notices (TDataTable::TakeNotices) as "Warning:" lines.
  std::vector<std::string> TakeNotices() override;
  // No trigger, engine hook before inserts or auto-increment field.
  bool CanHashAhead() const override;
  void SetIndexBuildThreads(int threads) override { Table().SetIndexBuildThreads(threads); }
  void DeleteTable() override;
  void RenameTable(std::string_view new_name);
  bool Active() const noexcept override { return table_ != nullptr; }

  const std::string& TableName() const noexcept override { return table_name_; }
  TDataDirectory& Directory() const noexcept { return directory_; }
  TDataTable& Table() const;
  const TDataFile& Data() const { return Table().Data(); }
  bool Exclusive() const noexcept { return exclusive_; }
  bool ReadOnly() const noexcept override;
  TRecordLayout Layout() const override { return Data().Layout(); }

  // --- Write path ---------------------------------------------------------------------
  void AppendRecord(std::span<std::uint8_t> record, const TAppendOptions& options = {}) override;
  // Starts editing the current record: with pessimistic locking it locks
  // the record; both protocols check that it is unchanged (8708).
  void EditRecord() override;
  void CancelEdit() noexcept override;
  void ModifyRecord(std::span<std::uint8_t> record, bool position = true, bool skip_uniqueness_check = false,
                    bool reposition = true) override;
  // record: the version the caller believes current.
  void DeleteRecord(std::span<const std::uint8_t> record, bool position = true);
  // DeleteRecord of the current record as the cursor read it.
  void DeleteCurrent() override;

  // Keep RecordID values of appended and modified records (maintenance).
  void SetKeepRecordIDs(bool on) noexcept { keep_record_ids_ = on; }
  void SetTriggersDisabled(bool on) noexcept { triggers_disabled_ = on; }

  // Hooks of this cursor (the engine's hooks apply when they are empty).
  std::function<void(TDataCursor&, TTriggerKind)> Trigger;
  std::function<TErrorAction(TDataCursor&, TErrorKind, const EGavrixEngineError&)> ErrorHook;
  // What a trigger or error hook is called about: the caller's (or the
  // written) record and its physical number (-1 for an insert not written).
  std::span<std::uint8_t> HookRecord() const noexcept { return hook_record_; }
  std::int64_t HookRecordNumber() const noexcept { return hook_record_number_; }

  // --- BLOBs ----------------------------------------------------------------------------
  // By field number on a record buffer of the caller: a copy of the current
  // record (to edit it) or a record being built. While a BLOB is open the
  // record's first-block field holds minus the buffer's handle. A successful
  // AppendRecord or ModifyRecord writes the changed values (new stamps,
  // compressed per field) and closes the BLOBs the posted record names; the
  // caller's record then holds the stored references.
  std::int64_t OpenBlob(int field, std::span<std::uint8_t> record, TBlobOpenMode mode) override;
  std::int64_t ReadBlob(int field, std::span<const std::uint8_t> record, std::int64_t offset,
                        std::span<std::uint8_t> destination) override;
  void WriteBlob(int field, std::span<std::uint8_t> record, std::int64_t offset,
                 std::span<const std::uint8_t> source) override;
  void TruncateBlob(int field, std::span<std::uint8_t> record, std::int64_t new_size) override;
  void CloseBlob(int field, std::span<std::uint8_t> record) override;
  // Size of the value (opened for a moment when it is not open).
  std::int64_t BlobSize(int field, std::span<std::uint8_t> record);
  // Releases every open BLOB of the cursor (a record given gets its
  // references back).
  void FreeBlobs(std::span<std::uint8_t> record = {});
  // The whole value of a BLOB field of the current record.
  std::vector<std::uint8_t> ReadBlobValue(int field) override;
  std::vector<std::uint8_t> ReadBlobValue(std::string_view field) { return ReadBlobValue(FieldNumber(field)); }
  // Replaces the whole value of a BLOB field of a record being appended or
  // edited (written when the record is posted).
  void SetBlobValue(std::span<std::uint8_t> record, int field, std::span<const std::uint8_t> value);
  void SetBlobValue(std::span<std::uint8_t> record, std::string_view field, std::span<const std::uint8_t> value) {
    SetBlobValue(record, FieldNumber(field), value);
  }

  // --- Reading ------------------------------------------------------------------------
  std::vector<TIndexDescriptor> Indexes() const override;
  // kNaturalOrder, 0 the primary index, 1..30 the secondary ones; ends a
  // range and puts the cursor before the first record.
  void SetIndex(int number) override;
  using TEngineCursor::SetIndex;
  int CurrentIndex() const noexcept override { return index_; }
  std::string IndexName(int number) const;

  void First() override;
  void Last() override;
  bool Next() override;
  bool Prior() override;
  bool Bof() const noexcept override { return state_ == TState::Bof; }
  bool Eof() const noexcept override { return state_ == TState::Eof; }
  bool OnRecord() const noexcept override { return state_ == TState::OnRecord; }
  const TRecordBuffer& Current() const noexcept override { return current_; }
  std::int64_t RecordNumber() const noexcept { return recno_; }
  // Re-reads the current record (8708 when it was deleted meanwhile).
  void Refresh() override;

  // Search in the current index (inside the range while one is set) with
  // the values in `record`: the first `field_count` key fields (0: all of
  // them), plus a prefix of `string_prefix` characters of the next
  // (string) field. Exact: true when found, and the cursor stands on it;
  // nearest: positions on the first key >= the search key (Eof when none)
  // and answers whether the cursor is on a record.
  bool FindKey(std::span<const std::uint8_t> record, std::size_t field_count = 0) override {
    return Search(record, field_count, 0, true);
  }
  bool FindNearest(std::span<const std::uint8_t> record, std::size_t field_count = 0) override {
    return Search(record, field_count, 0, false);
  }
  bool FindKey(std::span<const std::uint8_t> record, std::size_t field_count, std::size_t string_prefix) {
    return Search(record, field_count, string_prefix, true);
  }
  bool FindNearest(std::span<const std::uint8_t> record, std::size_t field_count, std::size_t string_prefix) {
    return Search(record, field_count, string_prefix, false);
  }

  // The range of the current index: keys k with start <= k <= end, each
  // compared over the key bytes of its first fields (a no-case index
  // holds its strings upper-cased, so the bounds match without case).
  void SetRange(std::span<const std::uint8_t> start_record, std::size_t start_fields,
                std::span<const std::uint8_t> end_record, std::size_t end_fields) override;
  void CancelRange() override;
  bool Ranged() const noexcept { return range_.has_value(); }

  // --- Full-text search ------------------------------------------------------------
  // Physical numbers of the records whose text-indexed field (string or
  // MEMO) holds the word, in key order; a term ending in "*" with wildcards
  // finds every word with that prefix. Empty without a full-text index.
  std::vector<std::uint32_t> SearchText(std::string_view field, std::string_view term, bool wildcards = false);

  // --- Position as a value -------------------------------------------------------------
  // What a client of a server holds between requests: the state, the
  // physical record number and, in index order, the current key
  // (PositionKey is empty at Bof and Eof).
  enum class TState : std::uint8_t { Bof, OnRecord, Eof, Between };
  TState State() const noexcept { return state_; }
  const std::vector<std::uint8_t>& PositionKey() const noexcept { return key_; }
  // Puts the cursor where a saved position says: Bof and Eof as such;
  // OnRecord and Between by the key in index order (10026 when its length
  // is not the index's key length) or the record number in natural order,
  // the record re-read from the files. A record gone meanwhile leaves the
  // cursor between its neighbours. Ends an edit.
  void RestorePosition(TState state, std::int64_t record_number, std::span<const std::uint8_t> key);

  // Records of the table, or of the range while one is set (by the key
  // counts of the index).
  std::int64_t RecordCount() override;
  // 1-based position of the current record in the current index (by the key
  // counts), counted from the range's first record while one is set; in
  // natural order the physical record number.
  std::uint64_t Position() override;
  bool GotoPosition(std::uint64_t position);

 private:
  class TReadScope;
  class TWriteScope;

  [[noreturn]] void Raise(std::uint16_t code, std::string_view field = {}, std::string_view index = {}) const;
  void CheckWritable() const;
  void CheckOpen() const;
  // Preconditions of create, delete and rename.
  void CheckStructureChange(bool create);
  void AllocateBuffers();
  void RunTrigger(TTriggerKind kind, std::span<std::uint8_t> record, std::int64_t number);
  TErrorAction AskErrorHook(TErrorKind kind, const EGavrixEngineError& e, std::span<std::uint8_t> record,
                            std::int64_t number);
  template <typename Attempt>
  void WithErrorHook(TErrorKind kind, std::span<std::uint8_t> record, std::int64_t number, Attempt attempt);

  void AppendAttempt(std::span<std::uint8_t> record, const TAppendOptions& options);
  void ModifyAttempt(std::span<std::uint8_t> record, bool skip_uniqueness_check);
  void DeleteAttempt(std::span<const std::uint8_t> record);
  void CheckConstraints(std::span<const std::uint8_t> record) const;
  void CheckUnique(std::span<const std::uint8_t> record, std::span<const std::uint8_t> old_record) const;
  void InsertKeys(std::span<const std::uint8_t> record, std::int64_t slot);
  void DeleteKeys(std::span<const std::uint8_t> record, std::int64_t slot);
  // Append: the words of the record being posted (MEMO values from the
  // BLOB buffers the post writes).
  void InsertTextWords(std::span<const std::uint8_t> work, std::int64_t slot);
  // Delete: the words of the stored record (before its BLOBs are emptied).
  void DeleteTextWords(std::span<const std::uint8_t> stored);
  // Modify: the words of changed fields, old from the stored record (before
  // its BLOBs are overwritten), new from the record being posted. Answers
  // whether it touched the index.
  bool UpdateTextWords(std::span<const std::uint8_t> old, std::span<const std::uint8_t> work, std::int64_t slot);
  // What posting the work record does to a BLOB field: the buffer whose
  // value it writes (null: a modified record keeps its stored value, a new
  // record gets none), or for a modified record that a field set to NULL
  // empties the stored value.
  struct TBlobPost {
    TBlobBuffer* Write = nullptr;
    bool Clear = false;
  };
  TBlobPost BlobPost(const TBlobField& f, std::span<const std::uint8_t> work, std::span<const std::uint8_t> stored,
                     bool new_record) const;
  void FlushAfterWrite(bool index_changed, bool blob_written);
  TBlobBuffers& Blobs() const;
  // Puts the values of the record's BLOB fields into the chains of the
  // slot whose stored image is slot_image (Append: the slot's previous
  // occupant, zeros for a new slot). Answers whether BLOB data was written.
  bool SaveRecordBlobs(std::span<std::uint8_t> work, std::span<const std::uint8_t> slot_image, std::int64_t slot,
                       bool new_record);
  // After a post: closes the BLOBs the caller's record names and gives it
  // the stored references of the current record.
  void ReleasePostedBlobs(std::span<std::uint8_t> record) noexcept;
  // A failed record operation leaves the table as it was before it: a
  // shared table drops its cache (each write is flushed at once), an
  // exclusive one puts back its data and BLOB blocks and headers
  // (TDataTable::BeginWriteUndo) and takes back its key changes.
  void BeginWriteUndo();
  void EndWriteUndo() noexcept;
  void UndoFailedWrite() noexcept;
  // Before an append changes anything: full batches of waiting keys are
  // handled now, so that the record's keys all wait or go in at once.
  void PrepareKeys();
  void NoteKeyChange(std::size_t slot, bool inserted, const std::vector<std::uint8_t>& key, std::int64_t record);

  // Reading helpers (under a read scope).
  bool ReadSlot(std::int64_t n, TRecordBuffer& out);
  // Moves to the entry at p. After a step (`forward` given) its key must lie
  // beyond the current key in that direction, else the index is corrupt and
  // the cursor stays where it was.
  bool LoadFromTree(const TBTree::TPosition& p, std::optional<bool> forward = std::nullopt);
  void SetBof() noexcept;
  void SetEof() noexcept;
  bool NaturalStep(bool forward, std::int64_t from);
  bool IndexStep(bool forward);
  bool Search(std::span<const std::uint8_t> record, std::size_t field_count, std::size_t string_prefix, bool exact);
  // The byte count a search or range bound on the first `field_count` key
  // fields compares (0: every field, the record-identifier suffix of a
  // non-unique index left out).
  std::size_t BoundLength(std::size_t field_count, std::size_t string_prefix) const;
  // Whether a key of the current index lies inside the range (always true
  // without one).
  bool InRange(const std::uint8_t* key) const;
  // The first and the last entry of the range (none when it is empty).
  TBTree::TPosition RangeFirst();
  TBTree::TPosition RangeLast();
  const TIndexKey& CurrentKey() const { return Table().Key(std::size_t(index_)); }
  TBTree& CurrentTree() const { return Table().Tree(std::size_t(index_)); }

  TDataDirectory& directory_;
  std::string table_name_;
  bool exclusive_;
  bool read_only_;
  bool temporary_;
  TDataTable* table_ = nullptr;
  bool keep_record_ids_ = false;
  bool triggers_disabled_ = false;

  // previous_: an append's slot as it was (reused from append to append).
  TRecordBuffer current_, saved_, work_, previous_;
  std::unique_ptr<TBlobBuffers> blobs_;  // tables with BLOB fields
  // Key scratch of the write path (kMaxKeyLength + 8 bytes each).
  mutable std::vector<std::uint8_t> key_a_, key_b_;
  TState state_ = TState::Bof;
  std::int64_t recno_ = 0;
  int index_ = 0;
  std::vector<std::uint8_t> key_;  // current key in index order
  // The range on the current index: the bounds as keys filled low (start)
  // and high (end) beyond the bytes they compare.
  struct TRange {
    std::vector<std::uint8_t> Start, End;
    std::size_t StartLength = 0, EndLength = 0;
  };
  std::optional<TRange> range_;
  std::vector<std::uint8_t> step_key_;  // scratch of LoadFromTree
  bool editing_ = false;
  bool edit_locked_ = false;

  // What the record operation under way did to the indexes of an exclusive
  // table (see UndoFailedWrite).
  struct TKeyUndo {
    struct TChange {
      std::size_t Slot;
      bool Inserted;  // else deleted
      std::uint32_t Record;
      std::vector<std::uint8_t> Key;
    };
    bool Active = false;
    bool Unsure = false;  // a tree operation failed part-way
    bool Text = false;    // the full-text index changed
    std::vector<TBTree::TWaitingMark> Marks;  // by slot
    std::vector<std::size_t> Waited;          // slots whose key waits
    std::vector<TChange> Changes;
    std::size_t ChangeCount = 0;  // Changes in use (their buffers are kept)
  } key_undo_;
  // The BLOB values the post under way writes: a failed post leaves them
  // to be written again by a retry.
  std::vector<TBlobBuffer*> posted_blobs_;

  std::span<std::uint8_t> hook_record_;
  std::int64_t hook_record_number_ = -1;
};

}  // namespace gavrix
