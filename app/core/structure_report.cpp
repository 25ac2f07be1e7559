/*
 * Builds one TStructureReport from either of two kinds of table and renders it as JSON or as
 * aligned text. SourceStructure reads a source table's field and index definitions and its
 * reader's validity checks, converting texts through the table's own code page. GavrixStructure
 * reads a Gavrix table's data header, field descriptors and index descriptors, converting texts
 * from the ANSI code page. In both, fields are listed first, because checks and text-index
 * membership are attached to fields already in the list. ToJson and ToText read only the finished
 * report, so either table kind prints the same way.
 */
#include "app/core/structure_report.h"

#include <algorithm>
#include <cstdio>

#include "app/core/local_tables.h"
#include "app/core/structure_mapping.h"
#include "components/field_type_mapping.h"
#include "engine/index/index_descriptor.h"
#include "platform/code_page.h"
#include "platform/nls/nls_locale.h"

namespace gavrix::app {
namespace {

// A descriptor's text in UTF-8 (descriptors hold ANSI), null when empty.
std::optional<std::string> DescriptorText(const std::string& ansi) {
  // An empty descriptor text becomes null, so JSON writes null and ToText leaves that check out.
  if (ansi.empty()) return std::nullopt;
  return platform::AnsiCodePage().ToUtf8(ansi);
}

std::string Utf8(const std::string& ansi) { return platform::AnsiCodePage().ToUtf8(ansi); }

// Splits a ";" list and keeps empty pieces: "a;;b" gives {"a", "", "b"} and "a;" gives {"a", ""}.
// An empty list gives no items rather than one empty item.
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  std::size_t pos = 0;
  while (true) {
    std::size_t semi = list.find(';', pos);
    // When no ";" remains, the length is npos, so substr takes the rest of the list.
    out.push_back(list.substr(pos, semi == std::string::npos ? semi : semi - pos));
    if (semi == std::string::npos) break;
    pos = semi + 1;
  }
  return out;
}

// An absent value is written as the bare JSON literal null.
std::string JsonOptional(const std::optional<std::string>& v) { return v ? JsonString(*v) : "null"; }

std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + JsonString(items[i]);
  return out + "]";
}

// Each value is already JSON text (a JsonString result, a number, true or false), so it is
// appended without quoting.
void AppendExtra(std::string& out, const std::vector<std::pair<std::string, std::string>>& extra) {
  for (const auto& [key, value] : extra) out += "," + JsonString(key) + ":" + value;
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ";" : "") + items[i];
  return out;
}

}  // namespace

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  // Reading the bytes as unsigned char matters: with a signed char, bytes of 128 and up would test
  // below 0x20 and have their UTF-8 sequences escaped. Here they pass through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

TStructureReport SourceStructure(bde::TSourceTable& table) {
  const platform::TCodePage* page = table.CodePage();
  auto utf8 = [&](const std::string& s) { return page->ToUtf8(s); };
  TStructureReport r;
  r.Table = table.TableName();
  bde::TTableReader& reader = table.Reader();
  r.Version = std::string(reader.TableType()) + " " + std::to_string(reader.Level());
  // Shows "cp" plus the page number when the page has one, for example "cp1252"; otherwise it
  // shows the page's name.
  r.Locale = page->Number() ? "cp" + std::to_string(page->Number()) : page->Name();
  r.Encrypted = reader.Encrypted();
  for (const auto& f : table.FieldDefs()) {
    TReportField rf;
    rf.Name = utf8(f.Name);
    rf.Type = f.DataType;
    // A BCD definition keeps its decimal count in Size, so the report takes its size from
    // NativeLength and its scale from Size. Every other type reports Size and scale 0.
    rf.Size = f.DataType == ftBCD ? f.NativeLength : f.Size;
    rf.Scale = f.DataType == ftBCD ? f.Size : 0;
    rf.Required = f.Required;
    rf.Extra.emplace_back("native", JsonString(f.NativeType));
    r.Fields.push_back(std::move(rf));
  }
  for (const auto& check : reader.ValidityChecks()) {
    // Check field numbers are 1-based. Number 0, or one beyond the field count, matches no field
    // and is skipped; number 3 fills r.Fields[2].
    if (check.iFldNum == 0 || check.iFldNum > r.Fields.size()) continue;
    TReportField& rf = r.Fields[check.iFldNum - 1u];
    // A field is required when either its definition or its check says so.
    rf.Required = rf.Required || check.bRequired;
    // A zero has-value word gives null. Otherwise the text comes from CheckValueText for the
    // field's type, which may be "" (not null) for types that carry no such text.
    auto text = [&](std::uint16_t has, const auto& buf) -> std::optional<std::string> {
      if (!has) return std::nullopt;
      return utf8(CheckValueText(rf.Type, has, buf));
    };
    rf.Min = text(check.bHasMinVal, check.aMinVal);
    rf.Max = text(check.bHasMaxVal, check.aMaxVal);
    rf.Default = text(check.bHasDefVal, check.aDefVal);
  }
  for (const auto& ix : table.IndexDefs()) {
    TReportIndex ri;
    ri.Name = utf8(ix.Name);
    for (auto& f : SplitList(ix.Fields)) ri.Fields.push_back(utf8(f));
    for (auto& f : SplitList(ix.DescFields)) ri.Descending.push_back(utf8(f));
    // Only an expression index reports its expression; other indexes keep it null.
    if (ix.Options.Contains(ixExpression)) ri.Expression = utf8(ix.Expression);
    ri.Primary = ix.Options.Contains(ixPrimary);
    ri.Unique = ix.Options.Contains(ixUnique);
    ri.NoCase = ix.Options.Contains(ixCaseInsensitive);
    // The source key appears only when the index definition names a source.
    if (!ix.Source.empty()) ri.Extra.emplace_back("source", JsonString(ix.Source));
    r.Indexes.push_back(std::move(ri));
  }
  return r;
}

