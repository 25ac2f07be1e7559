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
  if (n < 1 || n > data.BlockCount()) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    TBufferHandle h = data.GetRecord(n, nullptr, false);
    if (!h) continue;  // another process changed the table: caches dropped
    out.assign(h->Data(), h->Data() + h->DataSize());
    if (out[kRecordStatusOffset] != 0) return false;
    Store32(out.data() + kRecordNumberOffset, std::int32_t(n));  // the bookmark, in memory
    return true;
  }
  Raise(GAVRIX_FILECORRUPT);
}

void TDataCursor::SetBof() noexcept {
  state_ = TState::Bof;
  recno_ = 0;
  key_.clear();
}

void TDataCursor::SetEof() noexcept {
  state_ = TState::Eof;
  recno_ = 0;
  key_.clear();
}

void TDataCursor::SetIndex(int number) {
  CheckOpen();
  if (number != kNaturalOrder && (number < 0 || std::size_t(number) > table_->Index().SecondaryCount()))
    Raise(GAVRIX_OUTOFRANGE);
  if (number == index_) return;
  index_ = number;
  if (state_ == TState::OnRecord && index_ >= 0) {
    key_.assign(CurrentKey().KeyLength(), 0);
    CurrentKey().BuildKey(current_, key_.data());
  } else if (state_ != TState::OnRecord) {
    SetBof();
  }
}

void TDataCursor::SetIndex(std::string_view name) {
  CheckOpen();
  const std::string n = TrimBlanks(name);
  if (n.empty() || SameNameNoCase(n, "Primary")) return SetIndex(0);
  for (std::size_t k = 1; k <= table_->Index().SecondaryCount(); ++k)
    if (SameNameNoCase(table_->Index().GetDescriptor(k).IndexName, n)) return SetIndex(int(k));
  // The message's name slot is the field's: an unknown index name goes there.
  Raise(GAVRIX_OUTOFRANGE, n);
}

std::string TDataCursor::IndexName(int number) const {
  if (number == 0) return "Primary";
  if (number < 0) return {};
  return Table().Index().GetDescriptor(std::size_t(number)).IndexName;
}

void TDataCursor::First() {
  CheckOpen();
  SetBof();
  Next();
  if (state_ != TState::OnRecord) SetBof();
}

void TDataCursor::Last() {
  CheckOpen();
  SetEof();
  Prior();
  if (state_ != TState::OnRecord) SetEof();
}

bool TDataCursor::LoadFromTree(const TBTree::TPosition& p, std::optional<bool> forward) {
  const TIndexKey& k = CurrentKey();
  step_key_.resize(k.KeyLength());
  const std::uint32_t n = CurrentTree().ReadEntry(p, step_key_.data());
  if (forward) {
    const int c = k.CompareKeys(step_key_.data(), key_.data());
    if (*forward ? c < 0 : c >= 0) Raise(GAVRIX_INDEXCORRUPT, {}, IndexName(index_));
  }
  key_.swap(step_key_);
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
    if (!h) return NaturalStep(forward, n);  // caches dropped: read again
    if (h->Data()[kRecordStatusOffset] != 0) continue;
    current_.assign(h->Data(), h->Data() + h->DataSize());
    Store32(current_.data() + kRecordNumberOffset, std::int32_t(n));
    recno_ = n;
    state_ = TState::OnRecord;
    return true;
  }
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
    p = forward ? tree.First() : tree.Last();
  } else if (forward) {
    p = tree.SearchNearest(key_.data(), k.KeyLength());
    if (p && state_ != TState::Between) {
      step_key_.resize(k.KeyLength());
      tree.ReadEntry(p, step_key_.data());
      if (std::memcmp(step_key_.data(), key_.data(), step_key_.size()) == 0) p = tree.Next(p);
    }
  } else {
    p = tree.SearchNearest(key_.data(), k.KeyLength());
    p = p ? tree.Prior(p) : tree.Last();
  }
  if (!p) {
    forward ? SetEof() : SetBof();
    return false;
  }
  return from_key ? LoadFromTree(p, forward) : LoadFromTree(p);
}

bool TDataCursor::Next() {
  CheckOpen();
  if (state_ == TState::Eof) return false;
  TReadScope read(Table());
  if (index_ < 0) return NaturalStep(true, state_ == TState::Bof ? 1 : recno_ + 1);
  return IndexStep(true);
}

bool TDataCursor::Prior() {
  CheckOpen();
  if (state_ == TState::Bof) return false;
  TReadScope read(Table());
  if (index_ < 0) return NaturalStep(false, state_ == TState::Eof ? Table().Data().BlockCount() : recno_ - 1);
  return IndexStep(false);
}

