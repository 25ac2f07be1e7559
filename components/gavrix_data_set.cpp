#include "components/gavrix_data_set.h"

#include <algorithm>

#include "components/definition_list.h"
#include "engine/core/data_engine.h"
#include "engine/core/errors.h"

namespace gavrix {

// --- TGavrixBaseDataSet ---------------------------------------------------------------------

TGavrixField* TGavrixBaseDataSet::FindField(std::string_view name) noexcept {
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
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
    throw EDatabaseError("Dataset is not in edit or insert mode");
}

// --- TGavrixDataSet ---------------------------------------------------------------------------

TGavrixDataSet::~TGavrixDataSet() { Close(); }

TGavrixField& TGavrixDataSet::AddPersistentField(std::string name, TFieldType type, std::int32_t size, bool required) {
  CheckInactive();
  const int field_no = PersistentFieldCount() + 1;
  persistent_fields_.push_back(MakeField(*this, std::move(name), type, size, field_no, required));
  return *persistent_fields_.back();
}

void TGavrixDataSet::Open() {
  if (Active()) return;
  cursor_ = OpenEngineCursor();
  try {
    CreateFields();
    blob_modified_.assign(fields_.size() + 1, 0);
    SetState(TDataSetState::dsBrowse);
    cursor_->First();
  } catch (...) {
    Close();
    throw;
  }
}

void TGavrixDataSet::Close() noexcept {
  if (!cursor_ && !Active()) return;
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) Cancel();
  fields_.clear();
  SetState(TDataSetState::dsInactive);
  const bool had_cursor = cursor_ != nullptr;
  if (cursor_) cursor_->CloseTable();
  cursor_.reset();
  edit_buffer_.clear();
  browse_copy_.clear();
  blob_modified_.clear();
  if (had_cursor) AfterCursorClosed();
}

void TGavrixDataSet::Append() {
  if (!Active()) RaiseNamed("Cannot perform this operation on a closed dataset");
  if (State() != TDataSetState::dsBrowse) Post();
  edit_buffer_.assign(std::size_t(cursor_->RecordSize()), 0);  // keeps its room from record to record
  cursor_->InitializeRecord(edit_buffer_);
  ResetBlobState();
  SetState(TDataSetState::dsInsert);
}

void TGavrixDataSet::Edit() {
  if (!Active()) RaiseNamed("Cannot perform this operation on a closed dataset");
  if (State() != TDataSetState::dsBrowse) return;
  cursor_->EditRecord();
  edit_buffer_ = cursor_->Current();
  ResetBlobState();
  SetState(TDataSetState::dsEdit);
}

void TGavrixDataSet::Post() {
  CheckEditing();
  if (State() == TDataSetState::dsInsert) {
    cursor_->AppendRecord(edit_buffer_);
  } else {
    cursor_->ModifyRecord(edit_buffer_);
  }
  ResetBlobState();
  edit_buffer_.clear();
  SetState(TDataSetState::dsBrowse);
}

void TGavrixDataSet::Cancel() noexcept {
  if (State() == TDataSetState::dsEdit) cursor_->CancelEdit();
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) {
    ResetBlobState();
    edit_buffer_.clear();
    SetState(TDataSetState::dsBrowse);
  }
}

void TGavrixDataSet::First() {
  if (State() != TDataSetState::dsBrowse) CheckEditing(), Post();
  cursor_->First();
}

void TGavrixDataSet::Next() {
  if (State() != TDataSetState::dsBrowse) Post();
  cursor_->Next();
}

bool TGavrixDataSet::Eof() const noexcept { return !cursor_ || !cursor_->OnRecord(); }

std::int64_t TGavrixDataSet::RecordCount() {
  if (!Active()) RaiseNamed("Cannot perform this operation on a closed dataset");
  // No filters or ranges exist on this dataset, so the table's count is
  // also the count of the visible records.
  return cursor_->RecordCount();
}

// --- Field data -------------------------------------------------------------------------------

TFieldValue TGavrixDataSet::GetFieldData(int field_no) const {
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
  return field_no > 0 && std::size_t(field_no) < blob_modified_.size() && blob_modified_[std::size_t(field_no)];
}

void TGavrixDataSet::SetBlobModified(int field_no) noexcept {
  if (field_no > 0 && std::size_t(field_no) < blob_modified_.size()) blob_modified_[std::size_t(field_no)] = 1;
}

void TGavrixDataSet::ResetBlobState() noexcept {
  std::fill(blob_modified_.begin(), blob_modified_.end(), 0);
}

std::span<std::uint8_t> TGavrixDataSet::BlobRecord() {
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
  CheckEditing();
  cursor_->WriteBlob(field_no, BlobRecord(), offset, source);
}

void TGavrixDataSet::TruncateBlob(int field_no, std::int64_t new_size) {
  CheckEditing();
  cursor_->TruncateBlob(field_no, BlobRecord(), new_size);
}

void TGavrixDataSet::CloseBlob(int field_no) noexcept {
  if (!cursor_) return;
  try {
    cursor_->CloseBlob(field_no, BlobRecord());
  } catch (...) {
    // Closing only returns a buffer; a failure leaves nothing to repair.
  }
}

}  // namespace gavrix
