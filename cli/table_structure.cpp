/*
 * Builds a plain description of a local table's structure. It opens the table through a local
 * session, then copies version, locale and encryption from the data header, one entry per field
 * with its attributes and whether the text index covers it, and one entry per index slot listing
 * its fields by name. The cursor is declared after tables, so it is destroyed first, before its
 * session.
 */
#include "cli/table_structure.h"

#include "app/core/local_tables.h"
#include "platform/nls/nls_locale.h"

namespace gavrix::cli {

TPlainStructure ReadTableStructure(const std::string& dir, const std::string& table, const std::string& password) {
  app::TLocalTables tables(dir, password);
  auto cursor = tables.Open(table);
  const TDataFile& data = cursor->Data();
  const TDataHeader& h = data.Header();
  TPlainStructure s;
  s.MajorVersion = h.UserMajorVersion;
  s.MinorVersion = h.UserMinorVersion;
  s.Locale = platform::LocaleOrAnsi(h.LocaleID).LocaleName();
  s.Encrypted = h.Encrypted != 0;
  const TIndexFile& index = cursor->Table().Index();
  const TIndexDescriptor& text = index.GetDescriptor(kTextIndexSlot);
  for (const TFieldDescriptor& f : data.Fields()) {
    TPlainField p{.Name = f.Name.Get(), .Type = f.Type, .SubType = f.SubType, .Scale = f.Scale,
                  .CharCase = f.CharCase, .Compression = f.CompressionLevel, .Size = f.Size,
                  .Required = f.Required != 0, .Min = f.MinValue.Get(), .Max = f.MaxValue.Get(),
                  .Default = f.DefaultValue.Get()};
    for (std::size_t i = 0; i < text.FieldCount; ++i) p.InTextIndex = p.InTextIndex || text.FieldNumbers[i] == f.FieldNumber;
    s.Fields.push_back(std::move(p));
  }
  for (std::size_t slot : cursor->Table().IndexSlots()) {
    const TIndexDescriptor& d = index.GetDescriptor(slot);
    TPlainIndex p{.Name = slot == 0 ? std::string("Primary") : d.IndexName};
    for (std::size_t i = 0; i < d.FieldCount; ++i) {
      const std::int16_t n = d.FieldNumbers[i];
      // Key fields may be the system fields RecordID or RecordHash, which have no data field
      // descriptor; the others are named through data.FieldByNumber.
      const std::string name = n == kRecordIDField     ? "RecordID"
                               : n == kRecordHashField ? "RecordHash"
                                                       : data.FieldByNumber(n)->Name.Get();
      p.Fields.push_back(name);
      // Descending holds the index's field names whose descending flag is set.
      if (d.DescFlags[i]) p.Descending.push_back(name);
    }
    p.Primary = slot == 0;
    p.Unique = d.Unique;
    p.NoCase = d.CaseInsensitive;
    p.Compression = int(d.Compression);
    s.Indexes.push_back(std::move(p));
  }
  return s;
}

}  // namespace gavrix::cli
