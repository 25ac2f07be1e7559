// The dataset classes below the table component.
//
//   TGavrixBaseDataSet   the component name, the dataset state and the
//                        field objects with their lookups
//   TGavrixDataSet       the dataset backed by an engine cursor: record
//                        buffer, Append / Edit / Post / Cancel, browsing,
//                        record count and the engine BLOB operations that
//                        TGavrixBlobStream uses
//
// States:
//   dsInactive --Open--> dsBrowse --Append--> dsInsert --Post/Cancel--> dsBrowse
//                        dsBrowse --Edit----> dsEdit   --Post/Cancel--> dsBrowse
//   any --Close--> dsInactive
// Invariants:
//   1. dsInactive <=> no engine cursor and no field objects.
//   2. In dsInsert and dsEdit the fields read and write the edit buffer;
//      in dsBrowse they read the cursor's current record (null when the
//      cursor stands on no record).
//   3. A failed Post leaves the dataset in its editing state with the
//      buffer as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "components/gavrix_field.h"
#include "engine/table/engine_cursor.h"

namespace gavrix {

enum class TDataSetState : std::uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert };

class TGavrixBaseDataSet {
 public:
  explicit TGavrixBaseDataSet(std::string component_name) : name_(std::move(component_name)) {}
  virtual ~TGavrixBaseDataSet() = default;
  TGavrixBaseDataSet(const TGavrixBaseDataSet&) = delete;
  TGavrixBaseDataSet& operator=(const TGavrixBaseDataSet&) = delete;

  const std::string& Name() const noexcept { return name_; }
  TDataSetState State() const noexcept { return state_; }
  bool Active() const noexcept { return state_ != TDataSetState::dsInactive; }

  int FieldCount() const noexcept { return int(fields_.size()); }
  TGavrixField& Fields(int i) { return *fields_.at(std::size_t(i)); }
  // Case-insensitive; null when none.
  TGavrixField* FindField(std::string_view name) noexcept;
  // Raises "Field '%s' not found" (with the component's name in front).
  TGavrixField& FieldByName(std::string_view name);

  // The dataset layer's errors, with and without the component's name.
  [[noreturn]] void RaiseNamed(const std::string& text) const;
  // "Cannot perform this operation on an open dataset" when open.
  void CheckInactive() const;
  // "Dataset is not in edit or insert mode" unless editing.
  void CheckEditing() const;

 protected:
  void SetState(TDataSetState s) noexcept { state_ = s; }
  std::vector<std::unique_ptr<TGavrixField>> fields_;

 private:
  std::string name_;
  TDataSetState state_ = TDataSetState::dsInactive;
};

class TGavrixDataSet : public TGavrixBaseDataSet {
 public:
  using TGavrixBaseDataSet::TGavrixBaseDataSet;
  ~TGavrixDataSet() override;

  void Open();
  void Close() noexcept;

  void Append();
  void Edit();
  void Post();
  void Cancel() noexcept;

  void First();
  void Next();
  bool Eof() const noexcept;
  std::int64_t RecordCount();

  // The engine cursor of the open dataset (null while closed).
  TEngineCursor* Cursor() const noexcept { return cursor_.get(); }

  // Persistent fields: field objects the application makes, on a closed
  // dataset, to describe the structure of a table; they are numbered in the
  // order made. A table's CreateTable builds its field definitions from
  // them when its FieldDefs is empty. They are apart from the field
  // objects of the open dataset (Fields), which follow the open table.
  TGavrixField& AddPersistentField(std::string name, TFieldType type, std::int32_t size = 0, bool required = false);
  int PersistentFieldCount() const noexcept { return int(persistent_fields_.size()); }
  TGavrixField& PersistentFields(int i) { return *persistent_fields_.at(std::size_t(i)); }

  // --- What the field objects and BLOB streams use -------------------------------
  // The value of field field_no in the active record (null when there is none).
  TFieldValue GetFieldData(int field_no) const;
  // Edit or insert state required; the field must not be read-only.
  void CheckCanModify(const TGavrixField& field) const;
  void SetFieldData(int field_no, const TFieldValue& value);
  void SetFieldText(int field_no, std::string_view text);
  // The engine BLOB operations on the edit buffer (browse: the current record).
  std::int64_t OpenBlob(int field_no, bool for_write);
  std::int64_t ReadBlob(int field_no, std::int64_t offset, std::span<std::uint8_t> destination);
  void WriteBlob(int field_no, std::int64_t offset, std::span<const std::uint8_t> source);
  void TruncateBlob(int field_no, std::int64_t new_size);
  void CloseBlob(int field_no) noexcept;
  bool BlobModified(int field_no) const noexcept;
  void SetBlobModified(int field_no) noexcept;

 protected:
  // Makes and opens the engine cursor (the table holds its database first).
  virtual std::unique_ptr<TEngineCursor> OpenEngineCursor() = 0;
  // After the cursor is freed (the table releases its database).
  virtual void AfterCursorClosed() noexcept {}
  // Field definitions of the open cursor, as field objects.
  virtual void CreateFields() = 0;

 private:
  std::span<std::uint8_t> BlobRecord();
  void ResetBlobState() noexcept;

  std::unique_ptr<TEngineCursor> cursor_;
  TEngineCursor::TRecordBuffer edit_buffer_;
  TEngineCursor::TRecordBuffer browse_copy_;  // the current record, for BLOB reads in browse state
  std::vector<std::uint8_t> blob_modified_;  // by field number
  std::vector<std::unique_ptr<TGavrixField>> persistent_fields_;
};

}  // namespace gavrix
