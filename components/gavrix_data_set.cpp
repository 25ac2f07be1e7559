/*
 * Runs the dataset's state machine over an engine cursor. Editing works on edit_buffer_, browsing
 * reads the cursor's current record, and every move first posts a pending edit through
 * CheckBrowseMode. Field objects and BLOB streams call back through GetFieldData, SetFieldData and
 * the BLOB operations, which choose edit_buffer_ or browse_copy_ by state. blob_modified_ is
 * indexed by field number and cleared whenever a record is started, posted or cancelled. Key
 * lookups build a probe record with KeyRecord from the current index, and Locate either borrows a
 * fitting index or reads the records, returning to its start with GotoRecord.
 */
#include "components/gavrix_data_set.h"

#include <algorithm>


#include "components/definition_list.h"
#include "engine/core/data_engine.h"
#include "engine/core/errors.h"

namespace gavrix {

// --- TGavrixBaseDataSet ---------------------------------------------------------------------

TGavrixField* TGavrixBaseDataSet::FindField(std::string_view name) noexcept {
  // Linear scan with SameName; when two fields share a name, the first one is answered.
  for (auto& f : fields_)
    if (SameName(f->FieldName(), name)) return f.get();
  return nullptr;
}

TGavrixField& TGavrixBaseDataSet::FieldByName(std::string_view name) {
  TGavrixField* f = FindField(name);
  if (!f) RaiseNamed("Field '" + std::string(name) + "' not found");
  return *f;
}

void TGavrixBaseDataSet::RaiseNamed(const std::string& text) const { RaiseOwnedError(name_, text); }

void TGavrixBaseDataSet::CheckInactive() const {
  if (Active()) RaiseNamed("Cannot perform this operation on an open dataset");
}

void TGavrixBaseDataSet::CheckEditing() const {
  // Unlike RaiseNamed, this error carries no component name.
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
    throw EDatabaseError("Dataset is not in edit or insert mode");
}

// --- TGavrixDataSet ---------------------------------------------------------------------------

TGavrixDataSet::~TGavrixDataSet() { Close(); }

TGavrixField& TGavrixDataSet::AddPersistentField(std::string name, TFieldType type, std::int32_t size, bool required) {
  CheckInactive();
  // Numbers start at 1 and follow creation order: the third field made gets number 3.
  const int field_no = PersistentFieldCount() + 1;
  persistent_fields_.push_back(MakeField(*this, std::move(name), type, size, field_no, required));
  return *persistent_fields_.back();
}

void TGavrixDataSet::Open() {
  if (Active()) return;
  if (BeforeOpen) BeforeOpen(*this);
  // The cursor is stored before the try, so the Close in the catch closes it and AfterCursorClosed
  // runs.
  cursor_ = OpenEngineCursor();
  try {
    CreateFields();
    // Holds one slot per field plus slot 0, so 1-based field numbers index it directly; 3 fields
    // give 4 entries.
    blob_modified_.assign(fields_.size() + 1, 0);
    ranged_ = false;
    // Browse state is set before SelectOrder and First, so any check made during SelectOrder that
    // the dataset is active passes.
    SetState(TDataSetState::dsBrowse);
    SelectOrder();
    cursor_->First();
    bof_ = true;
  } catch (...) {
    Close();
    throw;
  }
  if (AfterOpen) AfterOpen(*this);
}

void TGavrixDataSet::Close() noexcept {
  // Returns early only when neither a cursor nor an active state remains, so a failed Open, which
  // has a cursor but is still inactive, is still cleaned up.
  if (!cursor_ && !Active()) return;
  // Cancel runs while fields_ and the cursor still exist, so it can close the BLOBs of the pending
  // record.
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) Cancel();
  fields_.clear();
  SetState(TDataSetState::dsInactive);
  // Recorded before the reset, so AfterCursorClosed fires only when a cursor was actually freed.
  const bool had_cursor = cursor_ != nullptr;
  if (cursor_) cursor_->CloseTable();
  cursor_.reset();
  edit_buffer_.clear();
  browse_copy_.clear();
  blob_modified_.clear();
  ranged_ = false;
  if (had_cursor) AfterCursorClosed();
}

