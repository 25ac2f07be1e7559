/*
 * Writes records. AppendRecord, ModifyRecord and DeleteRecord each run an attempt through
 * WithErrorHook, which repeats it for as long as the error hook asks for a retry. An attempt runs
 * the before-trigger, then takes a TWriteScope and a record lock. It builds the new image in work_
 * and checks constraints and uniqueness, then calls BeginWriteUndo. Only after that does it write
 * the slot, update each index tree and the full-text index, save BLOBs and flush. An exception
 * after the first change goes to UndoFailedWrite. On a shared table that drops the cache; on an
 * exclusive one it replays key_undo_ newest first and rebuilds the indexes when the replay is not
 * sound. EditRecord keeps the image in saved_, and the optional pessimistic lock, that
 * ModifyAttempt checks by hash.
 */
#include "engine/table/data_cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/table/data_cursor_scopes.h"
#include "engine/table/local_session.h"
#include "engine/table/record.h"
#include "engine/table/value_text.h"
#include "platform/nls/locale_compare.h"

namespace gavrix {

using namespace data_cursor_detail;

namespace {

// Only engine integers of the auto-increment subtype count.
bool IsAutoInc(const TFieldDescriptor& f) { return f.Type == ftEngineInteger && f.SubType == fstAutoInc; }

template <typename T>
int Order(const T& a, const T& b) {
  // Built on operator< alone; values that are neither less nor greater give 0.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// value <=> text for a constraint; nullopt when the text has no value.
std::optional<int> CompareWithText(const TFieldDescriptor& f, const TFieldValue& value, std::string_view text,
                                   std::uint32_t locale) {
  if (f.Type == ftEngineString) {
    const std::string* s = std::get_if<std::string>(&value);
    // Strings compare by the table's locale, and a null string compares as the empty string, so
    // bounds apply to blank values too.
    return platform::LocaleCompareStr(locale, s ? *s : std::string(), text, false);
  }
  const TFieldValue bound = TextValue(f, text);
  // The bound text is parsed as a value of the field's type. If either side has no value, no
  // comparison is made and the constraint is not enforced.
  if (std::holds_alternative<std::monostate>(bound) || std::holds_alternative<std::monostate>(value))
    return std::nullopt;
  // Booleans compare as 0 and 1.
  if (auto* b = std::get_if<bool>(&value)) return Order(int(*b), int(std::get<bool>(bound)));
  if (auto* i = std::get_if<std::int64_t>(&value)) return Order(*i, std::get<std::int64_t>(bound));
  if (auto* d = std::get_if<double>(&value)) return Order(*d, std::get<double>(bound));
  // BCD values compare on their Fixed4 form.
  if (auto* c = std::get_if<TBcdValue>(&value)) return Order(c->Fixed4, std::get<TBcdValue>(bound).Fixed4);
  // Value kinds not handled above are never checked against bounds.
  return std::nullopt;
}

}  // namespace

// Runs one write attempt, asking the error hook (AskErrorHook) whether to
// retry, fail or abort when it fails; a template, so beside its callers.
template <typename Attempt>
void TDataCursor::WithErrorHook(TErrorKind kind, std::span<std::uint8_t> record, std::int64_t number, Attempt attempt) {
  // On eaRetry the whole attempt runs again from its first step, trigger included.
  for (;;) {
    try {
      attempt();
      return;
    } catch (const EGavrixEngineError& e) {
      // eaFail rethrows the engine error itself, while eaAbort replaces it with EAbort.
      switch (AskErrorHook(kind, e, record, number)) {
        case TErrorAction::eaFail: throw;
        case TErrorAction::eaAbort: throw EAbort();
        case TErrorAction::eaRetry: break;
      }
    }
  }
}

// --- Write path -------------------------------------------------------------------------------

void TDataCursor::CheckConstraints(std::span<const std::uint8_t> record) const {
  const TDataFile& data = Data();
  const std::uint32_t locale = data.Header().LocaleID;
  for (const TFieldDescriptor& f : data.Fields()) {
    const std::string_view min = f.MinValue.View(), max = f.MaxValue.View();
    // A field that is not required and has no bounds needs no check.
    if (!f.Required && min.empty() && max.empty()) continue;
    // A field's first byte is its null flag: nonzero means a value follows, as AppendAttempt
    // writes for auto-increment fields.
    const bool has_value = record[f.Offset] != 0;
    if (f.Required && !has_value) Raise(GAVRIX_REQDERR, f.Name.Get());
    // A null non-string field skips the bound checks; a null string is still checked, as empty
    // text.
    if (!has_value && f.Type != ftEngineString) continue;
    const TFieldValue value = ReadFieldValue(data, record, f.FieldNumber);
    if (!min.empty()) {
      // Bounds are compared with their blanks trimmed.
      auto c = CompareWithText(f, value, TrimBlanks(min), locale);
      if (c && *c < 0) Raise(GAVRIX_MINVALERR, f.Name.Get());
    }
    if (!max.empty()) {
      auto c = CompareWithText(f, value, TrimBlanks(max), locale);
      if (c && *c > 0) Raise(GAVRIX_MAXVALERR, f.Name.Get());
    }
  }
}

void TDataCursor::CheckUnique(std::span<const std::uint8_t> record, std::span<const std::uint8_t> old_record) const {
  TDataTable& t = Table();
  std::vector<std::uint8_t>& key = key_a_;
  std::vector<std::uint8_t>& old_key = key_b_;
  for (std::size_t slot : t.IndexSlots()) {
    const TIndexKey& k = t.Key(slot);
    if (!k.Unique()) continue;
    k.BuildKey(record, key.data());
    if (!old_record.empty()) {
      k.BuildKey(old_record, old_key.data());
      // On a modify, an unchanged key is skipped, since the record's own entry would otherwise
      // count as a duplicate.
      if (std::memcmp(key.data(), old_key.data(), k.KeyLength()) == 0) continue;
    }
    // A duplicate raises GAVRIX_KEYVIOL naming the index, with slot 0 reported as Primary.
    if (t.Tree(slot).KeyExists(key.data()))
      Raise(GAVRIX_KEYVIOL, {}, slot == 0 ? std::string("Primary") : t.Index().GetDescriptor(slot).IndexName);
  }
}

void TDataCursor::PrepareKeys() {
  TDataTable& t = Table();
  // Room is made only in the case where InsertKeys batches (exclusive, no transaction). It happens
  // before AppendAttempt's first change, so a failure here needs no undo.
  if (!t.Exclusive() || t.InTransaction()) return;
  for (std::size_t s : t.IndexSlots()) t.Tree(s).MakeRoomForKey(t.PendingKeyBudget());
}

void TDataCursor::InsertKeys(std::span<const std::uint8_t> record, std::int64_t slot) {
  TDataTable& t = Table();
  std::vector<std::uint8_t>& key = key_a_;
  // Keys of a table no one else sees wait and go in sorted batches (see
  // TBTree::InsertKeyLater): those of non-unique indexes, and those of unique
  // ones that lie above every key so far; other unique keys were checked
  // against the tree and go in at once.
  const bool batch = t.Exclusive() && !t.InTransaction();
  for (std::size_t s : t.IndexSlots()) {
    TBTree& tree = t.Tree(s);
    t.Key(s).BuildKey(record, key.data());
    if (!batch) {
      // A shared table or a transaction inserts each key straight into its tree.
      tree.InsertKey(key.data(), std::uint32_t(slot));
      continue;
    }
    if (!key_undo_.Active) {
      tree.InsertKeyBatched(key.data(), std::uint32_t(slot), t.PendingKeyBudget());
      continue;
    }
    // MarkWaiting records the tree's waiting-key state in Marks[s], which UndoFailedWrite hands to
    // RestoreWaiting. Unsure stays true if the insert throws, which forces a rebuild on undo.
    tree.MarkWaiting(key_undo_.Marks[s]);
    key_undo_.Unsure = true;
    // True means the key is held waiting, so only the slot is remembered. False means it went into
    // the tree and is logged as an insertion to delete on undo.
    if (tree.InsertKeyBatched(key.data(), std::uint32_t(slot), t.PendingKeyBudget())) {
      key_undo_.Waited.push_back(s);
      key_undo_.Unsure = false;
    } else {
      key_undo_.Unsure = false;
      NoteKeyChange(s, true, key, slot);
    }
  }
  // Full-text changes are not logged one by one; the Text flag makes an undo rebuild instead.
  if (key_undo_.Active && t.TextIndex()) key_undo_.Text = true;
  InsertTextWords(record, slot);
}

void TDataCursor::DeleteKeys(std::span<const std::uint8_t> record, std::int64_t slot) {
  TDataTable& t = Table();
  std::vector<std::uint8_t>& key = key_a_;
  for (std::size_t s : t.IndexSlots()) {
    t.Key(s).BuildKey(record, key.data());
    // Unsure is set only while undo is active. It stays true if DeleteKey throws, since the tree's
    // state is then unknown.
    key_undo_.Unsure = key_undo_.Active;
    t.Tree(s).DeleteKey(key.data());
    key_undo_.Unsure = false;
    // Logged as a deletion, so an undo inserts the key again with this slot.
    NoteKeyChange(s, false, key, slot);
  }
  DeleteTextWords(record);
}

void TDataCursor::NoteKeyChange(std::size_t slot, bool inserted, const std::vector<std::uint8_t>& key,
                                std::int64_t record) {
  if (!key_undo_.Active) return;
  auto& changes = key_undo_.Changes;
  // Changes is reused from write to write. ChangeCount counts its live entries, and the vector
  // grows only when every entry is in use.
  if (key_undo_.ChangeCount == changes.size()) changes.emplace_back();
  TKeyUndo::TChange& c = changes[key_undo_.ChangeCount++];
  c.Slot = slot;
  c.Inserted = inserted;
  c.Record = std::uint32_t(record);
  // The shared key buffer may be longer than this slot's key, so only KeyLength bytes are kept.
  c.Key.assign(key.begin(), key.begin() + std::ptrdiff_t(Table().Key(slot).KeyLength()));
}

// --- Full-text index --------------------------------------------------------------------
//
// The words of a text-indexed field come from a string field's characters
// and from a MEMO field's plain value (decompressed): the stored value for
// the record as it is on disk, the value the post writes (still in its BLOB
// buffer) for the record being posted.

namespace {
std::string_view AsText(const std::vector<std::uint8_t>& bytes) {
  // The view points into bytes and is valid only while that vector lives unchanged.
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
}  // namespace

void TDataCursor::InsertTextWords(std::span<const std::uint8_t> work, std::int64_t slot) {
  TDataTable& t = Table();
  TTextIndex* text = t.TextIndex();
  if (!text) return;
  // Words are filed under the record's RecordID as well as its slot.
  const std::int32_t id = Load32(work.data() + kRecordIDOffset);
  std::vector<std::uint8_t> unused;
  for (std::int16_t n : t.TextIndexFields()) {
    const TFieldDescriptor* f = Data().FieldByNumber(n);
    // Field numbers without a descriptor are skipped.
    if (!f) continue;
    std::string_view value;
    if (!IsBlobType(f->Type)) {
      value = t.StoredText(*f, work, unused);
    } else if (const TBlobField* b = t.FindBlobField(n)) {
      // A new record has exactly the value its post writes.
      if (const TBlobBuffer* posted = BlobPost(*b, work, {}, true).Write) value = AsText(posted->Data);
    }
    // A BLOB field without a TBlobField, or with nothing posted, is indexed with an empty value.
    text->InsertText(n, value, id, std::uint32_t(slot));
  }
}

void TDataCursor::DeleteTextWords(std::span<const std::uint8_t> stored) {
  TDataTable& t = Table();
  TTextIndex* text = t.TextIndex();
  if (!text) return;
  const std::int32_t id = Load32(stored.data() + kRecordIDOffset);
  // memo holds a MEMO's stored value read by StoredText, and the views it returns point into it.
  std::vector<std::uint8_t> memo;
  for (std::int16_t n : t.TextIndexFields())
    if (const TFieldDescriptor* f = Data().FieldByNumber(n)) text->DeleteText(n, t.StoredText(*f, stored, memo), id);
}

bool TDataCursor::UpdateTextWords(std::span<const std::uint8_t> old, std::span<const std::uint8_t> work,
                                  std::int64_t slot) {
  TDataTable& t = Table();
  TTextIndex* text = t.TextIndex();
  if (!text) return false;
  const std::int32_t old_id = Load32(old.data() + kRecordIDOffset);
  const std::int32_t new_id = Load32(work.data() + kRecordIDOffset);
  // When the RecordID changes, every field's words are refiled under the new id, even where the
  // text is the same.
  const bool same_id = old_id == new_id;
  bool changed = false;
  std::vector<std::uint8_t> before_bytes, unused;
  for (std::int16_t n : t.TextIndexFields()) {
    const TFieldDescriptor* f = Data().FieldByNumber(n);
    if (!f) continue;
    std::string_view before, after;
    if (!IsBlobType(f->Type)) {
      before = t.StoredText(*f, old, unused);
      after = t.StoredText(*f, work, unused);
      if (same_id && before == after) continue;
    } else {
      const TBlobField* b = t.FindBlobField(n);
      if (!b) continue;
      const TBlobPost post = BlobPost(*b, work, old, false);
      // A value the post keeps keeps its words (unless the RecordID changed).
      if (!post.Write && !post.Clear && same_id) continue;
      before = t.StoredText(*f, old, before_bytes);
      // After the post: the written value, empty if the post clears it, otherwise the stored value
      // unchanged.
      after = post.Write ? AsText(post.Write->Data) : post.Clear ? std::string_view() : before;
    }
    text->UpdateText(n, before, old_id, after, new_id, std::uint32_t(slot));
    changed = true;
  }
  // True when any field was refiled; ModifyAttempt then counts the index as changed.
  return changed;
}

void TDataCursor::FlushAfterWrite(bool index_changed, bool blob_written) {
  TDataTable& t = Table();
  if (!t.Exclusive()) {
    // A shared table flushes each write at once, forcing the data header and, when they changed,
    // the BLOB and index headers.
    t.Flush(TFlushOptions{
        .ForceDataHeader = true, .ForceBlobHeader = blob_written, .ForceIndexHeader = index_changed});
  } else {
    // An exclusive table only marks the headers changed and writes them later.
    t.Data().MarkHeaderChanged();
    if (index_changed && t.IndexPages()) t.IndexPages()->MarkHeaderChanged();
    if (blob_written && t.Blobs()) t.Blobs()->MarkHeaderChanged();
  }
}

void TDataCursor::BeginWriteUndo() {
  TDataTable& t = Table();
  // Undo by log runs only for an exclusive table outside a transaction; a shared table drops its
  // cache on failure instead.
  if (!t.Exclusive() || t.InTransaction()) return;
  key_undo_.Active = true;
  key_undo_.Unsure = key_undo_.Text = false;
  key_undo_.Marks.resize(kIndexSlotCount);
  key_undo_.Waited.clear();
  // Resetting the count keeps the Changes entries allocated for reuse.
  key_undo_.ChangeCount = 0;
  t.BeginWriteUndo();
}

void TDataCursor::EndWriteUndo() noexcept {
  // Posted BLOBs are forgotten on every end, whether or not undo was active.
  posted_blobs_.clear();
  if (!key_undo_.Active) return;
  key_undo_.Active = false;
  if (table_) table_->EndWriteUndo();
}

void TDataCursor::UndoFailedWrite() noexcept {
  if (!table_) return;
  // The values stay with the caller's record, to be written whole again
  // (the chains this post began are gone with the undo).
  for (TBlobBuffer* b : posted_blobs_) b->Modified = true;
  posted_blobs_.clear();
  if (!table_->Exclusive()) {
    // A shared table's cache holds nothing but this operation's changes
    // (each write is flushed at once): dropping it and re-reading the
    // headers leaves the files as the last successful write left them.
    try {
      // Inside a transaction the cache is kept. Any exception is swallowed, since the method is
      // noexcept and is called while an exception is already unwinding.
      if (!table_->InTransaction()) table_->DiscardChanges();
    } catch (...) {
    }
    return;
  }
  if (!key_undo_.Active) return;
  key_undo_.Active = false;
  TDataTable& t = *table_;
  // The key changes, newest first; then the waiting keys this record added.
  bool keys_sound = !key_undo_.Unsure && !key_undo_.Text;
  // Newest first, each change is reversed: inserted keys are deleted and deleted keys are inserted
  // again.
  for (std::size_t i = key_undo_.ChangeCount; i-- > 0;) {
    const TKeyUndo::TChange& c = key_undo_.Changes[i];
    try {
      if (c.Inserted) t.Tree(c.Slot).DeleteKey(c.Key.data());
      else t.Tree(c.Slot).InsertKey(c.Key.data(), c.Record);
    } catch (...) {
      keys_sound = false;
    }
  }
  // RestoreWaiting comes first in the expression so that it runs for every slot even once
  // keys_sound is false.
  for (std::size_t s : key_undo_.Waited) keys_sound = t.Tree(s).RestoreWaiting(key_undo_.Marks[s]) && keys_sound;
  t.UndoWrite();
  // Keys that could not be taken back one by one are built again from the
  // records; when even that fails the index-write marker stays set, and the
  // next open for writing rebuilds them.
  if (!keys_sound) t.RebuildIndexesAfterFailedWrite();
}

void TDataCursor::AppendRecord(std::span<std::uint8_t> record, const TAppendOptions& options) {
  CheckWritable();
  if (record.size() < std::size_t(RecordSize())) Raise(GAVRIX_FILECORRUPT);
  // The hook gets -1 as the record number, since no slot is chosen before the attempt.
  WithErrorHook(TErrorKind::ekInsert, record, -1, [&] { AppendAttempt(record, options); });
  ReleasePostedBlobs(record);
  if (options.PositionOnIt) {
    state_ = TState::OnRecord;
    if (index_ >= 0) {
      // key_ is rebuilt from the stored image, so the next index step moves on from the new
      // record.
      key_.assign(CurrentKey().KeyLength(), 0);
      CurrentKey().BuildKey(current_, key_.data());
    }
  }
}

void TDataCursor::AppendAttempt(std::span<std::uint8_t> record, const TAppendOptions& options) {
  TDataTable& t = Table();
  TDataFile& data = t.Data();
  // saved_ starts zeroed and then carries the chosen slot in its link field.
  std::fill(saved_.begin(), saved_.end(), 0);
  // The trigger runs before any lock is taken and may change the caller's record.
  RunTrigger(TTriggerKind::tkBeforeInsert, record, -1);
  TWriteScope write(t);
  const std::int64_t head = data.Header().DeletedHead;
  // The head of the deleted list is reused first: with DeletedHead 7 the record goes to slot 7;
  // with 0 it goes to NextRecord.
  const std::int64_t slot = head != 0 ? head : data.Header().NextRecord;
  Store32(saved_.data() + kRecordLinkOffset, std::int32_t(slot));
  TRecordLock record_lock(t, slot);
  // The slot's previous occupant: its BLOB chains pass to the new record.
  TRecordBuffer& previous = previous_;
  previous.clear();
  // ReadSlot returns false for a deleted slot but has copied it, so previous holds the old image
  // and its chains.
  if (blobs_ && head != 0) ReadSlot(head, previous);
  bool changed = false;
  try {
    // Work record: the caller's values in the slot.
    std::copy_n(record.begin(), work_.size(), work_.begin());
    work_[kRecordStatusOffset] = 0;
    // Without KeepLink the link bytes are zeroed in the image.
    if (!options.KeepLink) Store32(work_.data() + kRecordLinkOffset, 0);
    std::int32_t autoinc_max = 0;
    bool has_autoinc = false;
    for (const TFieldDescriptor& f : data.Fields()) {
      if (!IsAutoInc(f)) continue;
      has_autoinc = true;
      // A null auto-increment field takes the next counter value unless KeepAutoIncValues is set.
      if (work_[f.Offset] == 0 && !options.KeepAutoIncValues) {
        work_[f.Offset] = 1;
        Store32(work_.data() + f.Offset + 1, data.NextAutoIncValue());
      }
      // The highest set value goes to NoteAutoIncValue, so a caller's explicit 50 moves the
      // counter past 50.
      if (work_[f.Offset]) autoinc_max = std::max(autoinc_max, Load32(work_.data() + f.Offset + 1));
    }
    CheckConstraints(work_);
    // A new RecordID is assigned unless keep_record_ids_ is set.
    if (!keep_record_ids_) Store32(work_.data() + kRecordIDOffset, data.NextRecordID());
    if (options.ComputeHash) {
      const TDigest hash = data.RecordHash(work_);
      std::memcpy(work_.data() + kRecordHashOffset, hash.data(), hash.size());
    }
    if (!options.SkipUniquenessCheck) CheckUnique(work_, {});
    PrepareKeys();

    // Everything before this point changed nothing, so a failure needs no undo; from here on, any
    // exception undoes the write.
    changed = true;
    BeginWriteUndo();
    TBufferHandle h = data.NewRecordSlot();
    // The new slot must be the one chosen and locked above.
    if (!h || h->BlockNumber() != slot) Raise(GAVRIX_FILECORRUPT);
    std::memcpy(h->Data(), work_.data(), work_.size());
    h->MarkModified();
    // The handle is released before the keys go in.
    h.Release();
    data.IncrementRecordCount();
    if (has_autoinc && autoinc_max > 0) data.NoteAutoIncValue(autoinc_max);
    data.NoteRecordID(Load32(work_.data() + kRecordIDOffset));
    InsertKeys(work_, slot);
    bool blob_written = false;
    if (blobs_) {
      // A zeroed previous image gives the new record no chains to inherit.
      if (previous.empty()) previous.assign(work_.size(), 0);
      const std::int32_t link = Load32(work_.data() + kRecordLinkOffset);
      blob_written = SaveRecordBlobs(work_, previous, slot, true);
      // SaveRecordBlobs may change the link bytes; the earlier value is put back before the slot
      // is written again.
      Store32(work_.data() + kRecordLinkOffset, link);
      TBufferHandle stored = data.GetRecord(slot);
      if (!stored) Raise(GAVRIX_FILECORRUPT);
      // The slot is written a second time so it holds the BLOB references the save filled in.
      std::memcpy(stored->Data(), work_.data(), work_.size());
      stored->MarkModified();
    }
    current_ = work_;
    Store32(current_.data() + kRecordNumberOffset, std::int32_t(slot));
    recno_ = slot;
    // The caller's record learns its slot through its link field.
    Store32(record.data() + kRecordLinkOffset, std::int32_t(slot));
    FlushAfterWrite(true, blob_written);
    EndWriteUndo();
  } catch (...) {
    if (changed) UndoFailedWrite();
    throw;
  }
  // The lock is released before the after-trigger. On an exception the TRecordLock destructor
  // releases it instead.
  record_lock.Release();
  RunTrigger(TTriggerKind::tkAfterInsert, work_, slot);
}

void TDataCursor::EditRecord() {
  CheckWritable();
  if (state_ != TState::OnRecord) Raise(GAVRIX_NOCURRREC);
  TDataTable& t = Table();
  // Pessimistic locking applies only to shared tables.
  const bool pessimistic = t.Session().Settings.LockProtocol == TLockProtocol::lpPessimistic && !t.Exclusive();
  if (pessimistic && !edit_locked_) {
    t.LockRecord(recno_);
    edit_locked_ = true;
  }
  TReadScope read(t);
  TRecordBuffer now;
  // The slot is read again and compared by hash with the cursor's image. A record changed or
  // deleted by another writer ends the edit, along with its lock, and raises.
  if (!ReadSlot(recno_, now) || !SameHash(now, current_)) {
    CancelEdit();
    Raise(GAVRIX_KEYORRECDELETED);
  }
  // saved_ is the image ModifyAttempt compares with the stored record.
  saved_ = current_;
  editing_ = true;
}

void TDataCursor::CancelEdit() noexcept {
  // Releases only the lock EditRecord took.
  if (edit_locked_ && table_) table_->UnlockRecord(recno_);
  edit_locked_ = false;
  editing_ = false;
}

void TDataCursor::ModifyRecord(std::span<std::uint8_t> record, bool position, bool skip_uniqueness_check,
                               bool reposition) {
  CheckWritable();
  if (state_ != TState::OnRecord) Raise(GAVRIX_NOCURRREC);
  if (record.size() < std::size_t(RecordSize())) Raise(GAVRIX_FILECORRUPT);
  // Without EditRecord, the hash check compares against the image the cursor last read.
  if (!editing_) saved_ = current_;
  WithErrorHook(TErrorKind::ekUpdate, record, recno_, [&] { ModifyAttempt(record, skip_uniqueness_check); });
  CancelEdit();
  ReleasePostedBlobs(record);
  // The caller gets the stored image, with its kept RecordID and new hash.
  if (reposition) std::copy(current_.begin(), current_.end(), record.begin());
  Store32(record.data() + kRecordLinkOffset, std::int32_t(recno_));
  if (position && index_ >= 0) {
    key_.assign(CurrentKey().KeyLength(), 0);
    CurrentKey().BuildKey(current_, key_.data());
  }
}

void TDataCursor::ModifyAttempt(std::span<std::uint8_t> record, bool skip_uniqueness_check) {
  TDataTable& t = Table();
  TDataFile& data = t.Data();
  RunTrigger(TTriggerKind::tkBeforeUpdate, record, recno_);
  TWriteScope write(t);
  const std::int64_t slot = recno_;
  std::optional<TRecordLock> record_lock;
  TRecordBuffer old;
  if (!ReadSlot(slot, old)) Raise(GAVRIX_KEYORRECDELETED);
  if (!t.Exclusive()) {
    if (!SameHash(saved_, old)) Raise(GAVRIX_KEYORRECDELETED);
    // On a shared table the stored hash must still match saved_, and the slot is locked unless
    // EditRecord already holds its lock.
    if (!edit_locked_) record_lock.emplace(t, slot);
  }
  bool changed = false;
  try {
    std::copy_n(record.begin(), work_.size(), work_.begin());
    work_[kRecordStatusOffset] = 0;
    Store32(work_.data() + kRecordLinkOffset, 0);
    CheckConstraints(work_);
    // The old RecordID is kept unless keep_record_ids_ is set.
    if (!keep_record_ids_) std::memcpy(work_.data() + kRecordIDOffset, old.data() + kRecordIDOffset, 4);
    // The hash is always recomputed, so the next modify can detect changes by others.
    const TDigest hash = data.RecordHash(work_);
    std::memcpy(work_.data() + kRecordHashOffset, hash.data(), hash.size());
    if (!skip_uniqueness_check) CheckUnique(work_, old);
    changed = true;
    BeginWriteUndo();
    // Keys before BLOBs: the old words of a MEMO come from its stored value,
    // whose chain the post then overwrites in place.
    bool key_changed = false;
    std::vector<std::uint8_t>& a = key_a_;
    std::vector<std::uint8_t>& b = key_b_;
    for (std::size_t s : t.IndexSlots()) {
      const TIndexKey& k = t.Key(s);
      k.BuildKey(old, a.data());
      k.BuildKey(work_, b.data());
      // Keys that did not change stay in their trees. A changed key is deleted and reinserted, and
      // both steps are logged for undo.
      if (std::memcmp(a.data(), b.data(), k.KeyLength()) == 0) continue;
      key_undo_.Unsure = key_undo_.Active;
      t.Tree(s).DeleteKey(a.data());
      NoteKeyChange(s, false, a, slot);
      t.Tree(s).InsertKey(b.data(), std::uint32_t(slot));
      NoteKeyChange(s, true, b, slot);
      key_undo_.Unsure = false;
      key_changed = true;
    }
    // Text is set before the full-text update, so its failure leads to a rebuild.
    key_undo_.Text = t.TextIndex() != nullptr;
    if (UpdateTextWords(old, work_, slot)) key_changed = true;
    bool blob_written = false;
    if (blobs_) {
      blob_written = SaveRecordBlobs(work_, old, slot, false);
      Store32(work_.data() + kRecordLinkOffset, 0);
    }
    TBufferHandle h = data.GetRecord(slot);
    if (!h) Raise(GAVRIX_FILECORRUPT);
    std::memcpy(h->Data(), work_.data(), work_.size());
    h->MarkModified();
    h.Release();
    data.NoteRecordID(Load32(work_.data() + kRecordIDOffset));
    current_ = work_;
    Store32(current_.data() + kRecordNumberOffset, std::int32_t(slot));
    // The index header is forced only when some key or some word changed.
    FlushAfterWrite(key_changed, blob_written);
    EndWriteUndo();
  } catch (...) {
    if (changed) UndoFailedWrite();
    throw;
  }
  RunTrigger(TTriggerKind::tkAfterUpdate, work_, slot);
}

void TDataCursor::DeleteRecord(std::span<const std::uint8_t> record, bool position) {
  CheckWritable();
  if (state_ != TState::OnRecord) Raise(GAVRIX_NOCURRREC);
  // The caller's bytes are copied, because the error hook takes a writable record.
  TRecordBuffer caller(record.begin(), record.end());
  WithErrorHook(TErrorKind::ekDelete, caller, recno_, [&] { DeleteAttempt(caller); });
  CancelEdit();
  // Between keeps recno_ and key_, so Next and Prior continue from the deleted record's place.
  state_ = TState::Between;
  (void)position;
}

void TDataCursor::DeleteCurrent() {
  CheckOpen();
  if (state_ != TState::OnRecord) Raise(GAVRIX_NOCURRREC);
  // The cursor's own image stands in for the caller's, so the hash check compares against what was
  // read.
  DeleteRecord(current_, true);
}

void TDataCursor::DeleteAttempt(std::span<const std::uint8_t> record) {
  TDataTable& t = Table();
  TDataFile& data = t.Data();
  saved_ = current_;
  RunTrigger(TTriggerKind::tkBeforeDelete, current_, recno_);
  TWriteScope write(t);
  const std::int64_t slot = recno_;
  std::optional<TRecordLock> record_lock;
  // The slot is locked unless EditRecord already holds its lock.
  if (!edit_locked_) record_lock.emplace(t, slot);
  TRecordBuffer old;
  const bool present = ReadSlot(slot, old);
  // A shared table requires the stored record to match the caller's by hash; an exclusive one only
  // requires it to exist.
  if (!t.Exclusive() && (!present || !SameHash(record, old))) Raise(GAVRIX_KEYORRECDELETED);
  if (!present) Raise(GAVRIX_KEYORRECDELETED);
  bool changed = false;
  try {
    changed = true;
    BeginWriteUndo();
    // The record's words leave the full-text index before its BLOB values
    // are emptied: a MEMO's words are read from its stored value.
    key_undo_.Text = t.TextIndex() != nullptr;
    DeleteKeys(old, slot);
    // The deleted record keeps naming its chains, which stay with the slot
    // for its next record; they are emptied once the deletion is written.
    if (blobs_)
      for (const TBlobField& f : t.BlobFields())
        t.BlobFile().EmptyChainLater(Load32(old.data() + f.Offset + 1), Load32(old.data() + f.Offset + 5));
    // Freeing the slot must succeed, or the file is treated as corrupt and the write undone.
    if (!data.DeleteRecordSlot(slot)) Raise(GAVRIX_FILECORRUPT);
    FlushAfterWrite(true, false);
    EndWriteUndo();
  } catch (...) {
    if (changed) UndoFailedWrite();
    throw;
  }
  // The after-delete trigger sees a zeroed image together with the freed slot number.
  std::fill(work_.begin(), work_.end(), 0);
  RunTrigger(TTriggerKind::tkAfterDelete, work_, slot);
}

}  // namespace gavrix