std::string ToJson(const TStructureReport& r) {
  std::string out = "{\"table\":" + JsonString(r.Table) + ",\"version\":" + JsonString(r.Version) +
                    ",\"locale\":" + JsonString(r.Locale) + ",\"encrypted\":" + (r.Encrypted ? "true" : "false") +
                    ",\"fields\":[";
  for (std::size_t i = 0; i < r.Fields.size(); ++i) {
    const TReportField& f = r.Fields[i];
    // The keys are written in the order the header documents, and any extra keys follow the
    // standard ones.
    out += std::string(i ? "," : "") + "{\"name\":" + JsonString(f.Name) + ",\"type\":" +
           JsonString(FieldTypeShortName(f.Type)) + ",\"size\":" + std::to_string(f.Size) +
           ",\"scale\":" + std::to_string(f.Scale) + ",\"required\":" + (f.Required ? "true" : "false") +
           ",\"min\":" + JsonOptional(f.Min) + ",\"max\":" + JsonOptional(f.Max) +
           ",\"default\":" + JsonOptional(f.Default);
    AppendExtra(out, f.Extra);
    out += "}";
  }
  out += "],\"indexes\":[";
  for (std::size_t i = 0; i < r.Indexes.size(); ++i) {
    const TReportIndex& x = r.Indexes[i];
    out += std::string(i ? "," : "") + "{\"name\":" + JsonString(x.Name) + ",\"fields\":" + JsonArray(x.Fields) +
           ",\"descending\":" + JsonArray(x.Descending) + ",\"expression\":" + JsonOptional(x.Expression) +
           ",\"primary\":" + (x.Primary ? "true" : "false") + ",\"unique\":" + (x.Unique ? "true" : "false") +
           ",\"nocase\":" + (x.NoCase ? "true" : "false");
    AppendExtra(out, x.Extra);
    out += "}";
  }
  return out + "]}";
}

std::string ToText(const TStructureReport& r) {
  // Columns are at least 4 wide, the width of the "Name" and "Type" headings. Widths count bytes,
  // so a multi-byte UTF-8 name widens its column by its byte count.
  std::size_t name_w = 4, type_w = 4;
  for (const auto& f : r.Fields) {
    name_w = std::max(name_w, f.Name.size());
    type_w = std::max(type_w, FieldTypeShortName(f.Type).size());
  }
  char buf[512];
  std::string out = "Table " + r.Table + " (" + r.Version + ", " + r.Locale + (r.Encrypted ? ", encrypted" : "") +
                    ")\n";
  std::snprintf(buf, sizeof buf, "  %-*s  %-*s  %5s  %5s  %-8s  %s\n", int(name_w), "Name", int(type_w), "Type",
                "Size", "Scale", "Required", "Checks");
  out += buf;
  for (const auto& f : r.Fields) {
    std::string checks;
    if (f.Min) checks += "min " + *f.Min + "  ";
    if (f.Max) checks += "max " + *f.Max + "  ";
    if (f.Default) checks += "default " + *f.Default;
    std::snprintf(buf, sizeof buf, "  %-*s  %-*s  %5d  %5d  %-8s  ", int(name_w), f.Name.c_str(), int(type_w),
                  std::string(FieldTypeShortName(f.Type)).c_str(), f.Size, f.Scale, f.Required ? "yes" : "no");
    out += buf + checks;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += "\n";
  }
  // The Indexes heading appears only when the table has at least one index.
  if (!r.Indexes.empty()) out += "Indexes\n";
  for (const auto& x : r.Indexes) {
    std::string options;
    if (x.Primary) options += " primary";
    if (x.Unique) options += " unique";
    if (x.NoCase) options += " nocase";
    if (!x.Descending.empty()) options += " descending(" + Join(x.Descending) + ")";
    // An index with an empty name is shown as <Primary>, and an expression index shows its
    // expression in place of its field list.
    out += "  " + (x.Name.empty() ? std::string("<Primary>") : x.Name) + ": " +
           (x.Expression ? "expression " + *x.Expression : Join(x.Fields)) + options + "\n";
  }
  return out;
}

