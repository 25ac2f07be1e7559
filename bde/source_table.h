// SourceTable: one table of a source database, as the transfer uses it.
//
// States and invariants:
//   Closed --Open()--> Open (before the first record) --First()/Next()--> on a
//   record ... --Next()--> Eof;  any state --Close()--> Closed.
//   1. Closed: no reader, no fields, Handle() is null; definitions keep what
//      they held (the transfer may read them after Close).
//   2. Open: the reader exists, fields_.size() == the reader's field count,
//      and field i's value is that of the current record (NULL before the
//      first record and at Eof).
//   3. Database and table name change only while Closed.
//
// A table another program writes while it is read: the files are opened
// read-only and without a lock (no lock protocol of the old programs is
// known here), so Open notes the size and modification time of each file
// the records come from and the table header's record count and update
// stamp (TTableReader::RecordFiles, HeaderStamp); each read past the last
// record notes them again, and when anything differs it raises
// ESourceError "The source table '<file>' changed while it was read": what
// was read may be half of an update.
//
// Field definitions and index definitions are copies the caller may edit
// (the mapping removes the _DBASELOCK field); UpdateFieldDefs and
// UpdateIndexDefs refresh them from the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bde/bde_api.h"
#include "bde/source_session.h"
#include "bde/source_value.h"
#include "bde/table_reader.h"

namespace gavrix::bde {

class TSourceTable;

// The field object of one field position.
class TSourceField {
 public:
  const std::string& FieldName() const noexcept { return def_.Name; }
  TFieldType DataType() const noexcept { return def_.DataType; }
  std::int32_t FieldNo() const noexcept { return def_.FieldNo; }
  std::int32_t Size() const noexcept { return def_.Size; }

  // On ftString, ftFixedChar and ftMemo fields: character data is converted
  // from the table's code page to the ANSI code page when read. Off (the
  // default): bytes pass unchanged. Takes effect from the next record read.
  bool Transliterate() const noexcept { return transliterate_; }
  void SetTransliterate(bool on) noexcept { transliterate_ = on; }

  const TSourceValue& Value() const noexcept { return *value_; }
  bool IsNull() const noexcept { return value_->IsNull(); }

 private:
  friend class TSourceTable;
  TSourceFieldDef def_;
  bool transliterate_ = false;
  // The field's slot among the table's values, which the reader fills.
  TSourceValue* value_ = nullptr;
};

class TSourceTable {
 public:
  explicit TSourceTable(TSourceSession& session = Session()) : session_(&session) {}
  ~TSourceTable();
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  // Alias name or directory path; the table name as the session listed it.
  void SetDatabaseName(std::string name);
  void SetTableName(std::string name);
  const std::string& DatabaseName() const noexcept { return database_name_; }
  const std::string& TableName() const noexcept { return table_name_; }

  // Raises ESourceError naming the file on any failure; the table stays Closed.
  void Open();
  void Close() noexcept;
  // Opens the table over a reader made elsewhere (a format the session does
  // not list, or a reader built in memory); path names it in messages.
  void OpenReader(std::unique_ptr<TTableReader> reader, const std::filesystem::path& path);
  bool Active() const noexcept { return reader_ != nullptr; }

  std::vector<TSourceFieldDef>& FieldDefs() noexcept { return field_defs_; }
  std::vector<TSourceIndexDef>& IndexDefs() noexcept { return index_defs_; }
  void UpdateFieldDefs();
  void UpdateIndexDefs();

  // The handle for DbiGetCursorProps / DbiGetVChkDesc; null while Closed.
  hDBICur Handle() const noexcept { return Active() ? this : nullptr; }

  int FieldCount() const noexcept { return static_cast<int>(fields_.size()); }
  TSourceField& Fields(int index) { return *fields_.at(static_cast<std::size_t>(index)); }
  TSourceField* FindField(std::string_view name) noexcept;

  // Records that navigation delivers (deleted records are not counted).
  std::int32_t RecordCount();
  // RecordCount when it is known without reading the records, else an upper
  // bound (deleted dBASE records included): for progress only. After a pass
  // from First to Eof, RecordCount costs nothing.
  std::int32_t RecordCountEstimate();
  void First();
  void Next();
  bool Eof() const noexcept { return eof_; }

  // The file opened (empty while Closed) and its code page.
  const std::filesystem::path& FilePath() const noexcept { return path_; }
  const platform::TCodePage* CodePage() const;
  // Problems met while reading that did not stop it (a bad value read as
  // NULL, a missing memo file), for the transfer's log; taken once.
  std::vector<std::string> TakeWarnings();

  // The open reader (raises when Closed). For the cursor calls.
  TTableReader& Reader() const;

 private:
  // What the change check compares (see above).
  struct TReadStamp {
    std::vector<std::pair<std::uintmax_t, std::filesystem::file_time_type>> Files;
    std::string Header;
    bool operator==(const TReadStamp&) const = default;
  };
  TReadStamp TakeStamp() const;
  void RequireClosed(const char* what) const;
  void ReadRecord();

  TSourceSession* session_;
  std::string database_name_;
  std::string table_name_;
  std::filesystem::path path_;
  std::unique_ptr<TTableReader> reader_;
  std::vector<TSourceFieldDef> field_defs_;
  std::vector<TSourceIndexDef> index_defs_;
  std::vector<std::unique_ptr<TSourceField>> fields_;
  std::vector<TSourceValue> values_;
  platform::TTransliterator to_ansi_;
  TReadStamp opened_stamp_;
  bool eof_ = true;
};

}  // namespace gavrix::bde