void TGavrixDataSet::CheckActive() const {
  if (!Active()) RaiseNamed("Cannot perform this operation on a closed dataset");
}

void TGavrixDataSet::CheckBrowseMode() {
  CheckActive();
  if (State() != TDataSetState::dsBrowse) Post();
}

void TGavrixDataSet::Append() {
  CheckBrowseMode();
  // CopyOnAppend: the values of the current record, the BLOB values read
  // whole so that the copy writes values of its own (two records never
  // share the blocks of one value).
  const bool copy = copy_on_append_ && cursor_->OnRecord();
  TEngineCursor::TRecordBuffer source;
  std::vector<std::pair<TGavrixField*, TValue>> blob_values;
  if (copy) {
    // Taken before InitializeRecord and the switch to insert state, while the fields still read
    // the current record, so the BLOB values come from that record.
    source = cursor_->Current();
    for (const auto& f : fields_)
      if (f->IsBlob()) blob_values.emplace_back(f.get(), f->Value());
  }
  edit_buffer_.assign(std::size_t(cursor_->RecordSize()), 0);  // keeps its room from record to record
  cursor_->InitializeRecord(edit_buffer_);
  ResetBlobState();
  // Insert state is set before the copy, so field->SetValue passes CheckEditing and writes into
  // edit_buffer_.
  SetState(TDataSetState::dsInsert);
  try {
    if (copy) {
      for (const auto& f : fields_)
        if (!f->IsBlob() && f->DataType() != ftAutoInc)  // the engine numbers the copy
          cursor_->SetField(edit_buffer_, f->FieldNo(), cursor_->GetField(source, f->FieldNo()));
      for (auto& [field, value] : blob_values)
        if (!value.IsNull()) field->SetValue(value);
    }
    if (OnNewRecord) OnNewRecord(*this);
  } catch (...) {
    // Cancel returns to browse and closes any BLOB the copy opened, so a throwing OnNewRecord
    // leaves no half-made record.
    Cancel();
    throw;
  }
}

void TGavrixDataSet::Edit() {
  CheckActive();
  // Already editing or inserting: nothing changes and the pending buffer stays.
  if (State() != TDataSetState::dsBrowse) return;
  cursor_->EditRecord();
  // Field writes now go to edit_buffer_ until Post or Cancel.
  edit_buffer_ = cursor_->Current();
  ResetBlobState();
  SetState(TDataSetState::dsEdit);
}

void TGavrixDataSet::Post() {
  CheckEditing();
  if (BeforePost) BeforePost(*this);
  // Loops only while OnPostError answers daRetry. Each pass posts the buffer again, which the
  // handler may have changed.
  for (;;) {
    try {
      if (State() == TDataSetState::dsInsert) {
        cursor_->AppendRecord(edit_buffer_);
      } else {
        cursor_->ModifyRecord(edit_buffer_);
      }
      break;
    } catch (const EAbort&) {
      // EAbort passes through without asking OnPostError.
      throw;
    } catch (const std::exception& e) {
      TDataAction action = TDataAction::daFail;
      if (OnPostError) OnPostError(*this, e, action);
      if (action == TDataAction::daAbort) throw EAbort();
      // daFail rethrows the original error. In every failing case the state and buffer stay as
      // they were.
      if (action != TDataAction::daRetry) throw;
    }
  }
  ResetBlobState();
  edit_buffer_.clear();
  SetState(TDataSetState::dsBrowse);
  bof_ = false;
  if (AfterPost) AfterPost(*this);
}

void TGavrixDataSet::Cancel() noexcept {
  // A new record reaches the cursor only at Post, so only an edit is cancelled in the engine.
  if (State() == TDataSetState::dsEdit) cursor_->CancelEdit();
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) {
    // Every BLOB field is closed, whether modified or not, because a stream that wrote leaves its
    // value open for the record.
    if (cursor_)
      for (const auto& f : fields_)
        if (f->IsBlob()) CloseBlob(f->FieldNo());
    ResetBlobState();
    edit_buffer_.clear();
    SetState(TDataSetState::dsBrowse);
  }
}