TReportField GavrixReportField(const TFieldDescriptor& f, bool in_text_index) {
  TReportField rf;
  rf.Name = Utf8(f.Name.Get());
  // The type is the one FieldTypeOfEngine derives from the engine type, subtype, size and scale.
  rf.Type = FieldTypeOfEngine(f.Type, f.SubType, f.Size, f.Scale).Type;
  rf.Size = f.Size;
  rf.Scale = f.Scale;
  rf.Required = f.Required != 0;
  rf.Min = DescriptorText(f.MinValue.Get());
  rf.Max = DescriptorText(f.MaxValue.Get());
  rf.Default = DescriptorText(f.DefaultValue.Get());
  // A CharCase of 1 reads "lower", 2 reads "upper", and any other value reads "none".
  rf.Extra.emplace_back("charcase", JsonString(f.CharCase == 1 ? "lower" : f.CharCase == 2 ? "upper" : "none"));
  // Only BLOB fields carry a compression level.
  if (f.Type == ftEngineBlob) rf.Extra.emplace_back("compression", std::to_string(f.CompressionLevel));
  rf.Extra.emplace_back("textindex", in_text_index ? "true" : "false");
  return rf;
}

TStructureReport GavrixStructure(const std::string& dir, const std::string& table, const std::string& password) {
  TLocalTables tables(dir, password);
  auto cursor = tables.Open(table);
  const TDataFile& data = cursor->Data();
  const TDataHeader& h = data.Header();
  TStructureReport r;
  r.Table = Utf8(table);
  // The version is the header's user version in "major.minor" form.
  r.Version = std::to_string(h.UserMajorVersion) + "." + std::to_string(h.UserMinorVersion);
  r.Locale = platform::LocaleOrAnsi(h.LocaleID).LocaleName();
  r.Encrypted = h.Encrypted != 0;
  const TIndexFile& index = cursor->Table().Index();
  const TIndexDescriptor& text = index.GetDescriptor(kTextIndexSlot);
  for (const TFieldDescriptor& f : data.Fields()) {
    bool in_text_index = false;
    // A field is in the text index when its FieldNumber is among the first FieldCount numbers of
    // the descriptor in kTextIndexSlot.
    for (std::size_t i = 0; i < text.FieldCount; ++i) in_text_index = in_text_index || text.FieldNumbers[i] == f.FieldNumber;
    r.Fields.push_back(GavrixReportField(f, in_text_index));
  }
  for (std::size_t slot : cursor->Table().IndexSlots()) {
    const TIndexDescriptor& d = index.GetDescriptor(slot);
    TReportIndex ri;
    // Slot 0 is named "Primary" and is the only index flagged primary.
    ri.Name = Utf8(slot == 0 ? std::string("Primary") : d.IndexName);
    for (std::size_t i = 0; i < d.FieldCount; ++i) {
      const std::int16_t n = d.FieldNumbers[i];
      // The record-ID and record-hash numbers are not real fields, so they get fixed names. Every
      // other number is looked up in the data file's fields.
      const std::string name = Utf8(n == kRecordIDField     ? "RecordID"
                                    : n == kRecordHashField ? "RecordHash"
                                                            : data.FieldByNumber(n)->Name.Get());
      ri.Fields.push_back(name);
      // The descending list is the subset of Fields whose DescFlags entry is set, in the same
      // order.
      if (d.DescFlags[i]) ri.Descending.push_back(name);
    }
    ri.Primary = slot == 0;
    ri.Unique = d.Unique;
    ri.NoCase = d.CaseInsensitive;
    // The cast to int makes the compression print as a number rather than as a character.
    ri.Extra.emplace_back("compression", std::to_string(int(d.Compression)));
    r.Indexes.push_back(std::move(ri));
  }
  return r;
}

}  // namespace gavrix::app
