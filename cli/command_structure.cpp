// gavrix structure DIR TABLE [--password P] [--json]: fields and indexes of a
// Gavrix table, with what its descriptors add (character case, compression,
// text index).
#include <iostream>

#include "app/core/structure_report.h"
#include "cli/commands.h"
#include "app/core/local_tables.h"
#include "engine/table/field_types.h"
#include "platform/code_page.h"
#include "platform/nls/nls_locale.h"

namespace gavrix::cli {
namespace {

// The structure of a Gavrix table in plain terms.
struct TPlainField {
  std::string Name;  // ANSI
  std::uint8_t Type = 0, SubType = 0, Scale = 0, CharCase = 0, Compression = 0;
  std::uint16_t Size = 0;
  bool Required = false, InTextIndex = false;
  std::string Min, Max, Default;
};

struct TPlainIndex {
  std::string Name;
  std::vector<std::string> Fields, Descending;
  bool Primary = false, Unique = false, NoCase = false;
  int Compression = 0;
};

struct TPlainStructure {
  std::uint16_t MajorVersion = 0, MinorVersion = 0;
  std::string Locale;
  bool Encrypted = false;
  std::vector<TPlainField> Fields;
  std::vector<TPlainIndex> Indexes;
};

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
      const std::string name = n == kRecordIDField     ? "RecordID"
                               : n == kRecordHashField ? "RecordHash"
                                                       : data.FieldByNumber(n)->Name.Get();
      p.Fields.push_back(name);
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


TFieldType ReportType(const TPlainField& f) {
  switch (f.Type) {
    case ftEngineString:
      return f.SubType == fstFixedChar ? ftFixedChar
             : f.SubType == fstWideChar ? ftWideString
             : f.SubType == fstGuid     ? ftGuid
                                        : ftString;
    case ftEngineDate: return ftDate;
    case ftEngineBlob: return f.SubType == fstMemo ? ftMemo : f.SubType == fstGraphic ? ftGraphic : ftBlob;
    case ftEngineBoolean: return ftBoolean;
    case ftEngineSmallint: return ftSmallint;
    case ftEngineInteger: return f.SubType == fstAutoInc ? ftAutoInc : ftInteger;
    case ftEngineFloat: return f.SubType == fstMoney ? ftCurrency : ftFloat;
    case ftEngineBcd: return ftBCD;
    case ftEngineBytes: return ftBytes;
    case ftEngineTime: return ftTime;
    case ftEngineTimestamp: return ftDateTime;
    case ftEngineWord: return ftWord;
    case ftEngineVarBytes: return ftVarBytes;
    case ftEngineLargeint: return ftLargeint;
    default: return ftUnknown;
  }
}

std::optional<std::string> Text(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return platform::AnsiCodePage().ToUtf8(s);
}

}  // namespace

void AddStructureCommand(CLI::App& app, TExit& exit) {
  struct Options {
    std::string dir, table, password;
    bool json = false;
  };
  auto opt = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("structure", "Fields and indexes of a Gavrix table");
  cmd->add_option("DIR", opt->dir, "Database directory")->required();
  cmd->add_option("TABLE", opt->table, "Table name")->required();
  cmd->add_option("--password", opt->password, "Table password");
  cmd->add_flag("--json", opt->json, "One JSON object");
  cmd->callback([opt, &exit] {
    const TPlainStructure plain = ReadTableStructure(opt->dir, opt->table, opt->password);
    const auto utf8 = [](const std::string& t) { return platform::AnsiCodePage().ToUtf8(t); };
    app::TStructureReport report;
    report.Table = utf8(opt->table);
    report.Version = std::to_string(plain.MajorVersion) + "." + std::to_string(plain.MinorVersion);
    report.Locale = plain.Locale;
    report.Encrypted = plain.Encrypted;
    for (const TPlainField& f : plain.Fields) {
      app::TReportField rf;
      rf.Name = utf8(f.Name);
      rf.Type = ReportType(f);
      rf.Size = f.Size;
      rf.Scale = f.Scale;
      rf.Required = f.Required;
      rf.Min = Text(f.Min);
      rf.Max = Text(f.Max);
      rf.Default = Text(f.Default);
      rf.Extra.emplace_back("charcase", app::JsonString(f.CharCase == 1 ? "lower" : f.CharCase == 2 ? "upper" : "none"));
      if (f.Type == ftEngineBlob) rf.Extra.emplace_back("compression", std::to_string(f.Compression));
      rf.Extra.emplace_back("textindex", f.InTextIndex ? "true" : "false");
      report.Fields.push_back(std::move(rf));
    }
    for (const TPlainIndex& i : plain.Indexes) {
      app::TReportIndex ri;
      ri.Name = utf8(i.Name);
      for (const std::string& n : i.Fields) ri.Fields.push_back(utf8(n));
      for (const std::string& n : i.Descending) ri.Descending.push_back(utf8(n));
      ri.Primary = i.Primary;
      ri.Unique = i.Unique;
      ri.NoCase = i.NoCase;
      ri.Extra.emplace_back("compression", std::to_string(i.Compression));
      report.Indexes.push_back(std::move(ri));
    }
    std::cout << (opt->json ? app::ToJson(report) + "\n" : app::ToText(report));
    exit.code = 0;
  });
}

}  // namespace gavrix::cli