void TGavrixDataSet::Delete() {
  CheckActive();
  // An unposted record is simply discarded; nothing reaches the engine.
  if (State() == TDataSetState::dsInsert) return Cancel();
  if (State() == TDataSetState::dsEdit) Cancel();
  if (!cursor_->OnRecord()) RaiseNamed("Cannot perform this operation on an empty dataset");
  if (BeforeDelete) BeforeDelete(*this);
  cursor_->DeleteCurrent();
  // The cursor stands between the deleted record's neighbours.
  if (!cursor_->Next()) cursor_->Prior();
  bof_ = false;
  if (AfterDelete) AfterDelete(*this);
}

void TGavrixDataSet::First() {
  CheckBrowseMode();
  cursor_->First();
  bof_ = true;
}

void TGavrixDataSet::Next() {
  CheckBrowseMode();
  // bof_ stays set when Next fails, for example on an empty dataset right after First.
  if (cursor_->Next()) bof_ = false;
}

void TGavrixDataSet::Prior() {
  CheckBrowseMode();
  cursor_->Prior();
  // Running off the start leaves the cursor on no record, and that is what sets bof_.
  bof_ = !cursor_->OnRecord();
}

void TGavrixDataSet::Last() {
  CheckBrowseMode();
  cursor_->Last();
  // The engine stands after the last record: read it.
  if (!cursor_->OnRecord()) cursor_->Prior();
  bof_ = !cursor_->OnRecord();
}

int TGavrixDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  // Example: MoveBy(-3) with two records before the current one moves -2 and leaves distance at
  // -1, so bof_ is set; a full move clears it.
  for (; distance > 0 && cursor_->Next(); --distance) ++moved;
  for (; distance < 0 && cursor_->Prior(); ++distance) --moved;
  bof_ = distance < 0;
  return moved;
}

// Without a cursor the dataset counts as being at both ends.
bool TGavrixDataSet::Eof() const noexcept { return !cursor_ || !cursor_->OnRecord(); }

bool TGavrixDataSet::Bof() const noexcept { return !cursor_ || bof_ || cursor_->Bof(); }

std::int64_t TGavrixDataSet::RecNo() {
  CheckActive();
  // A new record has no position yet.
  if (State() == TDataSetState::dsInsert || !cursor_->OnRecord()) return 0;
  return std::int64_t(cursor_->Position());
}

void TGavrixDataSet::Refresh() {
  CheckBrowseMode();
  cursor_->Refresh();
}

std::int64_t TGavrixDataSet::RecordCount() {
  CheckActive();
  // With FilterRecordCounts off a ranged dataset answers the count of its
  // visible records, otherwise the engine's count; the engine's count of a
  // cursor limited to a range is that of the range's records already, so
  // both come down to the cursor's own count.
  return cursor_->RecordCount();
}

// --- Keys and ranges -----------------------------------------------------------------------

std::vector<std::string> TGavrixDataSet::KeyFieldNames(const TIndexDescriptor& index) const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < index.KeyFieldCount(); ++i) {
    const std::int16_t n = index.FieldNumbers[i];
    if (n == kRecordIDField) {
      names.emplace_back("RecordID");
    } else if (n == kRecordHashField) {
      names.emplace_back("RecordHash");
    } else {
      const auto& fields = cursor_->Layout().Fields;
      // A number outside 1..field count gives an empty name rather than an out-of-range read.
      names.push_back(n >= 1 && std::size_t(n) <= fields.size() ? fields[std::size_t(n) - 1].Name.Get() : "");
    }
  }
  return names;
}

