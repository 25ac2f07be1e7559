// The engine's database and cursor as the dataset components use them,
// whether the tables live in a local directory (TDataDirectory,
// TDataCursor) or on a database server (the remote client's directory and
// cursor).
//
// A cursor names one table of its database and carries the open options
// (exclusive, read-only). Closed, it can create or delete its table; open,
// it reads records in its current order and appends or modifies records
// built in plain record buffers. Record buffers are laid out as the data
// file's records; field values go in and out through SetField / GetField,
// which work from Layout() alone, so that every kind of cursor encodes
// values with the same code.
//
// Cursor states: closed --OpenTable--> open --CloseTable--> closed; while
// open the cursor stands before the first record, on a record (OnRecord,
// Current) or after the last one.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/blob/blob_buffer.h"
#include "engine/table/data_file.h"
#include "engine/table/field_value.h"
#include "engine/table/repair_report.h"
#include "engine/table/table_definition.h"

namespace gavrix {

// The dataset layer's silent abort: an operation the user or a hook
// abandoned without an error message.
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

struct TAppendOptions {
  bool PositionOnIt = true;
  bool KeepLink = false;
  bool KeepAutoIncValues = false;
  bool SkipUniquenessCheck = false;
  bool ComputeHash = true;
};

// The value a default or constraint text stands for, in the field's kind
// (CURRENT_ markers give the present date, time, timestamp or a new GUID);
// NULL when the text holds no value of that kind.
TFieldValue TextValue(const TFieldDescriptor& f, std::string_view text);

class TEngineCursor {
 public:
  using TRecordBuffer = std::vector<std::uint8_t>;

  TEngineCursor() = default;
  virtual ~TEngineCursor() = default;
  TEngineCursor(const TEngineCursor&) = delete;
  TEngineCursor& operator=(const TEngineCursor&) = delete;

  // --- Life cycle --------------------------------------------------------------------
  virtual void CreateTable(TTableDefinition definition) = 0;
  virtual void OpenTable() = 0;
  // Never fails: whatever cannot be released cleanly is dropped.
  virtual void CloseTable() noexcept = 0;
  virtual void DeleteTable() = 0;
  virtual bool Active() const noexcept = 0;
  virtual const std::string& TableName() const noexcept = 0;
  // The open options, after the engine's own decision on open.
  virtual bool ReadOnly() const noexcept = 0;
  // The open table's record layout (GAVRIX_NOCURRREC while closed).
  virtual TRecordLayout Layout() const = 0;

  // --- Record buffers and fields (from the layout) --------------------------------------
  std::int32_t RecordSize() const { return Layout().RecordSize; }
  TRecordBuffer NewRecordBuffer() const { return TRecordBuffer(std::size_t(RecordSize()), 0); }
  // 1-based field number by name (case-insensitive, blanks around ignored);
  // GAVRIX_OUTOFRANGE when none.
  int FieldNumber(std::string_view name) const;
  // Zeroes the record and stores the default values of non-BLOB fields.
  void InitializeRecord(std::span<std::uint8_t> record) const;
  // The field-setting rules: strings cut to the field, trailing blanks
  // dropped (unless fixed), character case applied in the table's locale,
  // an empty string is NULL; a BLOB reference sets only its first block;
  // everything else as WriteFieldValue.
  void SetField(std::span<std::uint8_t> record, int field, const TFieldValue& value) const {
    SetField(Layout(), record, field, value);
  }
  void SetField(std::span<std::uint8_t> record, std::string_view field, const TFieldValue& value) const {
    SetField(record, FieldNumber(field), value);
  }
  // SetField with a string value, without making one.
  void SetFieldText(std::span<std::uint8_t> record, int field, std::string_view text) const {
    SetFieldText(Layout(), record, field, text);
  }
  // The same against the layout taken once (Layout(), valid while the table
  // stays open): a thread that builds records while another appends them
  // would otherwise read the open table's header, which every append
  // changes, once a field.
  void SetField(const TRecordLayout& layout, std::span<std::uint8_t> record, int field,
                const TFieldValue& value) const;
  void SetFieldText(const TRecordLayout& layout, std::span<std::uint8_t> record, int field,
                    std::string_view text) const;
  TFieldValue GetField(std::span<const std::uint8_t> record, int field) const {
    return ReadFieldValue(Layout(), record, field);
  }
  TFieldValue GetField(int field) const { return GetField(Current(), field); }
  TFieldValue GetField(std::string_view field) const { return GetField(Current(), FieldNumber(field)); }

