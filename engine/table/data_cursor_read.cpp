/*
 * Moves a cursor over a table's records, either in natural order (slots 1 to BlockCount, skipping
 * any slot whose status byte is nonzero) or along the B-tree of the chosen index, optionally
 * limited to a key range. The cursor's state is state_ (Bof, Eof, OnRecord, Between), recno_, key_
 * and current_. Next and Prior hand off to NaturalStep or IndexStep. Those find the neighbouring
 * slot or entry and load the record into current_ through ReadSlot or LoadFromTree. SetRange
 * builds padded bound keys that InRange, RangeFirst and RangeLast test, and these also drive
 * Search, RecordCount, Position and GotoPosition. SetIndex, SetRange and CancelRange return to
 * Bof, so a walk starts again after any of them.
 */
#include "engine/table/data_cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/table/data_cursor_scopes.h"
#include "engine/table/local_session.h"
#include "engine/table/record.h"

namespace gavrix {

using namespace data_cursor_detail;

// --- Reading -----------------------------------------------------------------------------

bool TDataCursor::ReadSlot(std::int64_t n, TRecordBuffer& out) {
  TDataFile& data = Table().Data();
  // Only slots 1..BlockCount exist; outside that range the answer is false, not an error.
  if (n < 1 || n > data.BlockCount()) return false;
  // A null handle means the caches were dropped under the read, so the same slot is tried again,
  // three times at most, before the file is declared corrupt.
  for (int attempt = 0; attempt < 3; ++attempt) {
    TBufferHandle h = data.GetRecord(n, nullptr, false);
    if (!h) continue;  // another process changed the table: caches dropped
    out.assign(h->Data(), h->Data() + h->DataSize());
    // The bytes are copied before this check, so on false the caller's buffer still holds the
    // slot's image. AppendAttempt relies on this to see a deleted slot's previous occupant.
    if (out[kRecordStatusOffset] != 0) return false;
    Store32(out.data() + kRecordNumberOffset, std::int32_t(n));  // the bookmark, in memory
    return true;
  }
  Raise(GAVRIX_FILECORRUPT);
}

void TDataCursor::SetBof() noexcept {
  state_ = TState::Bof;
  recno_ = 0;
  // Clearing key_ makes IndexStep's next step start from RangeFirst or RangeLast instead of from a
  // key.
  key_.clear();
}

void TDataCursor::SetEof() noexcept {
  state_ = TState::Eof;
  recno_ = 0;
  key_.clear();
}

std::vector<TIndexDescriptor> TDataCursor::Indexes() const {
  CheckOpen();
  const TIndexFile& index = Table().Index();
  std::vector<TIndexDescriptor> out;
  // The bound is inclusive because descriptor 0 is the primary index: with 2 secondary indexes
  // this returns 3 descriptors.
  for (std::size_t k = 0; k <= index.SecondaryCount(); ++k) out.push_back(index.GetDescriptor(k));
  return out;
}

void TDataCursor::SetIndex(int number) {
  CheckOpen();
  // Index numbers run from 0 (primary) to SecondaryCount; kNaturalOrder is the only other value
  // accepted.
  if (number != kNaturalOrder && (number < 0 || std::size_t(number) > table_->Index().SecondaryCount()))
    Raise(GAVRIX_OUTOFRANGE);
  // The range's bounds were built from the old index's key layout, so they cannot carry over.
  range_.reset();
  index_ = number;
  SetBof();
}

std::string TDataCursor::IndexName(int number) const {
  if (number == 0) return "Primary";
  // Natural order has no index, hence no name.
  if (number < 0) return {};
  return Table().Index().GetDescriptor(std::size_t(number)).IndexName;
}

void TDataCursor::First() {
  CheckOpen();
  SetBof();
  Next();
  // On an empty table or range, Next leaves the cursor at Eof; it is put back at Bof so First
  // never reports Eof.
  if (state_ != TState::OnRecord) SetBof();
}

void TDataCursor::Last() {
  CheckOpen();
  SetEof();
  Prior();
  // Mirror of First: an empty walk leaves the cursor at Eof, not Bof.
  if (state_ != TState::OnRecord) SetEof();
}

bool TDataCursor::LoadFromTree(const TBTree::TPosition& p, std::optional<bool> forward) {
  const TIndexKey& k = CurrentKey();
  step_key_.resize(k.KeyLength());
  // ReadEntry fills step_key_ with the entry's key and returns the record slot the entry points
  // at.
  const std::uint32_t n = CurrentTree().ReadEntry(p, step_key_.data());
  if (forward) {
    // A forward step may land on a key equal to or above key_, and a backward step only strictly
    // below it. For example, a forward walk from key B that lands on A raises GAVRIX_INDEXCORRUPT.
    const int c = k.CompareKeys(step_key_.data(), key_.data());
    if (*forward ? c < 0 : c >= 0) Raise(GAVRIX_INDEXCORRUPT, {}, IndexName(index_));
  }
  // Swapping, not copying, keeps the old key's buffer in step_key_ for the next step to reuse.
  key_.swap(step_key_);
  // An entry pointing at an out-of-range or non-live slot means the index and data disagree.
  if (!ReadSlot(n, current_)) Raise(GAVRIX_INDEXCORRUPT, {}, IndexName(index_));
  recno_ = n;
  state_ = TState::OnRecord;
  return true;
}

bool TDataCursor::NaturalStep(bool forward, std::int64_t from) {
  TDataFile& data = Table().Data();
  const std::int64_t count = data.BlockCount();
  for (std::int64_t n = from; forward ? n <= count : n >= 1; n += forward ? 1 : -1) {
    TBufferHandle h = data.GetRecord(n, nullptr, true, forward ? TScanDirection::Forward : TScanDirection::Backward);
    // The walk restarts at the same slot n, and the restart also reads BlockCount again.
    if (!h) return NaturalStep(forward, n);  // caches dropped: read again
    if (h->Data()[kRecordStatusOffset] != 0) continue;
    current_.assign(h->Data(), h->Data() + h->DataSize());
    Store32(current_.data() + kRecordNumberOffset, std::int32_t(n));
    recno_ = n;
    state_ = TState::OnRecord;
    return true;
  }
  // Running past either end leaves the cursor at the end it ran into, with recno_ and key_
  // cleared.
  forward ? SetEof() : SetBof();
  return false;
}

bool TDataCursor::IndexStep(bool forward) {
  TBTree& tree = CurrentTree();
  const TIndexKey& k = CurrentKey();
  // A step from a key must land beyond it in the walk's direction. Keys out
  // of order in a damaged page can lead a search back to a key already
  // passed, and Next would then run for ever; LoadFromTree checks the
  // landing key instead (one comparison per step).
  const bool from_key = !key_.empty() && state_ != (forward ? TState::Bof : TState::Eof);
  TBTree::TPosition p;
  if (!from_key) {
    p = forward ? RangeFirst() : RangeLast();
  } else if (forward) {
    p = tree.SearchNearest(key_.data(), k.KeyLength());
    // SearchNearest yields the first entry at or beyond key_ (RangeLast's reasoning uses this
    // too). When the cursor is Between, key_ names a gap, so that entry is next. When it is
    // OnRecord, an entry equal to key_ is the current record and is skipped.
    if (p && state_ != TState::Between) {
      step_key_.resize(k.KeyLength());
      tree.ReadEntry(p, step_key_.data());
      if (std::memcmp(step_key_.data(), key_.data(), step_key_.size()) == 0) p = tree.Next(p);
    }
  } else {
    p = tree.SearchNearest(key_.data(), k.KeyLength());
    // The entry before the first one at or beyond key_ is the nearest key below it. If no entry
    // lies at or beyond key_, every key is below it and the tree's last is taken.
    p = p ? tree.Prior(p) : tree.Last();
  }
  // Fresh starts are skipped here because RangeFirst and RangeLast already return only in-range
  // entries.
  if (p && range_ && from_key) {
    // Stepping out of the range ends the walk as the end of the index does.
    step_key_.resize(k.KeyLength());
    tree.ReadEntry(p, step_key_.data());
    if (!InRange(step_key_.data())) p = {};
  }
  if (!p) {
    forward ? SetEof() : SetBof();
    return false;
  }
  // A fresh start has no previous key to compare with, so no order check is made.
  return from_key ? LoadFromTree(p, forward) : LoadFromTree(p);
}

std::size_t TDataCursor::BoundLength(std::size_t field_count, std::size_t string_prefix) const {
  const TIndexKey& k = CurrentKey();
  if (field_count == 0 && string_prefix == 0)
    return k.Unique() ? k.KeyLength() : k.KeyLength() - kRecordIDSuffixLength;
  // The partial length is capped at the key length, so a large field_count cannot make later
  // comparisons read past the key.
  return std::min(k.PartialLength(field_count, string_prefix), k.KeyLength());
}

bool TDataCursor::InRange(const std::uint8_t* key) const {
  if (!range_) return true;
  const TIndexKey& k = CurrentKey();
  // Only the first StartLength and EndLength bytes of each bound are compared, so a key matching a
  // partial bound on those bytes counts as inside.
  return k.CompareKeys(key, range_->Start.data(), range_->StartLength) >= 0 &&
         k.CompareKeys(key, range_->End.data(), range_->EndLength) <= 0;
}

TBTree::TPosition TDataCursor::RangeFirst() {
  TBTree& tree = CurrentTree();
  if (!range_) return tree.First();
  TBTree::TPosition p = tree.SearchNearest(range_->Start.data(), range_->StartLength);
  // No entry at or beyond the start bound means the range is empty.
  if (!p) return p;
  step_key_.resize(CurrentKey().KeyLength());
  tree.ReadEntry(p, step_key_.data());
  // The first entry at or beyond the start may already lie past the end bound; the range is then
  // empty.
  return InRange(step_key_.data()) ? p : TBTree::TPosition{};
}

TBTree::TPosition TDataCursor::RangeLast() {
  TBTree& tree = CurrentTree();
  if (!range_) return tree.Last();
  // The end bound filled high is at or beyond every key of the range: the
  // entry before the first one beyond it is the range's last.
  const std::size_t n = CurrentKey().KeyLength();
  TBTree::TPosition p = tree.SearchNearest(range_->End.data(), n);
  step_key_.resize(n);
  if (p) {
    tree.ReadEntry(p, step_key_.data());
    if (InRange(step_key_.data())) return p;
    // The entry found lies beyond the range, so the one before it is the candidate.
    p = tree.Prior(p);
  } else {
    // No entry is at or beyond the end bound, so the tree's last entry is the candidate.
    p = tree.Last();
  }
  if (!p) return p;
  tree.ReadEntry(p, step_key_.data());
  // The candidate can still lie before the start bound, as when every key falls between ranges;
  // that gives an empty range.
  return InRange(step_key_.data()) ? p : TBTree::TPosition{};
}

void TDataCursor::SetRange(std::span<const std::uint8_t> start_record, std::size_t start_fields,
                           std::span<const std::uint8_t> end_record, std::size_t end_fields) {
  CheckOpen();
  // Natural order has no key to bound.
  if (index_ < 0) Raise(GAVRIX_OUTOFRANGE);
  const std::size_t size = std::size_t(RecordSize());
  // Both records must hold a full record image, since BuildKey reads fields at their record
  // offsets.
  if (start_record.size() < size || end_record.size() < size) Raise(GAVRIX_FILECORRUPT);
  const TIndexKey& k = CurrentKey();
  TRange r;
  r.Start.assign(k.KeyLength(), 0);
  r.End.assign(k.KeyLength(), 0);
  k.BuildKey(start_record, r.Start.data());
  k.BuildKey(end_record, r.End.data());
  r.StartLength = BoundLength(start_fields, 0);
  r.EndLength = BoundLength(end_fields, 0);
  // Past its compared length, the start bound is filled low and the end bound high. With
  // start_fields and end_fields both 1 and the same first-field value, the range covers every key
  // with that value, whatever follows.
  k.FillKeyLow(r.Start.data(), r.StartLength);
  k.FillKeyHigh(r.End.data(), r.EndLength);
  // An edit in progress ends, since the record it saved may fall outside the new range.
  CancelEdit();
  range_ = std::move(r);
  SetBof();
}

void TDataCursor::CancelRange() {
  CheckOpen();
  CancelEdit();
  range_.reset();
  SetBof();
}

bool TDataCursor::Next() {
  CheckOpen();
  if (state_ == TState::Eof) return false;
  TReadScope read(Table());
  // Bof starts at slot 1. Otherwise the walk starts at the slot after recno_, which also holds
  // when Between after a deletion: deleting slot 5 and then calling Next tries slot 6.
  if (index_ < 0) return NaturalStep(true, state_ == TState::Bof ? 1 : recno_ + 1);
  return IndexStep(true);
}

bool TDataCursor::Prior() {
  CheckOpen();
  if (state_ == TState::Bof) return false;
  TReadScope read(Table());
  // From Eof the backward walk starts at the last slot; otherwise it starts at the slot before
  // recno_.
  if (index_ < 0) return NaturalStep(false, state_ == TState::Eof ? Table().Data().BlockCount() : recno_ - 1);
  return IndexStep(false);
}

void TDataCursor::Refresh() {
  CheckOpen();
  CancelEdit();  // re-reading the record ends an edit
  // The edit is cancelled even when there is no current record to read again.
  if (state_ != TState::OnRecord) return;
  TReadScope read(Table());
  // A slot that is gone or not live any more leaves current_ as it was and raises.
  if (!ReadSlot(recno_, current_)) Raise(GAVRIX_KEYORRECDELETED);
}

bool TDataCursor::Search(std::span<const std::uint8_t> record, std::size_t field_count, std::size_t string_prefix,
                         bool exact) {
  CheckOpen();
  if (index_ < 0) Raise(GAVRIX_OUTOFRANGE);
  if (record.size() < std::size_t(RecordSize())) Raise(GAVRIX_FILECORRUPT);
  TReadScope read(Table());
  const TIndexKey& k = CurrentKey();
  TBTree& tree = CurrentTree();
  std::vector<std::uint8_t> key(k.KeyLength());
  k.BuildKey(record, key.data());
  const std::size_t n = BoundLength(field_count, string_prefix);
  // Bytes past n are filled low, so SearchNearest lands on the first entry whose first n bytes are
  // at or above the given values.
  k.FillKeyLow(key.data(), n);
  TBTree::TPosition p = tree.SearchNearest(key.data(), n);
  std::vector<std::uint8_t> found(k.KeyLength());
  if (p) tree.ReadEntry(p, found.data());
  // A search key below the range start is moved up to the range's first entry, so an inexact
  // search never lands before the range.
  if (p && range_ && k.CompareKeys(found.data(), range_->Start.data(), range_->StartLength) < 0) {
    // The key lies before the range: its first record is the nearest.
    p = RangeFirst();
    if (p) tree.ReadEntry(p, found.data());
  }
  if (p && !InRange(found.data())) p = {};
  if (!p) {
    // An inexact miss moves the cursor to Eof; an exact miss leaves the cursor where it was.
    if (!exact) SetEof();
    return false;
  }
  // Only the first n bytes must match, so a partial search finds the first key sharing those
  // leading values. A mismatch returns false without moving.
  if (exact && k.CompareKeys(found.data(), key.data(), n) != 0) return false;
  LoadFromTree(p);
  return true;
}

void TDataCursor::RestorePosition(TState state, std::int64_t record_number, std::span<const std::uint8_t> key) {
  CheckOpen();
  CancelEdit();
  if (state == TState::Bof) return SetBof();
  if (state == TState::Eof) return SetEof();
  TReadScope read(Table());
  if (index_ < 0) {
    key_.clear();
    // In natural order the key is ignored and a negative number becomes 0.
    recno_ = std::max<std::int64_t>(record_number, 0);
    // A slot that is no longer live leaves the cursor Between at that number, so Next continues at
    // the following slot.
    state_ = state == TState::OnRecord && ReadSlot(recno_, current_) ? TState::OnRecord : TState::Between;
    return;
  }
  const TIndexKey& k = CurrentKey();
  // The key must have the current index's full length, since the tree searches below read
  // KeyLength bytes of it.
  if (key.size() != k.KeyLength()) Raise(GAVRIX_INVALIDKEY, {}, IndexName(index_));
  key_.assign(key.begin(), key.end());
  recno_ = 0;
  // The cursor starts Between at the key, so the next step goes to its nearest neighbour even if
  // its record is gone.
  state_ = TState::Between;
  if (state != TState::OnRecord) return;
  const TBTree::TPosition p = CurrentTree().SearchNearest(key_.data(), key_.size());
  if (!p) return;
  std::vector<std::uint8_t> at(k.KeyLength());
  CurrentTree().ReadEntry(p, at.data());
  // Only an entry with exactly the saved key puts the cursor back OnRecord; any other entry leaves
  // it Between.
  if (std::memcmp(at.data(), key_.data(), at.size()) == 0) LoadFromTree(p);
}

std::int64_t TDataCursor::RecordCount() {
  CheckOpen();
  TReadScope read(Table());
  // Without a range this is the header's live-record count, in whatever order the cursor walks.
  if (!range_) return Table().Data().Header().RecordCount;
  const TBTree::TPosition first = RangeFirst();
  if (!first) return 0;
  const TBTree::TPosition last = RangeLast();
  // The count is the distance between ordinals, inclusive: a first entry at ordinal 10 and a last
  // at 14 give 5.
  return std::int64_t(CurrentTree().KeyPosition(last) - CurrentTree().KeyPosition(first) + 1);
}

std::uint64_t TDataCursor::Position() {
  CheckOpen();
  if (state_ != TState::OnRecord) return 0;
  // In natural order the position is the slot number itself.
  if (index_ < 0) return std::uint64_t(recno_);
  TReadScope read(Table());
  TBTree::TPosition p = CurrentTree().SearchNearest(key_.data(), CurrentKey().KeyLength());
  if (!p) return 0;
  const std::uint64_t at = CurrentTree().KeyPosition(p);
  if (!range_) return at;
  const TBTree::TPosition first = RangeFirst();
  // Inside a range the position counts from the range's first entry as 1: first at ordinal 10,
  // current at 12 gives 3.
  return first ? at - CurrentTree().KeyPosition(first) + 1 : 0;
}

bool TDataCursor::GotoPosition(std::uint64_t position) {
  CheckOpen();
  TReadScope read(Table());
  if (index_ < 0) {
    TRecordBuffer r;
    // The slot is read into a local buffer, so a deleted or out-of-range slot returns false
    // without touching current_.
    if (!ReadSlot(std::int64_t(position), r)) return false;
    current_ = r;
    recno_ = std::int64_t(position);
    state_ = TState::OnRecord;
    return true;
  }
  std::uint64_t at = position;
  if (range_) {
    const TBTree::TPosition first = RangeFirst();
    if (!first || position == 0) return false;
    // Position 1 maps to the range's first entry; position 0 was rejected above because it names
    // no entry.
    at = CurrentTree().KeyPosition(first) + position - 1;
  }
  TBTree::TPosition p = CurrentTree().GotoPosition(at);
  if (!p) return false;
  if (range_) {
    step_key_.resize(CurrentKey().KeyLength());
    CurrentTree().ReadEntry(p, step_key_.data());
    // A position beyond the range's end fails without moving the cursor.
    if (!InRange(step_key_.data())) return false;
  }
  return LoadFromTree(p);
}

// --- Full-text search ---------------------------------------------------------------------

std::vector<std::uint32_t> TDataCursor::SearchText(std::string_view field, std::string_view term, bool wildcards) {
  const int n = FieldNumber(field);
  TDataTable& t = Table();
  TTextIndex* text = t.TextIndex();
  // A table without a full-text index yields no matches; there is nothing to search.
  if (!text) return {};
  TReadScope read(t);
  return text->Search(std::int16_t(n), term, wildcards);
}

}  // namespace gavrix