TEngineCursor::TRecordBuffer TGavrixDataSet::KeyRecord(const std::vector<TValue>& key) const {
  const int current = cursor_->CurrentIndex();
  if (current == TEngineCursor::kNaturalOrder) RaiseNamed("No index is selected");
  const TIndexDescriptor index = cursor_->Indexes().at(std::size_t(current));
  // Fewer values than key fields are allowed: key.size() travels with the record, so only that
  // many leading fields are compared.
  if (key.size() > index.KeyFieldCount()) RaiseNamed("Too many key values for the index");
  TEngineCursor::TRecordBuffer record = cursor_->NewRecordBuffer();
  const TRecordLayout layout = cursor_->Layout();
  for (std::size_t i = 0; i < key.size(); ++i) {
    const std::int16_t n = index.FieldNumbers[i];
    if (n == kRecordIDField) {
      // The system field sits in the record prefix, little-endian.
      const auto id = std::int32_t(key[i].AsInteger());
      // Example: id 0x01020304 is stored as the bytes 04 03 02 01 from kRecordIDOffset on.
      for (int b = 0; b < 4; ++b) record[kRecordIDOffset + std::size_t(b)] = std::uint8_t(std::uint32_t(id) >> (8 * b));
      continue;
    }
    // The open field objects are searched by number; StoreInto then writes the value into the
    // probe record according to the layout.
    const auto it = std::find_if(fields_.begin(), fields_.end(), [&](const auto& f) { return f->FieldNo() == n; });
    if (it == fields_.end()) RaiseNamed("Field number " + std::to_string(n) + " of the index has no field object");
    (*it)->StoreInto(layout, record, key[i]);
  }
  return record;
}

bool TGavrixDataSet::FindKey(const std::vector<TValue>& key) {
  CheckBrowseMode();
  const bool found = cursor_->FindKey(KeyRecord(key), key.size());
  // bof_ is cleared whether or not the key was found.
  bof_ = false;
  return found;
}

bool TGavrixDataSet::FindNearest(const std::vector<TValue>& key) {
  CheckBrowseMode();
  const bool on = cursor_->FindNearest(KeyRecord(key), key.size());
  bof_ = false;
  return on;
}

void TGavrixDataSet::SetRange(const std::vector<TValue>& start, const std::vector<TValue>& end) {
  CheckBrowseMode();
  // Each bound is built from the current index over its own count of values.
  cursor_->SetRange(KeyRecord(start), start.size(), KeyRecord(end), end.size());
  ranged_ = true;
  cursor_->First();
  bof_ = true;
}

void TGavrixDataSet::CancelRange() {
  CheckBrowseMode();
  // Without a range the position is kept; with one, the dataset returns to the first record.
  if (!ranged_) return;
  cursor_->CancelRange();
  ranged_ = false;
  cursor_->First();
  bof_ = true;
}

void TGavrixDataSet::GotoRecord(const TEngineCursor::TRecordBuffer& record) {
  if (cursor_->CurrentIndex() == TEngineCursor::kNaturalOrder) {
    // Natural order gives no key to search by, so records are compared whole from the first one;
    // if none matches, the cursor ends on no record.
    for (cursor_->First(); cursor_->OnRecord(); cursor_->Next())
      if (cursor_->Current() == record) return;
    return;
  }
  // Records of equal keys stand side by side: the record is among them.
  if (!cursor_->FindKey(record)) return;
  // Walks forward over the records with an equal key until one matches byte for byte; among
  // identical records, the first one is taken.
  while (cursor_->OnRecord() && cursor_->Current() != record) {
    if (!cursor_->Next()) return;
  }
}

void TGavrixDataSet::ApplyIndex(const std::string& index_name, const std::string& index_field_names) {
  // With no cursor there is nothing to select, and it returns quietly.
  if (!cursor_) return;
  CheckBrowseMode();
  if (index_field_names.empty()) {
    cursor_->SetIndex(std::string_view(index_name));
  } else {
    const std::vector<std::string> wanted = SplitNames(index_field_names);
    const std::vector<TIndexDescriptor> indexes = cursor_->Indexes();
    // An index on exactly these fields first, else one that begins with them.
    int chosen = -1;
    // Two passes: the first accepts only equal key counts, the second any index with at least as
    // many key fields, and chosen ends both at the first hit. Example: wanted {Name} with indexes
    // (Name, City), then (Name): the first pass picks (Name).
    for (const bool exact : {true, false})
      for (std::size_t k = 0; k < indexes.size() && chosen < 0; ++k) {
        const std::vector<std::string> names = KeyFieldNames(indexes[k]);
        if (exact ? names.size() != wanted.size() : names.size() < wanted.size()) continue;
        if (std::equal(wanted.begin(), wanted.end(), names.begin(), SameName)) chosen = int(k);
      }
    if (chosen < 0) RaiseNamed("No index for fields '" + index_field_names + "'");
    cursor_->SetIndex(chosen);
  }
  // Selecting an index drops any range.
  ranged_ = false;
  cursor_->First();
  bof_ = true;
}