void TDataCursor::Refresh() {
  CheckOpen();
  CancelEdit();  // re-reading the record ends an edit
  if (state_ != TState::OnRecord) return;
  TReadScope read(Table());
  if (!ReadSlot(recno_, current_)) Raise(GAVRIX_KEYORRECDELETED);
}

bool TDataCursor::Search(std::span<const std::uint8_t> record, std::size_t field_count, std::size_t string_prefix,
                         bool exact) {
  CheckOpen();
  if (index_ < 0) Raise(GAVRIX_OUTOFRANGE);
  if (record.size() < std::size_t(RecordSize())) Raise(GAVRIX_FILECORRUPT);
  TReadScope read(Table());
  const TIndexKey& k = CurrentKey();
  std::vector<std::uint8_t> key(k.KeyLength());
  k.BuildKey(record, key.data());
  std::size_t n;
  if (field_count == 0 && string_prefix == 0)
    n = k.Unique() ? k.KeyLength() : k.KeyLength() - kRecordIDSuffixLength;
  else
    n = k.PartialLength(field_count, string_prefix);
  n = std::min(n, k.KeyLength());
  k.FillKeyLow(key.data(), n);
  TBTree::TPosition p = CurrentTree().SearchNearest(key.data(), n);
  if (!p) {
    if (!exact) SetEof();
    return false;
  }
  std::vector<std::uint8_t> found(k.KeyLength());
  CurrentTree().ReadEntry(p, found.data());
  const bool equal = k.CompareKeys(found.data(), key.data(), n) == 0;
  if (exact && !equal) return false;
  LoadFromTree(p);
  return exact ? true : equal || true;
}

bool TDataCursor::FindKey(std::span<const std::uint8_t> record, std::size_t field_count, std::size_t string_prefix) {
  return Search(record, field_count, string_prefix, true);
}

bool TDataCursor::FindNearest(std::span<const std::uint8_t> record, std::size_t field_count,
                              std::size_t string_prefix) {
  return Search(record, field_count, string_prefix, false);
}

void TDataCursor::RestorePosition(TState state, std::int64_t record_number, std::span<const std::uint8_t> key) {
  CheckOpen();
  CancelEdit();
  if (state == TState::Bof) return SetBof();
  if (state == TState::Eof) return SetEof();
  TReadScope read(Table());
  if (index_ < 0) {
    key_.clear();
    recno_ = std::max<std::int64_t>(record_number, 0);
    state_ = state == TState::OnRecord && ReadSlot(recno_, current_) ? TState::OnRecord : TState::Between;
    return;
  }
  const TIndexKey& k = CurrentKey();
  if (key.size() != k.KeyLength()) Raise(GAVRIX_INVALIDKEY, {}, IndexName(index_));
  key_.assign(key.begin(), key.end());
  recno_ = 0;
  state_ = TState::Between;
  if (state != TState::OnRecord) return;
  const TBTree::TPosition p = CurrentTree().SearchNearest(key_.data(), key_.size());
  if (!p) return;
  std::vector<std::uint8_t> at(k.KeyLength());
  CurrentTree().ReadEntry(p, at.data());
  if (std::memcmp(at.data(), key_.data(), at.size()) == 0) LoadFromTree(p);
}

std::int64_t TDataCursor::RecordCount() {
  CheckOpen();
  TReadScope read(Table());
  return Table().Data().Header().RecordCount;
}

std::uint64_t TDataCursor::Position() {
  CheckOpen();
  if (state_ != TState::OnRecord) return 0;
  if (index_ < 0) return std::uint64_t(recno_);
  TReadScope read(Table());
  TBTree::TPosition p = CurrentTree().SearchNearest(key_.data(), CurrentKey().KeyLength());
  return p ? CurrentTree().KeyPosition(p) : 0;
}

bool TDataCursor::GotoPosition(std::uint64_t position) {
  CheckOpen();
  TReadScope read(Table());
  if (index_ < 0) {
    TRecordBuffer r;
    if (!ReadSlot(std::int64_t(position), r)) return false;
    current_ = r;
    recno_ = std::int64_t(position);
    state_ = TState::OnRecord;
    return true;
  }
  TBTree::TPosition p = CurrentTree().GotoPosition(position);
  if (!p) return false;
  return LoadFromTree(p);
}

// --- Full-text search ---------------------------------------------------------------------

std::vector<std::uint32_t> TDataCursor::SearchText(std::string_view field, std::string_view term, bool wildcards) {
  const int n = FieldNumber(field);
  TDataTable& t = Table();
  TTextIndex* text = t.TextIndex();
  if (!text) return {};
  TReadScope read(t);
  return text->Search(std::int16_t(n), term, wildcards);
}

}  // namespace gavrix
