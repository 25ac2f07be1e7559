// The dataset classes below the table component.
//
//   TGavrixBaseDataSet   the component name, the dataset state and the
//                        field objects with their lookups
//   TGavrixDataSet       the dataset backed by an engine cursor: record
//                        buffer, Append / Edit / Post / Cancel / Delete,
//                        browsing in the cursor's order, keys and ranges
//                        of its current index, record count, the dataset
//                        events and the engine BLOB operations that
//                        TGavrixBlobStream uses
//
// Everything goes through the engine cursor seam (TEngineCursor), so a
// dataset works the same on a local table and on a table of a server.
//
// States:
//   dsInactive --Open--> dsBrowse --Append--> dsInsert --Post/Cancel--> dsBrowse
//                        dsBrowse --Edit----> dsEdit   --Post/Cancel--> dsBrowse
//   any --Close--> dsInactive
// A move (First, Next, finds, ranges ...) or Refresh in an editing state
// posts the record first.
// Invariants:
//   1. dsInactive <=> no engine cursor and no field objects.
//   2. In dsInsert and dsEdit the fields read and write the edit buffer;
//      in dsBrowse they read the cursor's current record (null when the
//      cursor stands on no record).
//   3. A failed Post leaves the dataset in its editing state with the
//      buffer as it was.
//   4. Eof() <=> the cursor stands on no record (after the last, or the
//      dataset is empty); Bof() from First until the next move, and after
//      Prior ran off the start.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "components/gavrix_field.h"
#include "engine/table/engine_cursor.h"

namespace gavrix {

enum class TDataSetState : std::uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert };
// What OnPostError decides: raise the error, end silently (EAbort) or post
// again (the handler may have changed the record).
enum class TDataAction : std::uint8_t { daFail, daAbort, daRetry };
// Locate's options: text compared without case; a text value matches the
// beginning of the field's text.
enum TLocateOption : std::uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };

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

  // A new record: the engine's initial record (default values), or with
  // CopyOnAppend a copy of the current record's values (an AUTOINC field
  // left for the engine to number); then OnNewRecord.
  void Append();
  void Edit();
  // BeforePost, the engine's insert or update, AfterPost. A failure asks
  // OnPostError; without a handler the error travels on.
  void Post();
  void Cancel() noexcept;
  // BeforeDelete, the engine deletes the current record, AfterDelete; the
  // dataset then stands on the record after it (or the new last one). In
  // insert state it cancels the new record instead.
  void Delete();

  void First();
  void Next();
  void Prior();
  void Last();
  // Steps `distance` records forward (backward when negative); answers the
  // steps made.
  int MoveBy(int distance);
  bool Eof() const noexcept;
  bool Bof() const noexcept;
  // 1-based number of the current record in the current order (within the
  // range); 0 when there is none.
  std::int64_t RecNo();
  // Re-reads the current record from the table.
  void Refresh();
  // The records the dataset can visit: the range's while one is set.
  std::int64_t RecordCount();

  // --- Keys of the current index ---------------------------------------------------------
  // Values of its first key fields, in index order.
  bool FindKey(const std::vector<TValue>& key);
  // Stands on the first record at or after the key (Eof when none).
  bool FindNearest(const std::vector<TValue>& key);
  // Limits the dataset to the records whose key lies between the two
  // (inclusive, each over as many key fields as it has values) and stands
  // on the first of them.
  void SetRange(const std::vector<TValue>& start, const std::vector<TValue>& end);
  void CancelRange();
  bool Ranged() const noexcept { return ranged_; }
  // The first record (in the current order) whose fields, named in a ";"
  // list, hold the values; uses an index whose first fields are those
  // fields where one fits (and no range is set), else reads the records.
  // Not found: false, and the dataset stays where it was.
  bool Locate(std::string_view fields, const std::vector<TValue>& values, std::uint8_t options = 0);

  bool CopyOnAppend() const noexcept { return copy_on_append_; }
  void SetCopyOnAppend(bool on) noexcept { copy_on_append_ = on; }

  // --- Events ------------------------------------------------------------------------
  using TDataSetEvent = std::function<void(TGavrixDataSet&)>;
  TDataSetEvent BeforeOpen, AfterOpen, BeforePost, AfterPost, BeforeDelete, AfterDelete, OnNewRecord;
  // A failed Post: `action` starts as daFail.
  std::function<void(TGavrixDataSet&, const std::exception& error, TDataAction& action)> OnPostError;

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
  // Selects the index (by name or by leading field names) after the cursor
  // opened and when the choice changes; the dataset then stands on the
  // first record of the new order.
  void ApplyIndex(const std::string& index_name, const std::string& index_field_names);
  // Makes and opens the engine cursor (the table holds its database first).
  virtual std::unique_ptr<TEngineCursor> OpenEngineCursor() = 0;
  // After the cursor is freed (the table releases its database).
  virtual void AfterCursorClosed() noexcept {}
  // Field definitions of the open cursor, as field objects.
  virtual void CreateFields() = 0;
  // The order the open dataset reads in (the cursor's own when nothing is
  // chosen).
  virtual void SelectOrder() {}

 private:
  std::span<std::uint8_t> BlobRecord();
  void ResetBlobState() noexcept;
  void CheckActive() const;
  // Posts an edited or new record before the cursor moves.
  void CheckBrowseMode();
  // A record of the table holding the values in the first key fields of
  // the current index.
  TEngineCursor::TRecordBuffer KeyRecord(const std::vector<TValue>& key) const;
  // The names of an index's key fields.
  std::vector<std::string> KeyFieldNames(const TIndexDescriptor& index) const;
  // Puts the cursor back on a record it read before (found by its key in
  // index order, by reading in natural order).
  void GotoRecord(const TEngineCursor::TRecordBuffer& record);

  std::unique_ptr<TEngineCursor> cursor_;
  TEngineCursor::TRecordBuffer edit_buffer_;
  TEngineCursor::TRecordBuffer browse_copy_;  // the current record, for BLOB reads in browse state
  std::vector<std::uint8_t> blob_modified_;  // by field number
  std::vector<std::unique_ptr<TGavrixField>> persistent_fields_;
  bool copy_on_append_ = false;
  bool bof_ = false;
  bool ranged_ = false;
};

}  // namespace gavrix
