/*
 * Builds the index definitions of a Paradox table from its header and the secondary index files
 * beside it. ReadIndexDefs takes the primary key from the table header and collects the .Xnn and
 * .XGn files that share the table's stem. It passes each file to ReadSecondaryIndex, which reads
 * that file's header and matches its key fields to the table's fields by number and name. A
 * failure in one index file becomes a warning and drops that index, so the other indexes are still
 * read.
 */
#include "bde/paradox/paradox_indexes.h"

#include <algorithm>

#include "bde/ascii.h"
#include "bde/paradox/paradox_file.h"
#include "bde/source_error.h"

namespace gavrix::bde::paradox {

namespace {

bool IsHexDigit(char c) noexcept {
  c = AsciiUpper(c);
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// ".X0A" or ".XG3": the extension of a secondary index definition.
bool IsSecondaryExtension(std::string_view ext) noexcept {
  // Accepts '.X' followed by two hex digits, or by 'G' and one hex digit, ignoring case: '.x0a'
  // and '.XG3' pass, '.XGZ' and '.Y01' do not.
  if (ext.size() != 4 || ext[0] != '.' || AsciiUpper(ext[1]) != 'X') return false;
  if (AsciiUpper(ext[2]) == 'G') return IsHexDigit(ext[3]);
  return IsHexDigit(ext[2]) && IsHexDigit(ext[3]);
}

// Builds the semicolon-separated field lists of a definition: 'A', then 'A;B'.
void Append(std::string& list, std::string_view name) {
  if (!list.empty()) list += ';';
  list += name;
}

}  // namespace

TSourceIndexDef ReadSecondaryIndex(const std::filesystem::path& file, const TParadoxHeader& table,
                                   const std::function<void(std::string)>& warn) {
  TSourceFile source(file);
  const TParadoxHeader h = TParadoxHeader::Read(source);
  // Types 3 and 5 describe one-field indexes and types 6 and 8 composite ones; any other type,
  // such as a .Ynn/.YGn tree or a data file, is rejected.
  const bool single = h.FileType == kFileTypeSecondary || h.FileType == kFileTypeSecondaryStatic;
  const bool composite = h.FileType == kFileTypeComposite || h.FileType == kFileTypeCompositeStatic;
  if (!single && !composite) RaiseCorrupt(file, "file type " + std::to_string(h.FileType) + " is not a secondary index");

  // The index's own fields: the key fields minus what Paradox appends.
  const std::size_t appended = table.KeyFields > 0 ? table.KeyFields : 2;
  // A composite entry holds its own fields followed by the table's key fields, or by two
  // record-number fields when the table has no key. Example: a one-field table key and 3 key
  // fields in the index header leave 2 own fields. A single-field index always has one.
  const std::size_t own = single ? 1 : (h.KeyFields > appended ? h.KeyFields - appended : 0);
  // Zero own fields, or more than the index header lists, means the file does not fit this table.
  if (own == 0 || own > h.Fields.size()) {
    RaiseCorrupt(file, "key field count " + std::to_string(h.KeyFields) + " does not fit the table's key");
  }
  TSourceIndexDef def;
  def.Source = file.filename().string();
  bool out_of_date = false;
  std::string first_field;
  for (std::size_t i = 0; i < own; ++i) {
    const TParadoxFieldInfo& f = h.Fields[i];
    // A single-field index takes its table field number from header byte 0x15; a composite one
    // takes it from its field number list, with the descending bit masked off.
    const std::size_t number = single ? h.IndexField : (f.Number & ~kFieldNumberDescending);
    const auto named = [&](const TParadoxFieldInfo& t) { return EqualsNoCase(t.Name, f.Name); };
    const TParadoxFieldInfo* field = nullptr;
    // The number is used only when the table field at that position has the same name. Otherwise
    // the first table field with that name, compared case-insensitively, is used and the index is
    // marked out of date.
    if (number != 0 && number <= table.Fields.size() && named(table.Fields[number - 1])) {
      field = &table.Fields[number - 1];
    } else if (const auto it = std::find_if(table.Fields.begin(), table.Fields.end(), named);
               it != table.Fields.end()) {
      field = &*it;
      out_of_date = true;
    } else {
      RaiseCorrupt(file, "index field '" + f.Name + "' is not field " + std::to_string(number) + " of the table");
    }
    Append(def.Fields, field->Name);
    if (f.Number & kFieldNumberDescending) Append(def.DescFields, field->Name);
    if (i == 0) first_field = field->Name;
  }
  // A single-field index is named after its first field; a composite one uses the name stored in
  // its header.
  def.Name = single ? first_field : h.IndexName;
  if (def.Name.empty()) RaiseCorrupt(file, "the index has no name");
  if (h.IndexFlags & kIndexFlagCaseInsensitive) def.Options.Include(ixCaseInsensitive);
  if (h.IndexFlags & kIndexFlagUnique) def.Options.Include(ixUnique);
  // Either the header flag or any descending field marks the whole definition descending.
  if ((h.IndexFlags & kIndexFlagDescending) || !def.DescFields.empty()) def.Options.Include(ixDescending);
  if (h.FileType == kFileTypeSecondaryStatic || h.FileType == kFileTypeCompositeStatic)
    def.Options.Include(ixNonMaintained);
  if (out_of_date) {
    std::string counts;
    // The entry-count mismatch is added to the warning only when the two counts differ.
    if (h.RecordCount != table.RecordCount)
      counts = ", and it counts " + std::to_string(h.RecordCount) + " entries against the table's " +
               std::to_string(table.RecordCount) + " records";
    warn("Table '" + file.string() + "': the source index '" + def.Name +
         "' is out of date (its field numbers no longer match the table's fields" + counts +
         "); carried over by its field names " + def.Fields + ", the new index is built from the data");
  }
  return def;
}

std::vector<TSourceIndexDef> ReadIndexDefs(const std::filesystem::path& table, const TParadoxHeader& header,
                                           const std::function<void(std::string)>& warn) {
  std::vector<TSourceIndexDef> defs;
  // The primary key gets no name; its fields are the first KeyFields fields of the header, in
  // order.
  if (header.KeyFields > 0) {
    if (header.KeyFields > header.Fields.size()) RaiseCorrupt(table, "more key fields than fields");
    TSourceIndexDef primary;
    for (std::size_t i = 0; i < header.KeyFields; ++i) Append(primary.Fields, header.Fields[i].Name);
    primary.Options = {ixPrimary, ixUnique};
    primary.Source = table.filename().string();
    defs.push_back(std::move(primary));
  }

  const std::string stem = table.stem().string();
  const std::filesystem::path dir = table.has_parent_path() ? table.parent_path() : std::filesystem::path(".");
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With an error code, a directory that cannot be listed simply ends the loop and leaves only the
  // primary key.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    if (EqualsNoCase(p.stem().string(), stem) && IsSecondaryExtension(p.extension().string())) files.push_back(p);
  }
  // Sorting makes the secondary indexes come out in file-name order whatever order the directory
  // lists them in.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    if (header.Encryption != 0) {
      warn("Table '" + file.string() +
           "': the table is password-protected and its index files cannot be read reliably; the index is skipped");
      continue;
    }
    try {
      TSourceIndexDef def = ReadSecondaryIndex(file, header, warn);
      const bool duplicate = std::any_of(defs.begin(), defs.end(),
                                         [&](const TSourceIndexDef& d) { return EqualsNoCase(d.Name, def.Name); });
      if (duplicate) {
        warn("Table '" + file.string() + "': a second index named '" + def.Name + "'; skipped");
        continue;
      }
      defs.push_back(std::move(def));
    } catch (const ESourceError& e) {
      warn(std::string(e.what()) + "; the index is skipped");
    }
  }
  return defs;
}

}  // namespace gavrix::bde::paradox