namespace {

bool ValueMatches(const TValue& field, const TValue& wanted, std::uint8_t options) {
  // Null matches only null.
  if (wanted.IsNull() || field.IsNull()) return wanted.IsNull() && field.IsNull();
  // A non-text wanted value matches an equal value or one with the same text form, so the kinds
  // may differ.
  if (wanted.Kind() != TValueKind::vkText) return field == wanted || field.AsText() == wanted.AsText();
  std::string have = field.AsText();
  std::string want = wanted.AsBytes();
  // For a partial key the field's text is cut to the wanted length: 'Smithers' against 'Smi'
  // compares 'Smi'.
  if (options & loPartialKey) have = have.substr(0, want.size());
  if (options & loCaseInsensitive) return SameName(have, want);
  return have == want;
}

}  // namespace

bool TGavrixDataSet::Locate(std::string_view fields, const std::vector<TValue>& values, std::uint8_t options) {
  CheckBrowseMode();
  const std::vector<std::string> names = SplitNames(fields);
  if (names.size() != values.size()) RaiseNamed("Locate needs one value per field");
  std::vector<TGavrixField*> located;
  for (const std::string& n : names) located.push_back(&FieldByName(n));
  auto matches = [&] {
    for (std::size_t i = 0; i < located.size(); ++i)
      if (!ValueMatches(located[i]->Value(), values[i], options)) return false;
    return true;
  };
  // The starting record is kept so a failed search can return to it; it is empty when the cursor
  // stood on no record.
  const TEngineCursor::TRecordBuffer start = cursor_->OnRecord() ? cursor_->Current() : TEngineCursor::TRecordBuffer{};
  const int order = cursor_->CurrentIndex();
  // An index fits when its first key fields are the located fields and it
  // compares texts as asked; a partial text key goes by reading.
  int fitting = -1;
  bool texts = false;
  for (const TGavrixField* f : located) texts |= f->DataType() == ftString || f->DataType() == ftFixedChar;
  // Under a range, or for a partial text key, the records are read instead of searched by index.
  if (!ranged_ && !(texts && (options & loPartialKey))) {
    const std::vector<TIndexDescriptor> indexes = cursor_->Indexes();
    for (std::size_t k = 0; k < indexes.size() && fitting < 0; ++k) {
      const std::vector<std::string> key = KeyFieldNames(indexes[k]);
      // An index is skipped when it has fewer key fields than names, or when text fields are
      // involved and its case rule differs from loCaseInsensitive.
      if (key.size() < names.size() || (texts && indexes[k].CaseInsensitive != bool(options & loCaseInsensitive)))
        continue;
      // The index is taken, then dropped if any leading key name differs from the located name at
      // the same position.
      fitting = int(k);
      for (std::size_t i = 0; i < names.size(); ++i)
        if (!SameName(key[i], names[i])) fitting = -1;
    }
  }
  bool found = false;
  if (fitting >= 0) {
    // A different fitting index is selected only for the search; the original order is restored
    // afterwards by its number.
    if (fitting != order) cursor_->SetIndex(fitting);
    // After the key search, matches() checks the values again through the fields and ValueMatches.
    found = cursor_->FindKey(KeyRecord(values), values.size()) && matches();
    const TEngineCursor::TRecordBuffer at = found ? cursor_->Current() : start;
    if (fitting != order) {
      cursor_->SetIndex(order);
      // The found record, or the starting one, is looked up again in the restored order.
      if (!at.empty()) GotoRecord(at);
    } else if (!found && !start.empty()) {
      GotoRecord(start);
    }
  } else {
    cursor_->First();
    while (cursor_->OnRecord() && !(found = matches())) cursor_->Next();
    if (!found && !start.empty()) GotoRecord(start);
  }
  bof_ = false;
  return found;
}