  // --- Write path ---------------------------------------------------------------------
  virtual void AppendRecord(std::span<std::uint8_t> record, const TAppendOptions& options = {}) = 0;
  // Starts editing the current record (checks that it is unchanged).
  virtual void EditRecord() = 0;
  virtual void CancelEdit() noexcept = 0;
  virtual void ModifyRecord(std::span<std::uint8_t> record, bool position = true, bool skip_uniqueness_check = false,
                            bool reposition = true) = 0;

  // --- BLOBs, by field number on a record buffer of the caller --------------------------
  // Open answers the value's size. A value written to an open BLOB is
  // stored when the record is posted.
  virtual std::int64_t OpenBlob(int field, std::span<std::uint8_t> record, TBlobOpenMode mode) = 0;
  virtual std::int64_t ReadBlob(int field, std::span<const std::uint8_t> record, std::int64_t offset,
                                std::span<std::uint8_t> destination) = 0;
  virtual void WriteBlob(int field, std::span<std::uint8_t> record, std::int64_t offset,
                         std::span<const std::uint8_t> source) = 0;
  virtual void TruncateBlob(int field, std::span<std::uint8_t> record, std::int64_t new_size) = 0;
  virtual void CloseBlob(int field, std::span<std::uint8_t> record) = 0;
  // The whole value of a BLOB field of the current record.
  virtual std::vector<std::uint8_t> ReadBlobValue(int field) = 0;

  // --- Reading ------------------------------------------------------------------------
  virtual void First() = 0;
  virtual bool Next() = 0;
  virtual bool Prior() = 0;
  virtual bool OnRecord() const noexcept = 0;
  virtual const TRecordBuffer& Current() const noexcept = 0;
  // Records of the table, or of the range while one is set.
  virtual std::int64_t RecordCount() = 0;
  // How many records one read may fetch ahead of the caller (a cursor on a
  // server asks for that many per request; a local cursor reads through its
  // cache and ignores it).
  virtual void SetReadAhead(std::int32_t records) noexcept { (void)records; }

  // --- Appends held back ----------------------------------------------------------------
  // A cursor may hold appended records back to send or write them together
  // (a cursor on a server sends record blocks; an exclusive local table
  // keeps records and keys in its buffers). A caller that must know the
  // outcome of its appends calls PostHeldRecords before it closes the
  // cursor: closing writes them too, but cannot raise their error. A cursor
  // that holds nothing back keeps these defaults.
  // Sends or writes what is held back; raises the error of the first record
  // that failed (every record before it is stored, none after it).
  virtual void PostHeldRecords() {}
  // The table is about to be deleted: what is held back is dropped, and
  // closing writes nothing more.
  virtual void DiscardHeldRecords() noexcept {}
  // Lines worth the user's attention noted since the last call (a server
  // that takes one record per request only, a scratch file that failed).
  virtual std::vector<std::string> TakeNotices() { return {}; }
  // Appended records not known to be stored yet (held back, or sent and
  // not answered): a caller counting stored records leaves them out.
  virtual std::int64_t HeldRecordCount() const noexcept { return 0; }
  // The record whose failure ended the held records the last time (empty
  // when none failed since the table was opened).
  virtual std::span<const std::uint8_t> RefusedRecord() const noexcept { return {}; }

