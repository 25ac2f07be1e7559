// Test fixture for the gavrix tool's tests: writes a table with a field of
// every type through a cursor.
//   make_test_table DIR TABLE [--damage | --password P]
// Four records: three with values, one with every field NULL (Id 4). With
// --damage the value bytes of record 2 are changed behind the engine's back
// afterwards, so that its record hash no longer matches. With --password
// the table is encrypted with that password.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/table/data_cursor.h"
#include "engine/table/local_session.h"
#include "engine/table/value_text.h"
#include "tests/support/field_descriptors.h"

namespace {

using namespace gavrix;

using test::Field;

// Eighteen fields, one of each engine type and subtype. Fields[11] is Amount and Fields[5] is
// Photo, counted from zero. Index 0 is unique on field number 1, and the single secondary index,
// ByName, is on field number 2.
TTableDefinition Everything() {
  TTableDefinition def;
  def.Fields = {Field("Id", ftEngineInteger, 0, fstAutoInc), Field("Name", ftEngineString, 20),
                Field("Code", ftEngineString, 4, fstFixedChar), Field("Born", ftEngineDate),
                Field("Notes", ftEngineBlob, 0, fstMemo), Field("Photo", ftEngineBlob, 0, fstGraphic),
                Field("Active", ftEngineBoolean), Field("Small", ftEngineSmallint), Field("Count", ftEngineInteger),
                Field("Ratio", ftEngineFloat), Field("Price", ftEngineFloat, 0, fstMoney), Field("Amount", ftEngineBcd),
                Field("Raw", ftEngineBytes, 3), Field("Alarm", ftEngineTime), Field("Stamp", ftEngineTimestamp),
                Field("Level", ftEngineWord), Field("Var", ftEngineVarBytes, 4), Field("Big", ftEngineLargeint)};
  def.Fields[11].Scale = 2;
  def.Fields[5].CompressionLevel = 6;
  def.Indexes[0].FieldNumbers[0] = 1;
  def.Indexes[0].FieldCount = 1;
  def.Indexes[0].Unique = true;
  def.SecondaryCount = 1;
  def.Indexes[1].IndexName = "ByName";
  def.Indexes[1].FieldNumbers[0] = 2;
  def.Indexes[1].FieldCount = 1;
  return def;
}

}  // namespace

// Exit codes: 2 when DIR or TABLE is missing, 1 with the exception text on stderr, and 0 when the
// table was written.
int main(int argc, char** argv) {
  if (argc < 3) return 2;
  // Options are looked for only in argv[3]. --password needs argv[4], and without it the password
  // stays empty and the table is not encrypted.
  const bool damage = argc > 3 && std::strcmp(argv[3], "--damage") == 0;
  const std::string password = argc > 4 && std::strcmp(argv[3], "--password") == 0 ? argv[4] : "";
  try {
    InstallLocalSessions();
    TLocalSession& session = AsLocalSession(Engine().CreateSession());
    TDataDirectory& dir = session.OpenDirectory(argv[1]);
    TDataCursor c(dir, argv[2], true);
    TTableDefinition def = Everything();
    // The password is also handed to the session, so that the cursor can open the encrypted table
    // right after creating it.
    if (!password.empty()) {
      def.Encrypted = true;
      def.Password = password;
      session.AddPassword(password);
    }
    c.CreateTable(def);
    c.OpenTable();
    // Id is never set, so the autoincrement numbers the rows. The values test edge cases: a name
    // with quotes and a comma, a code with trailing spaces and one that fills all four characters,
    // 1899-12-30, 1e300, a Level of 65535, and a Big value beyond 32 bits.
    struct TRow {
      const char *name, *code, *born, *notes, *alarm, *stamp;
      bool active;
      std::int64_t small, count;
      double ratio, price;
      const char* amount;
      std::int64_t level, big;
    } rows[] = {
        {"Zoe \"Z\", Jr.", "AB", "2024-02-29", "first line\nsecond", "08:30:00.500", "2024-02-29 13:45:30.250", true, -5,
         100, 0.1, 12.5, "1234.5", 65535, -9000000000},
        {"alpha", "X  ", "1899-12-30", "", "00:00:00", "2000-01-01 00:00:00", false, 7, -1, 1e300, -3.25, "-0.01", 0,
         1},
        {"mid", "1234", "1999-12-31", "memo", "23:59:59.999", "1999-12-31 23:59:59.999", true, 0, 0, -2.5, 0, "0", 1, 0},
    };
    for (const TRow& row : rows) {
      auto r = c.NewRecordBuffer();
      c.InitializeRecord(r);
      c.SetField(r, "Name", std::string(row.name));
      c.SetField(r, "Code", std::string(row.code));
      // The parse results are dereferenced without a check; this works only because every text in
      // rows is a valid date, time, timestamp or decimal.
      c.SetField(r, "Born", std::int64_t(*ParseDateText(row.born)));
      const std::string notes = row.notes;
      c.SetBlobValue(r, "Notes", std::span(reinterpret_cast<const std::uint8_t*>(notes.data()), notes.size()));
      const std::uint8_t photo[] = {0xff, 0xd8, 0x00, 0x10};
      c.SetBlobValue(r, "Photo", photo);
      c.SetField(r, "Active", row.active);
      c.SetField(r, "Small", row.small);
      c.SetField(r, "Count", row.count);
      c.SetField(r, "Ratio", row.ratio);
      c.SetField(r, "Price", row.price);
      c.SetField(r, "Amount", TBcdValue{*ParseBcdText(row.amount)});
      c.SetField(r, "Raw", std::vector<std::uint8_t>{0x01, 0xab});
      c.SetField(r, "Alarm", std::int64_t(*ParseTimeText(row.alarm)));
      c.SetField(r, "Stamp", *ParseTimestampText(row.stamp));
      c.SetField(r, "Level", row.level);
      c.SetField(r, "Var", std::vector<std::uint8_t>{0xca, 0xfe});
      c.SetField(r, "Big", row.big);
      c.AppendRecord(r);
    }
    // The buffer is appended without InitializeRecord or any SetField.
    auto empty = c.NewRecordBuffer();
    c.AppendRecord(empty);
    // DataStart plus one RecordSize skips the first record, and adding field number 9's offset
    // plus 1 lands inside that field's bytes in record 2. This assumes records lie back to back
    // from DataStart. The offset is computed while the cursor is still open, because it needs the
    // field layout.
    const std::int64_t offset = c.Data().DataStart() + c.RecordSize() + c.Data().FieldByNumber(9)->Offset + 1;
    // The table is closed before the raw write, so the byte changes the file as the engine left
    // it.
    c.CloseTable();
    if (damage) {
      std::fstream f(dir.DataFileName(argv[2]), std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(offset);
      f.put('\x42');
    }
    Engine().FreeSession(session);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
