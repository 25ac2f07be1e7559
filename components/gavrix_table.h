// TGavrixTable: the component through which the application creates,
// fills and deletes engine tables.
//
// Naming: SetTableName turns "/" into "\"; a value that is a path (it
// contains ":" or "\", or its first "." is followed by "\") is split at its
// last "\" (or ":"): the directory part, separator included, becomes
// DatabaseName and the rest TableName. "C:\Data\orders" gives DatabaseName
// "C:\Data\" and TableName "orders". Names, Exclusive and ReadOnly require
// a closed table ("Cannot perform this operation on an open dataset").
//
// CreateTable turns FieldDefs and IndexDefs into the engine's table
// definition (BuildTableDefinition):
//   - field descriptors in list order, FieldNo renumbered to position + 1;
//   - a primary index definition found at position k > 0 is moved to the
//     front (the others keep their order) unless position 0 is primary too
//     ("Only one primary index allowed per table");
//   - slot 0 holds the primary definition, or an empty descriptor that
//     makes the engine build its default primary index (on RecordID);
//     the other definitions follow in slots 1..;
//   - index fields by name: "RecordID" is -1, "RecordHash" -2, any other the
//     field number of the field definition ("Field '%s' not found");
//   - the full-text index "Sys Text" over TextIndexFields is always there.
// More than 1024 fields fail with GAVRIX_FLDLIMIT, more than 30 secondary
// indexes with GAVRIX_INDEXLIMIT, before anything is built. The database is
// held for the creation and released on every exit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "components/field_defs.h"
#include "components/gavrix_db_data_set.h"
#include "components/index_defs.h"
#include "engine/table/table_definition.h"

namespace gavrix {

// The thirteen creation parameters, in their fixed order.
struct TCreateTableParams {
  std::int32_t LocaleID = 0;
  std::uint16_t UserMajorVersion = 1;
  std::uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  std::int32_t IndexPageSize = 4096;
  std::int32_t BlobBlockSize = 512;
  std::int32_t LastAutoIncValue = -1;
  std::string TextIndexFields;  // field names separated by ";"
  const std::vector<std::string>* TextIndexStopWords = nullptr;  // none: the engine's default
  std::string TextIndexSpaceChars;
  std::string TextIndexIncludeChars;
};

// Steps 5 to 10 of CreateTable on the given definitions (the index list may
// be rebuilt for the primary placement); owner_name prefixes the field
// lookup errors.
TTableDefinition BuildTableDefinition(TGavrixFieldDefs& field_defs, TGavrixIndexDefs& index_defs,
                                      const TCreateTableParams& params);

class TGavrixTable : public TGavrixDBDataSet {
 public:
  // "DestTable": the name that prefixes some messages.
  explicit TGavrixTable(std::string component_name = {});
  ~TGavrixTable() override;

  using TGavrixDBDataSet::SetDatabaseName;
  using TGavrixDBDataSet::SetSessionName;
  void SetTableName(std::string table_name);
  const std::string& TableName() const noexcept { return table_name_; }
  bool Exclusive() const noexcept { return exclusive_; }
  void SetExclusive(bool on);
  bool ReadOnly() const noexcept { return read_only_; }
  void SetReadOnly(bool on);
  bool StoreDefs() const noexcept { return store_defs_; }

  // The order of the open table: an index by name ("" or "Primary" the
  // primary index), or the index whose first key fields are the named
  // ones ("State;City"). Setting one clears the other; on an open table
  // the dataset then stands on the first record of the new order.
  const std::string& IndexName() const noexcept { return index_name_; }
  void SetIndexName(std::string name);
  const std::string& IndexFieldNames() const noexcept { return index_field_names_; }
  void SetIndexFieldNames(std::string names);
  // Field display labels from the field descriptions (a field without a
  // description keeps its name); taken when the table opens.
  bool AutoDisplayLabels() const noexcept { return auto_display_labels_; }
  void SetAutoDisplayLabels(bool on) noexcept { auto_display_labels_ = on; }

  TGavrixFieldDefs& FieldDefs() noexcept { return field_defs_; }
  TGavrixIndexDefs& IndexDefs() noexcept { return index_defs_; }

  bool Exists();
  void DeleteTable();
  void CreateTable(std::int32_t LocaleID, std::uint16_t UserMajorVersion, std::uint16_t UserMinorVersion,
                   bool Encrypted, const std::string& Password, const std::string& Description,
                   std::int32_t IndexPageSize, std::int32_t BlobBlockSize, std::int32_t LastAutoIncValue,
                   const std::string& TextIndexFields, const std::vector<std::string>* TextIndexStopWords,
                   const std::string& TextIndexSpaceChars, const std::string& TextIndexIncludeChars);
  void CreateTable(const TCreateTableParams& params);

 protected:
  std::unique_ptr<TEngineCursor> OpenEngineCursor() override;
  void CreateFields() override;
  void SelectOrder() override;

 private:
  // Field definitions from the open cursor's descriptors.
  void RefreshFieldDefs();

  std::string table_name_;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool store_defs_ = false;
  bool refreshing_ = false;
  bool auto_display_labels_ = false;
  std::string index_name_;
  std::string index_field_names_;
  TGavrixFieldDefs field_defs_;
  TGavrixIndexDefs index_defs_;
};

}  // namespace gavrix