// --- Field data -------------------------------------------------------------------------------

TFieldValue TGavrixDataSet::GetFieldData(int field_no) const {
  // Inactive, and browse with no record, both answer an empty value, which the field objects read
  // as null.
  switch (State()) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      return cursor_->GetField(edit_buffer_, field_no);
    case TDataSetState::dsBrowse:
      if (cursor_->OnRecord()) return cursor_->GetField(cursor_->Current(), field_no);
      return {};
    case TDataSetState::dsInactive:
      break;
  }
  return {};
}

void TGavrixDataSet::CheckCanModify(const TGavrixField& field) const {
  // Read-only is checked before the state, so a read-only field reports that error even outside
  // editing.
  if (field.ReadOnly()) throw EDatabaseError("Field '" + field.FieldName() + "' cannot be modified");
  CheckEditing();
}

void TGavrixDataSet::SetFieldData(int field_no, const TFieldValue& value) {
  CheckEditing();
  cursor_->SetField(edit_buffer_, field_no, value);
}

void TGavrixDataSet::SetFieldText(int field_no, std::string_view text) {
  CheckEditing();
  cursor_->SetFieldText(edit_buffer_, field_no, text);
}

// --- BLOBs ------------------------------------------------------------------------------------

bool TGavrixDataSet::BlobModified(int field_no) const noexcept {
  // Numbers outside 1..size-1 answer false instead of reading out of range; after Close the vector
  // is empty, so every number answers false.
  return field_no > 0 && std::size_t(field_no) < blob_modified_.size() && blob_modified_[std::size_t(field_no)];
}

void TGavrixDataSet::SetBlobModified(int field_no) noexcept {
  if (field_no > 0 && std::size_t(field_no) < blob_modified_.size()) blob_modified_[std::size_t(field_no)] = 1;
}

void TGavrixDataSet::ResetBlobState() noexcept {
  std::fill(blob_modified_.begin(), blob_modified_.end(), 0);
}

std::span<std::uint8_t> TGavrixDataSet::BlobRecord() {
  // While editing, BLOB calls work on edit_buffer_, so writes land in the pending record; while
  // browsing, they work on browse_copy_.
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) return edit_buffer_;
  return browse_copy_;
}

std::int64_t TGavrixDataSet::OpenBlob(int field_no, bool for_write) {
  if (!Active()) RaiseNamed("Cannot perform this operation on a closed dataset");
  if (State() == TDataSetState::dsBrowse)
    browse_copy_ = cursor_->OnRecord() ? cursor_->Current() : cursor_->NewRecordBuffer();
  return cursor_->OpenBlob(field_no, BlobRecord(), for_write ? TBlobOpenMode::ReadWrite : TBlobOpenMode::Read);
}

std::int64_t TGavrixDataSet::ReadBlob(int field_no, std::int64_t offset, std::span<std::uint8_t> destination) {
  return cursor_->ReadBlob(field_no, BlobRecord(), offset, destination);
}

void TGavrixDataSet::WriteBlob(int field_no, std::int64_t offset, std::span<const std::uint8_t> source) {
  // Writing and truncating need an editing state; reading does not.
  CheckEditing();
  cursor_->WriteBlob(field_no, BlobRecord(), offset, source);
}

void TGavrixDataSet::TruncateBlob(int field_no, std::int64_t new_size) {
  CheckEditing();
  cursor_->TruncateBlob(field_no, BlobRecord(), new_size);
}

void TGavrixDataSet::CloseBlob(int field_no) noexcept {
  // After Close there is no cursor and nothing to close.
  if (!cursor_) return;
  try {
    cursor_->CloseBlob(field_no, BlobRecord());
  } catch (...) {
    // Closing only returns a buffer; a failure leaves nothing to repair.
  }
}

}  // namespace gavrix
