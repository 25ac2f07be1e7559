// The structure of a Gavrix table as `gavrix structure` shows it: every
// engine type, through the text and the JSON form, named as the table
// component names the field when it opens the table.
#include "app/core/structure_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bde/source_table.h"

#include "engine/core/data_engine.h"
#include "engine/table/data_cursor.h"
#include "engine/table/field_types.h"
#include "engine/table/local_session.h"
#include "tests/support/field_descriptors.h"
#include "tests/support/shared_data.h"
#include "tests/support/temp_dir.h"

namespace gavrix::app {
namespace {

struct TTypeRow {
  const char* name;
  std::uint8_t type, subtype;
  std::uint16_t size;
  const char* shown;  // the report's type
};

// Every type and subtype of the engine's type set.
const TTypeRow kEngineTypes[] = {
    {"Text", ftEngineString, fstNone, 20, "String"},     {"Code", ftEngineString, fstFixedChar, 4, "FixedChar"},
    {"Wide", ftEngineString, fstWideChar, 10, "String"}, {"Key", ftEngineString, fstGuid, kGuidSize, "Guid"},
    {"Born", ftEngineDate, fstNone, 0, "Date"},          {"Raw", ftEngineBlob, fstNone, 0, "Blob"},
    {"Notes", ftEngineBlob, fstMemo, 0, "Memo"},         {"Photo", ftEngineBlob, fstGraphic, 0, "Graphic"},
    {"Active", ftEngineBoolean, fstNone, 0, "Boolean"},  {"Small", ftEngineSmallint, fstNone, 0, "Smallint"},
    {"Count", ftEngineInteger, fstNone, 0, "Integer"},   {"Id", ftEngineInteger, fstAutoInc, 0, "AutoInc"},
    {"Ratio", ftEngineFloat, fstNone, 0, "Float"},       {"Price", ftEngineFloat, fstMoney, 0, "Currency"},
    {"Amount", ftEngineBcd, fstNone, 0, "BCD"},          {"Bytes", ftEngineBytes, fstNone, 3, "Bytes"},
    {"Alarm", ftEngineTime, fstNone, 0, "Time"},         {"Stamp", ftEngineTimestamp, fstNone, 0, "DateTime"},
    {"Level", ftEngineWord, fstNone, 0, "Word"},         {"Var", ftEngineVarBytes, fstNone, 4, "VarBytes"},
    {"Big", ftEngineLargeint, fstNone, 0, "Largeint"},
};

// Codes outside the type set that descriptors of other writers carry.
const TTypeRow kForeignCodes[] = {
    {"FmtNotes", ftEngineBlob, fstFmtMemo, 0, "Memo"},
    {"LongNotes", ftEngineBlob, fstLongMemo, 0, "Memo"},
    {"Other", ftEngineBlob, 30, 0, "Blob"},
    {"Unsigned", ftEngineLongWord, fstNone, 0, "Integer"},
    {"Cursor", ftEngineCursor, fstNone, 0, "Unknown"},
    {"Huge", ftEngineLargeWord, fstNone, 0, "Largeint"},
    {"Adt", ftEngineAdt, fstNone, 0, "ADT"},
    {"List", ftEngineArray, fstNone, 0, "Array"},
    {"Ref", ftEngineReference, fstNone, 0, "Reference"},
    {"Rows", ftEngineDataSet, fstNone, 0, "DataSet"},
    {"Strange", 99, fstNone, 0, "Unknown"},
};

// The type column of the text form's line for a field: the word after the
// name on the line that starts with it.
std::string TextType(const std::string& text, const std::string& field) {
  const std::size_t line = text.find("\n  " + field + " ");
  if (line == std::string::npos) return "<no line>";
  const std::size_t type = text.find_first_not_of(' ', line + 3 + field.size());
  return text.substr(type, text.find(' ', type) - type);
}

void ExpectShown(const TStructureReport& report, const std::vector<TTypeRow>& rows) {
  const std::string text = ToText(report);
  const nlohmann::json json = nlohmann::json::parse(ToJson(report));
  ASSERT_EQ(json["fields"].size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(json["fields"][i]["name"], rows[i].name);
    EXPECT_EQ(json["fields"][i]["type"], rows[i].shown);
    EXPECT_EQ(TextType(text, rows[i].name), rows[i].shown) << text;
  }
}

TEST(GavrixStructure, EveryEngineTypeIsNamedInTextAndJson) {
  test::TTempDir dir;
  TTableDefinition def;
  for (const TTypeRow& row : kEngineTypes) def.Fields.push_back(test::Field(row.name, row.type, row.size, row.subtype));
  def.Fields[14].Scale = 2;
  InstallLocalSessions();
  TLocalSession& session = AsLocalSession(Engine().CreateSession());
  TDataCursor(session.OpenDirectory(dir.Path().string()), "everything", true).CreateTable(def);
  Engine().FreeSession(session);
  const TStructureReport report = GavrixStructure(dir.Path().string(), "everything", "");
  ExpectShown(report, std::vector<TTypeRow>(std::begin(kEngineTypes), std::end(kEngineTypes)));
  EXPECT_EQ(report.Fields[14].Scale, 2);
  EXPECT_EQ(report.Fields[0].Size, 20);
}

TEST(GavrixStructure, CodesOutsideTheTypeSetAreNamedAsTheTableComponentReadsThem) {
  TStructureReport report;
  report.Table = "foreign";
  for (const TTypeRow& row : kForeignCodes)
    report.Fields.push_back(GavrixReportField(test::Field(row.name, row.type, row.size, row.subtype), false));
  ExpectShown(report, std::vector<TTypeRow>(std::begin(kForeignCodes), std::end(kForeignCodes)));
}

// Every real source table with a reference structure: the report says it is
// encrypted exactly when the reference does (the password-protected Paradox
// tables), in its JSON form too.
TEST(SourceStructure, EncryptedAsTheReferenceSays) {
  REQUIRE_SHARED_SOURCES();
  std::size_t compared = 0, encrypted = 0;
  for (const auto& set : std::filesystem::directory_iterator(test::SourcesDir())) {
    if (!set.is_directory()) continue;
    for (const auto& file : std::filesystem::directory_iterator(set.path())) {
      const std::filesystem::path oracle_file = file.path().string() + ".structure.oracle.json";
      if (!std::filesystem::exists(oracle_file)) continue;
      SCOPED_TRACE(file.path().string());
      const nlohmann::json oracle = nlohmann::json::parse(std::ifstream(oracle_file));
      bde::TSourceTable table;
      table.SetDatabaseName(set.path().string());
      table.SetTableName(file.path().filename().string());
      try {
        table.Open();
      } catch (const std::exception&) {
        continue;  // a table the source layer refuses has no structure to report
      }
      const TStructureReport report = SourceStructure(table);
      EXPECT_EQ(report.Encrypted, oracle.value("encrypted", false));
      EXPECT_EQ(nlohmann::json::parse(ToJson(report))["encrypted"], report.Encrypted);
      ++compared;
      encrypted += report.Encrypted ? 1 : 0;
    }
  }
  EXPECT_GE(compared, 80u);
  EXPECT_EQ(encrypted, 3u);
}

}  // namespace
}  // namespace gavrix::app
