/*
 * Checks how a source table's structure is turned into destination field and index definitions,
 * plus the text helpers that mapping uses. TFakeReader holds a structure with no records. Map
 * opens it as a bde::TSourceTable and runs MapStructure into a Mapped bundle. Each test then
 * compares the resulting names, sizes, options and check texts, and the exact warning lines in the
 * order the log collected them.
 */
#include "app/core/structure_mapping.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/date_time.h"
#include "platform/code_page.h"

namespace gavrix::app {
namespace {

using bde::TSourceFieldDef;
using bde::TSourceIndexDef;
using bde::VCHKDesc;

// A source table held in memory: structure only, no records.
class TFakeReader : public bde::TTableReader {
 public:
  // Each test fills these directly, and the overrides below hand them back unchanged.
  std::vector<TSourceFieldDef> fields;
  std::vector<TSourceIndexDef> indexes;
  std::vector<VCHKDesc> checks;

  const std::vector<TSourceFieldDef>& FieldDefs() const override { return fields; }
  const std::vector<TSourceIndexDef>& IndexDefs() const override { return indexes; }
  const std::vector<VCHKDesc>& ValidityChecks() const override { return checks; }
  // The code page is always ANSI, so name characters above 0x7F are read in that page.
  const platform::TCodePage* CodePage() const override { return &platform::AnsiCodePage(); }
  const char* TableType() const override { return "DBASE"; }
  std::uint16_t Level() const override { return 7; }
  // RecordCount 0 and a ReadNext that is false at once mean the mapping can only ever see
  // structure, never data.
  std::uint16_t RecordSize() const override { return 1; }
  std::int32_t RecordCount() override { return 0; }
  void Rewind() override {}
  bool ReadNext(std::span<bde::TSourceValue>) override { return false; }
};

// Both definition lists are bound to the same "DestTable" owner. The log gathers every rename,
// truncation and skip message.
struct Mapped {
  TGavrixFieldDefs fields{"DestTable"};
  TGavrixIndexDefs indexes{"DestTable"};
  TStatusLog log;
};

// The reader's ownership moves into the source table. The name defaults to "cust.dbf" and appears
// in every log line, so the expected texts must use the same name.
void Map(std::unique_ptr<TFakeReader> reader, Mapped& out, const std::string& name = "cust.dbf") {
  bde::TSourceTable source;
  source.OpenReader(std::move(reader), name);
  MapStructure(source, name, out.fields, out.indexes, out.log);
}

// Size defaults to 0 and Required to false, which suits the field types that carry no length.
TSourceFieldDef Field(std::string name, TFieldType type, std::int32_t size = 0, bool required = false) {
  return {.Name = std::move(name), .DataType = type, .Size = size, .Required = required};
}

TSourceIndexDef Index(std::string name, std::string fields, TIndexOptions options = {}, std::string expr = "") {
  return {.Name = std::move(name), .Fields = std::move(fields), .Expression = std::move(expr), .Options = options};
}

// The raw bytes of the value are copied to the start of a check buffer, as the source keeps
// minimum, maximum and default values. sizeof(T) must fit within DBIMAXSCFLDLEN.
template <typename T>
void Put(std::array<std::uint8_t, bde::DBIMAXSCFLDLEN>& buf, T value) {
  std::memcpy(buf.data(), &value, sizeof value);
}

// "1Qty" starts with a digit, so it gains an "A". "recordid" gains a leading underscore. The
// 61-character name is cut to 60. The indexes' field lists follow these renames.
TEST(StructureMapping, NamesAreAdjustedAndIndexesFollowRenamedFields) {
  auto r = std::make_unique<TFakeReader>();
  r->fields = {Field("Qty", ftInteger), Field("1Qty", ftInteger), Field("recordid", ftInteger),
               Field("X1Qty", ftInteger), Field(std::string(61, 'L'), ftInteger)};
  r->indexes = {Index("2ndKey", "Qty;1Qty"), Index("ById", "recordid"), Index("ByX", "X1Qty"),
                Index(std::string(61, 'n'), "Qty"), Index("9" + std::string(59, 'd'), "Qty"),
                Index("", "Qty", {ixPrimary, ixUnique})};
  Mapped m;
  Map(std::move(r), m);

  EXPECT_EQ(m.fields[1].Name(), "A1Qty");
  EXPECT_EQ(m.fields[2].Name(), "_recordid");
  EXPECT_EQ(m.fields[4].Name(), std::string(60, 'L'));
  EXPECT_EQ(m.indexes[0].Name(), "A2ndKey");
  EXPECT_EQ(m.indexes[0].Fields(), "Qty;A1Qty");
  EXPECT_EQ(m.indexes[1].Fields(), "_recordid");
  // "X1Qty" holds "1Qty", so replacing the renamed name as plain text also turns it into "XA1Qty",
  // even though that field itself was not renamed.
  EXPECT_EQ(m.indexes[2].Fields(), "XA1Qty");  // plain substring replacement
  EXPECT_EQ(m.indexes[3].Name(), std::string(60, 'n'));
  // "9" plus 59 'd' is 60 characters. The "A" prefix makes it 61, which is then truncated to "A9"
  // plus 58 'd'. Both steps are logged.
  EXPECT_EQ(m.indexes[4].Name(), "A9" + std::string(58, 'd'));
  // The unnamed primary index keeps its empty name and produces no warning.
  EXPECT_EQ(m.indexes[5].Name(), "");
  for (std::size_t i = 0; i < m.indexes.Count(); ++i) {
    EXPECT_EQ(m.indexes[i].Compression(), icFull);
    EXPECT_FALSE(m.indexes[i].NoKeyStatistics());
  }
  // Index messages come before field messages, and for the same index the rename comes before the
  // truncation.
  const std::vector<std::string> expected = {
      "Index name 2ndKey in table cust.dbf does not begin with an alpha character, renamed to A2ndKey...",
      "Index name " + std::string(61, 'n') +
          " in table cust.dbf exceeds maximum index name length of 60, truncated...",
      "Index name 9" + std::string(59, 'd') +
          " in table cust.dbf does not begin with an alpha character, renamed to A9" + std::string(59, 'd') +
          "...",
      "Index name A9" + std::string(59, 'd') +
          " in table cust.dbf exceeds maximum index name length of 60, truncated...",
      "Field name 1Qty in table cust.dbf does not begin with an alpha character, renamed to A1Qty...",
      "Field name " + std::string(61, 'L') +
          " in table cust.dbf exceeds maximum field name length of 60, truncated...",
  };
  EXPECT_EQ(m.log.Lines(), expected);
}

TEST(StructureMapping, ExpressionIndexesSizesAndTheLockField) {
  auto r = std::make_unique<TFakeReader>();
  r->fields = {Field("_DBASELOCK", ftUnknown, 8), Field("Last", ftString, 20), Field("First", ftString, 600),
               Field("Amount", ftBCD, 6),         Field("Notes", ftMemo, 10),  Field("_dbaselock", ftString, 4)};
  r->indexes = {Index("ByUpper", "", {ixExpression}, "UPPER(Last)"),
                Index("ByName", "", {ixExpression, ixUnique}, "Last + First"),
                Index("ByCode", "", {ixExpression}, "Code-Sub"),
                // A key naming a field the table lacks (an unresolved long
                // name): that index only is left out.
                Index("ByLong", "", {ixExpression}, "paymentmethodid")};
  Mapped m;
  Map(std::move(r), m, "people.dbf");
  // Dropping the unknown-typed _DBASELOCK shifts every later field down by one, so "Last" is at 0
  // with FieldNo 1. The string-typed "_dbaselock" survives.
  ASSERT_EQ(m.fields.Count(), 5u);  // the unknown-typed lock field is gone, the typed one stays
  EXPECT_EQ(m.fields[0].Name(), "Last");
  EXPECT_EQ(m.fields[0].FieldNo(), 1);
  // "First" is cut from 600 to 512, the BCD size 6 becomes the maximum of 4 decimals, and the
  // memo's size 10 becomes 0.
  EXPECT_EQ(m.fields[1].Size(), 512);
  EXPECT_EQ(m.fields[2].Size(), 4);
  EXPECT_EQ(m.fields[3].Size(), 0);
  EXPECT_EQ(m.fields[4].Name(), "_dbaselock");
  // Only "Last + First" converts: it becomes "Last;First", keeps ixUnique and loses ixExpression.
  // The others have a function call, a minus sign, or a field the table lacks.
  ASSERT_EQ(m.indexes.Count(), 1u);
  EXPECT_EQ(m.indexes[0].Fields(), "Last;First");
  EXPECT_EQ(m.indexes[0].Options(), TIndexOptions{ixUnique});
  const std::vector<std::string> expected = {
      "Expression index ByUpper in source table people.dbf not transferred...",
      "Expression index ByCode in source table people.dbf not transferred...",
      "Expression index ByLong in source table people.dbf not transferred...",
      "Field length of First in table people.dbf exceeds maximum field length of 512, truncated...",
      "Field decimals of Amount in source table people.dbf exceeds maximum number of BCD decimals (4), "
      "truncated...",
  };
  EXPECT_EQ(m.log.Lines(), expected);
}

TEST(StructureMapping, ValidityChecksBecomeTexts) {
  auto r = std::make_unique<TFakeReader>();
  r->fields = {Field("Born", ftDate), Field("Opens", ftTime), Field("Active", ftBoolean), Field("Fee", ftCurrency),
               Field("Rate", ftFloat), Field("Seen", ftDateTime), Field("Code", ftString, 5)};
  // iFldNum is 1-based, so 1 is "Born". kValueCurrentDate as the default turns into
  // "CURRENT_DATE".
  VCHKDesc date{.iFldNum = 1, .bRequired = 1, .bHasDefVal = bde::kValueCurrentDate};
  Put<bde::DBIDATE>(date.aMinVal, EncodeDayNumber(1999, 3, 7));
  date.bHasMinVal = bde::kValuePresent;
  VCHKDesc time{.iFldNum = 2, .bHasMinVal = bde::kValuePresent, .bHasMaxVal = bde::kValuePresent};
  // (8*60+5)*60000+500 = 29,100,500 ms. Its seconds are zero, so the text drops the seconds and
  // the milliseconds as well, leaving "08:05".
  Put<bde::TIME>(time.aMinVal, (8 * 60 + 5) * 60000 + 500);                  // 08:05:00.500
  Put<bde::TIME>(time.aMaxVal, ((17 * 60 + 5) * 60 + 9) * 1000 + 5);        // 17:05:09.005
  VCHKDesc boolean{.iFldNum = 3, .bHasDefVal = bde::kValuePresent};
  Put<std::int32_t>(boolean.aDefVal, 1);
  VCHKDesc money{.iFldNum = 4, .bRequired = 1, .bHasMinVal = bde::kValuePresent};
  Put<double>(money.aMinVal, 5.0);
  VCHKDesc rate{.iFldNum = 5, .bHasMaxVal = bde::kValuePresent};
  Put<double>(rate.aMaxVal, 1e20);
  VCHKDesc seen{.iFldNum = 6, .bHasMinVal = bde::kValuePresent, .bHasDefVal = bde::kValueCurrentTime};
  // The timestamp is in milliseconds, computed as the day number times kMsecsPerDay plus 8 hours,
  // which reads back as "2000-01-02 08:00".
  Put<bde::TIMESTAMP>(seen.aMinVal, double(EncodeDayNumber(2000, 1, 2)) * kMsecsPerDay + 8 * 3600000.0);
  VCHKDesc code{.iFldNum = 7, .bHasDefVal = bde::kValuePresent};
  // Three bytes are copied so that the terminating NUL ends the default text after "AB".
  std::memcpy(code.aDefVal.data(), "AB", 3);
  // Field number 0 names no field. This check sits among the others, and the mapping must get past
  // it.
  VCHKDesc none{.iFldNum = 0, .bRequired = 1};
  r->checks = {date, time, boolean, money, rate, seen, code, none};
  Mapped m;
  Map(std::move(r), m);
  EXPECT_TRUE(m.fields[0].Required());
  EXPECT_EQ(m.fields[0].DefaultValue(), "CURRENT_DATE");
  EXPECT_EQ(m.fields[0].MinValue(), "1999-03-07");
  EXPECT_EQ(m.fields[1].MinValue(), "08:05");  // milliseconds only with seconds
  EXPECT_EQ(m.fields[1].MaxValue(), "17:05:09.5");
  EXPECT_EQ(m.fields[2].DefaultValue(), "True");
  EXPECT_TRUE(m.fields[3].Required());
  // A currency minimum of 5.0 is dropped. Only the required flag carries over.
  EXPECT_EQ(m.fields[3].MinValue(), "");  // currency keeps only its required flag
  EXPECT_EQ(m.fields[4].MaxValue(), "1E20");
  EXPECT_EQ(m.fields[5].MinValue(), "2000-01-02 08:00");
  EXPECT_EQ(m.fields[5].DefaultValue(), "CURRENT_TIMESTAMP");
  EXPECT_EQ(m.fields[6].DefaultValue(), "AB");
}

TEST(StructureMappingHelpers, TextRules) {
  // Each '+' becomes ';' and names are trimmed. Empty parts inside or at the end stay ("A;;B",
  // "A;"), but leading ones are dropped ("+B" gives "B").
  const std::pair<const char*, const char*> expressions[] = {
      {"LastName + FirstName", "LastName;FirstName"}, {" Code ", "Code"}, {"A++B", "A;;B"},
      {"A+", "A;"},                                   {"+B", "B"},       {"+ +C+D", "C;D"}};
  for (auto [in, out] : expressions) EXPECT_EQ(ConvertExpression(in), out) << in;
  EXPECT_FALSE(CanConvertExpression("UPPER(Name)"));
  EXPECT_FALSE(CanConvertExpression("Code-Sub"));
  EXPECT_TRUE(CanConvertExpression("A+B"));

  // Only a dot after the last backslash starts an extension, so "dir.x\\table" is left whole.
  EXPECT_EQ(RemoveFileExt("customer.db"), "customer");
  EXPECT_EQ(RemoveFileExt("dbo.orders"), "dbo");
  EXPECT_EQ(RemoveFileExt("dir.x\\table"), "dir.x\\table");
  EXPECT_EQ(RemoveFileExt("plain"), "plain");
  // The platform's separator, whatever separator the text holds.
  const std::pair<const char*, const char*> delimited[] = {
      {"  //Remote ", "//Remote/"}, {"Sales", "Sales/"}, {"/data/out", "/data/out/"},
      {"/data/out/", "/data/out/"}, {"out", "out/"},     {"   ", ""},
  };
  // The expected texts use '/' and hold only where this is the platform separator. Blanks are
  // trimmed, a missing separator is added, and an all-blank input gives "".
  static_assert(kPathDelimiter == '/');
  for (auto [in, out] : delimited) EXPECT_EQ(AddPathDelimiter(in), out) << in;

  // The underscore and 0xC4 count as name starts. 0xFF and digits do not.
  EXPECT_TRUE(IsNameStartChar('_'));
  EXPECT_TRUE(IsNameStartChar(char(0xC4)));
  EXPECT_FALSE(IsNameStartChar(char(0xFF)));
  EXPECT_FALSE(IsNameStartChar('1'));

  // Zero seconds with zero milliseconds are dropped. The milliseconds print as shown: 500 as
  // ".500" and 5 as ".5".
  EXPECT_EQ(TimeText(8, 5, 0, 0), "08:05");
  EXPECT_EQ(TimeText(8, 5, 9, 0), "08:05:09");
  EXPECT_EQ(TimeText(8, 5, 9, 500), "08:05:09.500");
  EXPECT_EQ(TimeText(8, 5, 9, 5), "08:05:09.5");
  EXPECT_EQ(DateText(1999, 3, 7), "1999-03-07");
  // Exponents use an upper-case E, and large values keep 15 significant digits.
  EXPECT_EQ(FloatText(1.5), "1.5");
  EXPECT_EQ(FloatText(0.1), "0.1");
  EXPECT_EQ(FloatText(1.5e-7), "1.5E-7");
  EXPECT_EQ(FloatText(123456789012345678.0), "1.23456789012346E17");
}

}  // namespace
}  // namespace gavrix::app