  // --- Work a caller may take over or spread ---------------------------------------------
  // Whether the caller may compute a record's hash before appending it: the
  // cursor changes nothing of the record before it hashes it (no
  // auto-increment value filled in, no trigger or hook before the insert).
  // A cursor that never says so hashes every record itself.
  virtual bool CanHashAhead() const { return false; }
  // Threads the open table's index work may use (key spills, index builds
  // at the close); a cursor without index work of its own ignores it.
  virtual void SetIndexBuildThreads(int threads) { (void)threads; }

  // --- Order, keys and ranges -----------------------------------------------------------
  // Index numbers: kNaturalOrder (physical record order), 0 the primary
  // index, 1..30 the secondary indexes in slot order.
  static constexpr int kNaturalOrder = -1;
  // The open table's indexes: [0] the primary index, then the secondary
  // ones (the text index is not among them).
  virtual std::vector<TIndexDescriptor> Indexes() const;
  // Reads in that index's order from now on; ends a range and puts the
  // cursor before the first record.
  virtual void SetIndex(int number);
  // By name: "" or "Primary" the primary index, other names compared
  // without regard to case; an unknown name raises an error naming it.
  void SetIndex(std::string_view name);
  virtual int CurrentIndex() const noexcept { return kNaturalOrder; }
  // On the last record (after the last one, Eof, when there is none).
  virtual void Last();
  virtual bool Bof() const noexcept { return false; }
  virtual bool Eof() const noexcept { return false; }
  // Searches the current index for the key made of the key fields of
  // `key_record` (a record buffer of the table): its first `field_count`
  // key fields, 0 for all. Exact: true when found, and the cursor stands on
  // the first such record. Nearest: stands on the first record whose key is
  // at or after the search key (Eof when none) and answers OnRecord().
  virtual bool FindKey(std::span<const std::uint8_t> key_record, std::size_t field_count = 0);
  virtual bool FindNearest(std::span<const std::uint8_t> key_record, std::size_t field_count = 0);
  // Limits reading to the records of the current index whose key lies
  // between the two keys, inclusive (each of its first `*_fields` key
  // fields, 0 for all); First, Last, Next, Prior, the finds and
  // RecordCount stay inside it. SetIndex and CancelRange end it. The
  // cursor stands before the first record of the range.
  virtual void SetRange(std::span<const std::uint8_t> start_record, std::size_t start_fields,
                        std::span<const std::uint8_t> end_record, std::size_t end_fields);
  virtual void CancelRange();
  // 1-based position of the current record in the current order, counted
  // from the first record of the range while one is set; 0 when the cursor
  // stands on no record.
  virtual std::uint64_t Position();
  // Deletes the current record; the cursor then stands between its
  // neighbours (Next reads the one after it).
  virtual void DeleteCurrent();
  // Re-reads the current record from the table (an error when another
  // writer deleted it meanwhile).
  virtual void Refresh();

 protected:
  [[noreturn]] void RaiseFieldError(std::uint16_t code, std::string_view field = {}) const;
};

// An open database: a local directory or a database on a server.
class TEngineDatabase {
 public:
  TEngineDatabase() = default;
  virtual ~TEngineDatabase() = default;
  TEngineDatabase(const TEngineDatabase&) = delete;
  TEngineDatabase& operator=(const TEngineDatabase&) = delete;

  virtual bool TableExists(std::string_view name) const = 0;
  // Names of the database's tables, sorted.
  virtual std::vector<std::string> TableNames() const = 0;
  // A cursor object for the table, not open.
  virtual std::unique_ptr<TEngineCursor> NewCursor(std::string table_name, bool exclusive, bool read_only) = 0;
  virtual void SetKeepTablesOpen(bool on) noexcept = 0;
  // Repairs a table a stopped writer left half-written (table_repair.h),
  // where the database's files are.
  virtual TRepairReport RepairTable(std::string_view name) = 0;
};

}  // namespace gavrix
