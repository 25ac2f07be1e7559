/*
 * Turns a table component's field and index definition lists, plus creation parameters, into the
 * engine's table definition, and runs the component's table lifecycle. Create, delete and
 * existence checks hold the database through THold and act on a fresh engine cursor, while opening
 * keeps the database held until the cursor closes. On open, SelectOrder applies the stored order
 * and CreateFields reloads the field definitions from the cursor layout before making fields.
 * Edits to either definition list set store_defs_, except while that reload runs.
 */
#include "components/gavrix_table.h"

#include <algorithm>

#include "components/field_type_mapping.h"
#include "components/gavrix_database.h"
#include "components/path_names.h"
#include "engine/core/data_engine.h"
#include "engine/core/errors.h"

namespace gavrix {
namespace {

// The two reserved names map to fixed constants and need no field definition; any other name takes
// the FieldNo of its definition, which BuildTableDefinition has already renumbered.
std::int16_t IndexFieldNumber(TGavrixFieldDefs& field_defs, const std::string& name) {
  if (SameName(name, "RecordID")) return kRecordIDField;
  if (SameName(name, "RecordHash")) return kRecordHashField;
  return std::int16_t(field_defs.Find(name).FieldNo());
}

// Moves a primary definition found after position 0 to the front.
void PlacePrimaryFirst(TGavrixIndexDefs& defs) {
  // Starts at 1 because a primary at position 0 needs no move; once one is moved, position 0 is
  // primary, so any later primary raises the error below.
  for (std::size_t k = 1; k < defs.Count(); ++k) {
    if (!defs[k].Options().Contains(ixPrimary)) continue;
    if (defs[0].Options().Contains(ixPrimary)) throw EDatabaseError("Only one primary index allowed per table");
    struct TSaved {
      std::string name, fields, desc_fields;
      TIndexOptions options;
      TIndexCompression compression;
    };
    // Values are copied out first because Clear discards the entries being read.
    std::vector<TSaved> saved;
    for (std::size_t i = 0; i < defs.Count(); ++i)
      saved.push_back({defs[i].Name(), defs[i].Fields(), defs[i].DescFields(), defs[i].Options(),
                       defs[i].Compression()});
    // Rotating [0, k+1) brings entry k to the front and shifts the rest right in order: A, B, P, C
    // with P at k = 2 becomes P, A, B, C.
    std::rotate(saved.begin(), saved.begin() + std::ptrdiff_t(k), saved.begin() + std::ptrdiff_t(k) + 1);
    TUpdateGuard bracket(defs);
    defs.Clear();
    for (const TSaved& s : saved) defs.Add(s.name, s.fields, s.options, s.desc_fields, s.compression, false);
  }
}

// Keeps at most kMaxIndexFields key fields and truncates the name to kMaxIndexNameLength. A key
// field is descending when its name appears in DescFields: Fields "State;City" with DescFields
// "City" gives flags false, true.
TIndexDescriptor IndexDescriptorOf(const TGavrixIndexDef& def, TGavrixFieldDefs& field_defs) {
  TIndexDescriptor d;
  d.IndexName = def.Name().substr(0, kMaxIndexNameLength);
  d.Descending = def.Options().Contains(ixDescending);
  d.CaseInsensitive = def.Options().Contains(ixCaseInsensitive);
  d.Unique = def.Options().Contains(ixUnique);
  d.Compression = static_cast<TKeyCompression>(def.Compression());
  const std::vector<std::string> fields = SplitNames(def.Fields());
  const std::vector<std::string> descending = SplitNames(def.DescFields());
  std::size_t n = 0;
  for (const std::string& name : fields) {
    if (n == kMaxIndexFields) break;
    d.FieldNumbers[n] = IndexFieldNumber(field_defs, name);
    d.DescFlags[n] = std::any_of(descending.begin(), descending.end(),
                                 [&](const std::string& desc) { return SameName(desc, name); });
    ++n;
  }
  d.FieldCount = std::uint8_t(n);
  d.NoKeyStatistics = def.NoKeyStatistics();
  return d;
}

}  // namespace

TTableDefinition BuildTableDefinition(TGavrixFieldDefs& field_defs, TGavrixIndexDefs& index_defs,
                                      const TCreateTableParams& p) {
  // Limits before anything is built.
  bool any_primary = false;
  // Taken before placement; a primary definition allows one entry beyond the secondary limit
  // because it goes to slot 0 and is not counted as secondary.
  for (std::size_t i = 0; i < index_defs.Count(); ++i) any_primary |= index_defs[i].Options().Contains(ixPrimary);
  if (field_defs.Count() > kMaxFieldCount) Engine().RaiseError(GAVRIX_FLDLIMIT);
  if (index_defs.Count() > kMaxSecondaryIndexes + (any_primary ? 1 : 0)) Engine().RaiseError(GAVRIX_INDEXLIMIT);

  TTableDefinition def;
  // Field descriptors in list order.
  for (std::size_t i = 0; i < field_defs.Count(); ++i) {
    TGavrixFieldDef& fd = field_defs[i];
    // Renumbers the caller's definitions in place so the index and text-index lookups below, which
    // read FieldNo, see position + 1; that is why fields are handled before indexes.
    fd.SetFieldNo(std::int32_t(i + 1));
    const TEngineFieldType et = EngineTypeOf(fd.DataType(), fd.Size());
    TFieldDescriptor f = EmptyFieldDescriptor();
    f.FieldNumber = std::uint16_t(i + 1);
    f.Name.Set(fd.Name());
    f.Type = et.Type;
    f.SubType = et.Subtype;
    f.Size = et.Size;
    f.Scale = et.Scale;
    f.Required = fd.Required() ? 1 : 0;
    f.DefaultValue.Set(fd.DefaultValue());
    f.MinValue.Set(fd.MinValue());
    f.MaxValue.Set(fd.MaxValue());
    f.Description.Set(fd.Description());
    f.CharCase = std::uint8_t(fd.CharCase());
    f.CompressionLevel = fd.Compression();
    def.Fields.push_back(f);
  }

  PlacePrimaryFirst(index_defs);
  const bool primary_first = index_defs.Count() > 0 && index_defs[0].Options().Contains(ixPrimary);
  // Without a primary definition slot 0 stays empty: the engine's default
  // primary index on RecordID.
  std::size_t slot = primary_first ? 0 : 1;
  // Definitions A, B, C with no primary land in slots 1, 2, 3 with SecondaryCount 3; primary P
  // followed by A, B lands in slots 0, 1, 2 with SecondaryCount 2.
  for (std::size_t i = 0; i < index_defs.Count(); ++i) def.Indexes[slot++] = IndexDescriptorOf(index_defs[i], field_defs);
  def.SecondaryCount = primary_first ? index_defs.Count() - 1 : index_defs.Count();

  // The full-text index "Sys Text" (slot 31) over these fields.
  for (const std::string& name : SplitNames(p.TextIndexFields))
    def.TextIndexFields.push_back(std::int16_t(field_defs.Find(name).FieldNo()));
  def.TextIndexSpaceChars = p.TextIndexSpaceChars;
  def.TextIndexIncludeChars = p.TextIndexIncludeChars;
  // A null stop-word pointer leaves the definition's own default list untouched.
  if (p.TextIndexStopWords) def.TextIndexStopWords = *p.TextIndexStopWords;

  def.LocaleID = std::uint32_t(p.LocaleID);
  def.UserMajorVersion = p.UserMajorVersion;
  def.UserMinorVersion = p.UserMinorVersion;
  def.Encrypted = p.Encrypted;
  def.Password = p.Password;
  def.Description = p.Description;
  // Negative sizes are clamped to 0 before the unsigned conversion, so -1 becomes 0 instead of
  // wrapping to 4294967295.
  def.IndexPageSize = std::uint32_t(std::max(p.IndexPageSize, 0));
  def.BlobBlockSize = std::uint32_t(std::max(p.BlobBlockSize, 0));
  def.LastAutoIncValue = p.LastAutoIncValue;
  return def;
}

// --- TGavrixTable ------------------------------------------------------------------------------

TGavrixTable::TGavrixTable(std::string component_name)
    : TGavrixDBDataSet(component_name), field_defs_(component_name), index_defs_(component_name) {
  // Any change to either list marks the definitions as the user's own, except while
  // RefreshFieldDefs reloads them from the open table.
  auto changed = [this] {
    if (!refreshing_) store_defs_ = true;
  };
  field_defs_.OnChange = changed;
  index_defs_.OnChange = changed;
}

TGavrixTable::~TGavrixTable() {
  Close();  // while the overrides still run
}

void TGavrixTable::SetTableName(std::string table_name) {
  table_name = StoredPath(table_name);
  // Compared after normalisation, so assigning the current name again never raises on an open
  // table; a real change requires it closed.
  if (table_name == table_name_) return;
  CheckInactive();
  if (IsPathName(table_name)) {
    // The split falls just after the last backslash or colon: in "C:\Data\orders" that backslash
    // is at index 7, giving "C:\Data\" and "orders".
    const std::size_t split = table_name.find_last_of("\\:") + 1;
    SetDatabaseName(table_name.substr(0, split));
    table_name_ = table_name.substr(split);
  } else {
    table_name_ = std::move(table_name);
  }
}

void TGavrixTable::SetExclusive(bool on) {
  if (on == exclusive_) return;
  CheckInactive();
  exclusive_ = on;
}

void TGavrixTable::SetReadOnly(bool on) {
  if (on == read_only_) return;
  CheckInactive();
  read_only_ = on;
}

void TGavrixTable::SetIndexName(std::string name) {
  // The open table switches order first; if that throws, neither stored value changes. Setting one
  // form clears the other.
  if (Active()) ApplyIndex(name, {});
  index_name_ = std::move(name);
  index_field_names_.clear();
}

void TGavrixTable::SetIndexFieldNames(std::string names) {
  if (Active()) ApplyIndex({}, names);
  index_field_names_ = std::move(names);
  index_name_.clear();
}

bool TGavrixTable::Exists() {
  // An open table exists by definition, and an empty name answers false without holding the
  // database.
  if (Active()) return true;
  if (table_name_.empty()) return false;
  THold hold(*this, dhExists);
  return hold.Database().EngineDatabase().TableExists(table_name_);
}

void TGavrixTable::DeleteTable() {
  CheckInactive();
  THold hold(*this, dhDelete);
  auto cursor = hold.Database().EngineDatabase().NewCursor(table_name_, /*exclusive=*/true, read_only_);
  cursor->DeleteTable();
}

void TGavrixTable::CreateTable(std::int32_t LocaleID, std::uint16_t UserMajorVersion,
                               std::uint16_t UserMinorVersion, bool Encrypted, const std::string& Password,
                               const std::string& Description, std::int32_t IndexPageSize,
                               std::int32_t BlobBlockSize, std::int32_t LastAutoIncValue,
                               const std::string& TextIndexFields,
                               const std::vector<std::string>* TextIndexStopWords,
                               const std::string& TextIndexSpaceChars, const std::string& TextIndexIncludeChars) {
  // The braced list fills TCreateTableParams in member order, so the arguments must follow the
  // struct's declaration order; neighbours of the same type would be swapped silently.
  CreateTable(TCreateTableParams{LocaleID, UserMajorVersion, UserMinorVersion, Encrypted, Password, Description,
                                 IndexPageSize, BlobBlockSize, LastAutoIncValue, TextIndexFields,
                                 TextIndexStopWords, TextIndexSpaceChars, TextIndexIncludeChars});
}

void TGavrixTable::CreateTable(const TCreateTableParams& params) {
  CheckInactive();
  // Only an empty list is filled from the persistent fields; definitions the caller supplied are
  // used as they stand.
  if (field_defs_.Count() == 0) {
    // The definitions from the persistent fields: number, name, type, size
    // and required.
    TUpdateGuard bracket(field_defs_);
    for (int i = 0; i < PersistentFieldCount(); ++i) {
      const TGavrixField& f = PersistentFields(i);
      field_defs_.Add(f.FieldNo(), f.FieldName(), f.DataType(), f.Size(), f.Required());
    }
  }
  THold hold(*this, dhCreate);
  auto cursor = hold.Database().EngineDatabase().NewCursor(table_name_, /*exclusive=*/true, /*read_only=*/false);
  // The renumbered fields and any reordered index list stay on the component after creation.
  cursor->CreateTable(BuildTableDefinition(field_defs_, index_defs_, params));
}

std::unique_ptr<TEngineCursor> TGavrixTable::OpenEngineCursor() {
  if (table_name_.empty()) throw EDatabaseError("Missing table name");
  TGavrixDatabase& db = HoldDatabase(dhOpen);  // held until the cursor is closed
  try {
    auto cursor = db.EngineDatabase().NewCursor(table_name_, exclusive_, read_only_);
    cursor->OpenTable();
    // ReadOnly then reports the mode the cursor opened in rather than the one requested.
    read_only_ = cursor->ReadOnly();
    return cursor;
  } catch (...) {
    // The hold is released here only on failure; on success it lasts as long as the returned
    // cursor.
    ReleaseDatabase(dhOpen);
    throw;
  }
}

void TGavrixTable::SelectOrder() {
  if (!index_name_.empty() || !index_field_names_.empty()) ApplyIndex(index_name_, index_field_names_);
}

void TGavrixTable::RefreshFieldDefs() {
  refreshing_ = true;
  // Resets refreshing_ on every exit, including a throw, so later edits mark store_defs_ again.
  struct TRestore {
    bool& flag;
    ~TRestore() { flag = false; }
  } restore{refreshing_};
  store_defs_ = false;  // the definitions are the table's own again
  TUpdateGuard bracket(field_defs_);
  field_defs_.Clear();
  for (const TFieldDescriptor& f : Cursor()->Layout().Fields) {
    if (f.Internal != 0) continue;  // hidden columns of query results
    const TFieldTypeAndSize t = FieldTypeOfEngine(f.Type, f.SubType, f.Size, f.Scale);
    field_defs_.Add(f.FieldNumber, f.Name.Get(), t.Type, t.Size, f.Required != 0, f.DefaultValue.Get(),
                    f.MinValue.Get(), f.MaxValue.Get(), f.Description.Get(), TFieldCharCase(f.CharCase),
                    f.CompressionLevel);
  }
}

void TGavrixTable::CreateFields() {
  // Reloading first makes the fields follow the open table's layout rather than definitions set
  // before opening; a null result from MakeField leaves that definition without a field.
  RefreshFieldDefs();
  fields_.clear();
  for (std::size_t i = 0; i < field_defs_.Count(); ++i) {
    const TGavrixFieldDef& d = field_defs_[i];
    if (auto f = MakeField(*this, d.Name(), d.DataType(), d.Size(), d.FieldNo(), d.Required())) {
      if (auto_display_labels_ && !d.Description().empty()) f->SetDisplayLabel(d.Description());
      fields_.push_back(std::move(f));
    }
  }
}

}  // namespace gavrix
