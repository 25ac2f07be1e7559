/*
 * Tests for TGavrixTable over a temporary directory. They cover how table and database names split
 * and normalize paths, and creation from field and index definitions or from persistent fields.
 * They also cover what an open dataset refuses, how stored field types read back, editing state
 * rules, and values and blobs read back after close and reopen. Tables are made through the Create
 * helper, opened, edited with Append and Post, and reread. HoldReasons confirms the database is
 * held only while a table is open. TearDown deactivates the shared default engine so its state
 * does not reach the next test.
 */
#include "components/gavrix_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <tuple>

#include "components/gavrix_blob_stream.h"
#include "components/gavrix_engine.h"
#include "components/gavrix_session.h"
#include "engine/core/date_time.h"
#include "engine/core/errors.h"
#include "engine/table/data_cursor.h"
#include "tests/support/raised.h"
#include "tests/support/temp_dir.h"

namespace gavrix {
namespace {

using test::ErrorOf;

class TGavrixTableTest : public ::testing::Test {
 protected:
  void TearDown() override { DefaultEngine().SetActive(false); }

  // A table component on the temporary directory, given with "/" separators.
  std::unique_ptr<TGavrixTable> Table(const std::string& name) {
    auto t = std::make_unique<TGavrixTable>("DestTable");
    // The trailing "/" shows that a database name written with forward slashes is accepted.
    t->SetDatabaseName(dir_.Path().string() + "/");
    t->SetTableName(name);
    return t;
  }
  static void Create(TGavrixTable& t, const std::string& text_fields = {}) {
    // Only the list of text-indexed fields varies between tests; every other argument of
    // CreateTable stays fixed.
    t.CreateTable(0, 1, 0, false, "", "", 4096, 512, -1, text_fields, nullptr, "", "");
  }
  // Assignment from another field copies by the same rules: `all`'s first
  // record has a Str longer than two characters and a null Int.
  void ExpectAssignmentCopiesByTheSameRules(TGavrixTable& all) {
    auto copy = Table("copy");
    copy->FieldDefs().Add(1, "Short", ftString, 2, false);
    // Num's default "7" would fill the new record, so the null assigned below must override a
    // default, not just an empty value.
    copy->FieldDefs().Add(2, "Num", ftInteger, 0, false, "7");
    Create(*copy);
    copy->Open();
    all.Open();
    all.First();
    copy->Append();
    // The source holds "longer t", and assigning it to a two-byte string field keeps "lo".
    copy->FieldByName("Short").Assign(all.FieldByName("Str"));
    copy->FieldByName("Num").Assign(all.FieldByName("Int"));  // null clears the default
    copy->Post();
    EXPECT_EQ(copy->FieldByName("Short").Value().AsBytes(), "lo");
    EXPECT_TRUE(copy->FieldByName("Num").IsNull());
  }

  test::TTempDir dir_;
};

// The last separator splits the path. Everything up to and including it becomes DatabaseName, with
// '/' turned into '\', and the rest becomes the table name. A dot does not split, and a name with
// no separator leaves DatabaseName empty. SetDatabaseName converts separators the same way.
TEST_F(TGavrixTableTest, TableNameSplitsAPathIntoDatabaseAndTable) {
  struct Case {
    const char* given;
    const char* database;
    const char* table;
  };
  const Case cases[] = {
      {"C:\\Data\\orders", "C:\\Data\\", "orders"},
      {"/srv/data/orders", "\\srv\\data\\", "orders"},
      {".\\orders", ".\\", "orders"},
      {"orders.v2", "", "orders.v2"},
      {"orders", "", "orders"},
  };
  for (const Case& c : cases) {
    TGavrixTable t;
    t.SetTableName(c.given);
    EXPECT_EQ(t.DatabaseName(), c.database) << c.given;
    EXPECT_EQ(t.TableName(), c.table) << c.given;
  }
  TGavrixTable t;
  t.SetDatabaseName("/data/x/");
  EXPECT_EQ(t.DatabaseName(), "\\data\\x\\");
}

// Without a table name, Exists is false and Open fails. Creating leaves no hold on the database,
// while an open table holds it with dhOpen until Close. While open, renaming, exclusive mode,
// delete and create are refused, but the same table name and SetReadOnly(false) are accepted.
TEST_F(TGavrixTableTest, ExistsDeleteAndTheOpenDatasetRules) {
  TGavrixTable empty("DestTable");
  empty.SetDatabaseName(dir_.Path().string());
  EXPECT_FALSE(empty.Exists());
  EXPECT_EQ(ErrorOf([&] { empty.Open(); }), "Missing table name");

  auto t = Table("orders");
  t->FieldDefs().Add(1, "Name", ftString, 20, false);
  EXPECT_FALSE(t->Exists());
  Create(*t);
  EXPECT_TRUE(t->Exists());
  EXPECT_EQ(t->HoldReasons(), 0);  // every structure operation released the database

  t->Open();
  EXPECT_TRUE(t->Exists());
  EXPECT_EQ(t->HoldReasons(), dhOpen);
  const std::string open_dataset = "DestTable: Cannot perform this operation on an open dataset";
  EXPECT_EQ(ErrorOf([&] { t->SetTableName("other"); }), open_dataset);
  EXPECT_EQ(ErrorOf([&] { t->SetExclusive(true); }), open_dataset);
  EXPECT_EQ(ErrorOf([&] { t->DeleteTable(); }), open_dataset);
  EXPECT_EQ(ErrorOf([&] { Create(*t); }), open_dataset);
  t->SetTableName("orders");  // the same value is no change
  t->SetReadOnly(false);
  t->Close();
  EXPECT_EQ(t->HoldReasons(), 0);

  // Deleting removes orders.dat. Deleting again raises the engine error type rather than a
  // component message.
  t->DeleteTable();
  EXPECT_FALSE(t->Exists());
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "orders.dat"));
  // A missing table is the engine's error.
  try {
    t->DeleteTable();
    ADD_FAILURE() << "deleting a missing table succeeded";
  } catch (const EGavrixEngineError&) {
  }
}

// The directory name has a space, the table name is joined with '/', and the second path ends with
// a doubled backslash and a "." segment. All of these reach the directory where orders.dat was
// created.
TEST_F(TGavrixTableTest, PathsWithEitherSeparatorOpenTheSameDirectory) {
  const std::filesystem::path sub = dir_.Path() / "sub dir";
  std::filesystem::create_directory(sub);
  TGavrixTable t("DestTable");
  t.SetTableName(sub.string() + "/orders");
  EXPECT_EQ(t.DatabaseName().find('/'), std::string::npos);
  t.FieldDefs().Add(1, "Name", ftString, 10, false);
  Create(t);
  EXPECT_TRUE(std::filesystem::exists(sub / "orders.dat"));

  std::string backslashed = sub.string();
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  TGavrixTable again;
  again.SetDatabaseName(backslashed + "\\\\.\\");
  again.SetTableName("orders");
  EXPECT_TRUE(again.Exists());
  again.Open();
  EXPECT_EQ(again.FieldCount(), 1);
}

// BuildTableDefinition puts the primary index in slot 0, wherever it stood in the list, and
// reorders the index list itself to match. Secondaries follow in list order. ByB names "B" as
// descending, so Descending and DescFlags[0] are set.
TEST_F(TGavrixTableTest, PrimaryIndexPlacement) {
  TGavrixFieldDefs fields("DestTable");
  fields.Add(1, "A", ftInteger, 0, false);
  fields.Add(2, "B", ftString, 10, false);
  TCreateTableParams params;

  TGavrixIndexDefs indexes("DestTable");
  indexes.Add("ByA", "A", {});
  indexes.Add("ByB", "B", {ixCaseInsensitive}, "B");
  indexes.Add("Key", "A;B", {ixPrimary, ixUnique});
  TTableDefinition def = BuildTableDefinition(fields, indexes, params);
  EXPECT_EQ(def.Indexes[0].IndexName, "Key");
  EXPECT_EQ(def.Indexes[0].FieldCount, 2);
  EXPECT_EQ(def.Indexes[1].IndexName, "ByA");
  EXPECT_EQ(def.Indexes[2].IndexName, "ByB");
  EXPECT_TRUE(def.Indexes[2].CaseInsensitive && def.Indexes[2].Descending && def.Indexes[2].DescFlags[0]);
  EXPECT_EQ(def.SecondaryCount, 2u);
  EXPECT_EQ(indexes[0].Name(), "Key");  // the list itself was rebuilt

  // Two primaries are refused. With no indexes, slot 0 is an unnamed primary with no fields.
  TGavrixIndexDefs two("DestTable");
  two.Add("P1", "A", {ixPrimary});
  two.Add("P2", "B", {ixPrimary});
  EXPECT_EQ(ErrorOf([&] { BuildTableDefinition(fields, two, params); }),
            "Only one primary index allowed per table");

  TGavrixIndexDefs none("DestTable");
  def = BuildTableDefinition(fields, none, params);
  EXPECT_TRUE(def.Indexes[0].IndexName.empty());
  EXPECT_EQ(def.Indexes[0].FieldCount, 0);  // the engine's default primary index
  EXPECT_EQ(def.SecondaryCount, 0u);

  // The system field names resolve without regard to case ("recordid") to kRecordHashField and
  // kRecordIDField, and they follow the default primary in slot 0.
  TGavrixIndexDefs system("DestTable");
  system.Add("BySys", "RecordHash;recordid", {});
  def = BuildTableDefinition(fields, system, params);
  EXPECT_EQ(def.Indexes[1].FieldNumbers[0], kRecordHashField);
  EXPECT_EQ(def.Indexes[1].FieldNumbers[1], kRecordIDField);
  EXPECT_EQ(def.SecondaryCount, 1u);
}

// Without IndexDefs the opened table has only slot 0, the default primary. Because "Note" was
// passed as a text field, it also has the "Sys Text" index in kTextIndexSlot.
TEST_F(TGavrixTableTest, CreateWithoutIndexesHasTheDefaultPrimaryAndTheTextIndex) {
  auto t = Table("plain");
  t->FieldDefs().Add(1, "Note", ftMemo, 0, false);
  Create(*t, "Note");
  t->Open();
  const TDataTable& table = dynamic_cast<TDataCursor&>(*t->Cursor()).Table();
  EXPECT_EQ(table.IndexSlots(), std::vector<std::size_t>{0});
  EXPECT_TRUE(table.Index().GetDescriptor(0).IsDefaultPrimary());
  EXPECT_EQ(table.Index().GetDescriptor(kTextIndexSlot).IndexName, "Sys Text");
  EXPECT_TRUE(table.HasTextIndex());
}

// An index naming an unknown field fails before anything is written: no table file exists and no
// hold is left.
TEST_F(TGavrixTableTest, UnknownIndexFieldFailsAndCreatesNothing) {
  auto t = Table("bad");
  t->FieldDefs().Add(1, "A", ftInteger, 0, false);
  t->IndexDefs().Add("ByX", "A;Nope", {});
  EXPECT_EQ(ErrorOf([&] { Create(*t); }), "DestTable: Field 'Nope' not found");
  EXPECT_FALSE(t->Exists());
  EXPECT_EQ(t->HoldReasons(), 0);
}

// Field types read back by the reverse rule: ftFmtMemo as ftMemo, ftWideString as ftString, and
// ftParadoxOle as ftBlob. Sizes of string, fixed, BCD and GUID fields survive. After opening,
// StoreDefs is false and FieldDefs still carries the fixed field's required flag, default,
// description and char case.
TEST_F(TGavrixTableTest, TypesReadBackByTheReverseRule) {
  auto t = Table("types");
  auto& f = t->FieldDefs();
  f.Add(1, "Fmt", ftFmtMemo, 0, false);
  f.Add(2, "Wide", ftWideString, 30, false);
  f.Add(3, "Ole", ftParadoxOle, 0, false);
  f.Add(4, "Fixed", ftFixedChar, 4, true, "ABCD", "", "", "a fixed field", fcUpperCase);
  f.Add(5, "Money", ftBCD, 2, false);
  f.Add(6, "Guid", ftGuid, 38, false);
  Create(*t);
  t->Open();
  EXPECT_FALSE(t->StoreDefs());
  const std::vector<std::pair<TFieldType, std::int32_t>> expected = {
      {ftMemo, 0}, {ftString, 30}, {ftBlob, 0}, {ftFixedChar, 4}, {ftBCD, 2}, {ftGuid, 38}};
  ASSERT_EQ(t->FieldCount(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(t->Fields(i).DataType(), expected[std::size_t(i)].first) << i;
    EXPECT_EQ(t->Fields(i).Size(), expected[std::size_t(i)].second) << i;
  }
  const TGavrixFieldDef& fixed = t->FieldDefs()[3];
  EXPECT_TRUE(fixed.Required());
  EXPECT_EQ(fixed.DefaultValue(), "ABCD");
  EXPECT_EQ(fixed.Description(), "a fixed field");
  EXPECT_EQ(fixed.CharCase(), fcUpperCase);
  // FindField ignores case.
  EXPECT_EQ(t->FindField("FMT"), &t->Fields(0));
  EXPECT_EQ(ErrorOf([&] { t->FieldByName("None"); }), "DestTable: Field 'None' not found");
}

// Fields of the object types get field objects too (no value, not
// modifiable), so Fields(i) stays in step with FieldDefs[i] and the fields
// after them read and write their own values.
TEST_F(TGavrixTableTest, ObjectTypeFieldsKeepFieldsInStepWithFieldDefs) {
  // After opening, Fields and FieldDefs match one to one in name, type and field number,
  // object-typed fields included. Even the cursor field reads ftUnknown in both.
  auto t = Table("objects");
  auto& f = t->FieldDefs();
  f.Add(1, "Id", ftInteger, 0, false);
  f.Add(2, "Adt", ftADT, 0, false);
  f.Add(3, "Arr", ftArray, 0, false);
  f.Add(4, "Ref", ftReference, 0, false);
  f.Add(5, "Set", ftDataSet, 0, false);
  f.Add(6, "Cur", ftCursor, 0, false);
  f.Add(7, "Name", ftString, 10, false);
  Create(*t);
  t->Open();
  ASSERT_EQ(t->FieldCount(), int(t->FieldDefs().Count()));
  for (int i = 0; i < t->FieldCount(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t->Fields(i).FieldName(), t->FieldDefs()[std::size_t(i)].Name());
    EXPECT_EQ(t->Fields(i).DataType(), t->FieldDefs()[std::size_t(i)].DataType());
    EXPECT_EQ(t->Fields(i).FieldNo(), i + 1);
  }
  EXPECT_EQ(t->Fields(5).DataType(), ftUnknown);  // the reverse rule knows no cursor type
  t->Append();
  t->Fields(0).SetValue(TValue::Integer(4));
  t->Fields(6).SetValue(TValue::Text("after"));
  // An object-typed field refuses any value, while Id and Name on either side of those fields
  // still store theirs.
  EXPECT_EQ(ErrorOf([&] { t->Fields(1).SetValue(TValue::Integer(1)); }), "Field 'Adt' cannot be modified");
  t->Post();
  t->Close();
  t->Open();
  EXPECT_EQ(t->FieldByName("Name").Value().AsText(), "after");
  EXPECT_TRUE(t->FieldByName("Ref").IsNull());
}

// With empty FieldDefs, CreateTable takes the definitions from the
// persistent fields (number, name, type, size, required).
TEST_F(TGavrixTableTest, CreateWithoutFieldDefsTakesThePersistentFields) {
  // CreateTable fills FieldDefs from the three persistent fields, keeping names, types, sizes and
  // the required flag on Id.
  auto t = Table("persistent");
  t->AddPersistentField("Id", ftInteger, 0, true);
  t->AddPersistentField("Name", ftString, 24);
  t->AddPersistentField("Note", ftMemo);
  Create(*t);
  ASSERT_EQ(t->FieldDefs().Count(), 3u);
  t->Open();
  const std::vector<std::tuple<std::string, TFieldType, std::int32_t, bool>> expected = {
      {"Id", ftInteger, 0, true}, {"Name", ftString, 24, false}, {"Note", ftMemo, 0, false}};
  ASSERT_EQ(t->FieldCount(), 3);
  for (int i = 0; i < 3; ++i) {
    const auto& [name, type, size, required] = expected[std::size_t(i)];
    EXPECT_EQ(t->Fields(i).FieldName(), name);
    EXPECT_EQ(t->Fields(i).DataType(), type);
    EXPECT_EQ(t->Fields(i).Size(), size);
    EXPECT_EQ(t->Fields(i).Required(), required);
  }
  // Once the table is open, adding persistent fields is refused.
  EXPECT_EQ(ErrorOf([&] { t->AddPersistentField("More", ftInteger); }),
            "DestTable: Cannot perform this operation on an open dataset");
  t->Close();
  // Neither definitions nor persistent fields: the engine refuses.
  auto empty = Table("empty");
  EXPECT_EQ(test::CodeOf([&] { Create(*empty); }), GAVRIX_FLDLIMIT);
}

// Setting a value, opening a write blob stream and Post all need edit or insert state. In insert
// state, a read-only field still refuses values.
TEST_F(TGavrixTableTest, EditingStateRules) {
  auto t = Table("state");
  t->FieldDefs().Add(1, "Name", ftString, 5, true);
  t->FieldDefs().Add(2, "Doc", ftBlob, 0, false);
  Create(*t);
  t->Open();
  const std::string not_editing = "Dataset is not in edit or insert mode";
  EXPECT_EQ(ErrorOf([&] { t->Fields(0).SetValue(TValue::Text("x")); }), not_editing);
  EXPECT_EQ(ErrorOf([&] { TGavrixBlobStream s(t->Fields(1), TBlobStreamMode::bmWrite); }), not_editing);
  EXPECT_EQ(ErrorOf([&] { t->Post(); }), not_editing);

  t->Append();
  t->Fields(0).SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { t->Fields(0).SetValue(TValue::Text("x")); }), "Field 'Name' cannot be modified");
  t->Fields(0).SetReadOnly(false);
  // A required field left null: the engine refuses the record and the
  // dataset stays in insert state with its buffer.
  try {
    t->Post();
    ADD_FAILURE() << "a record without its required field was posted";
  } catch (const EGavrixEngineError&) {
  }
  EXPECT_EQ(t->State(), TDataSetState::dsInsert);
  // Text longer than the field's size of 5 is cut to "abcde".
  t->Fields(0).SetValue(TValue::Text("abcdefgh"));
  EXPECT_EQ(t->Fields(0).Value().AsBytes(), "abcde");  // cut to the field's size
  t->Post();
  EXPECT_EQ(t->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(t->RecordCount(), 1);
}

// One record per row, every field type, nulls and defaults, read back after
// closing and reopening.
TEST_F(TGavrixTableTest, RoundTripOfEveryFieldType) {
  // The first row sets every field, many from another kind. Float -12.6 into a smallint rounds to
  // -13, and text "65535" goes into a word. BCD 123456 (12.3456) goes into currency. Float 3.14159
  // into a two-place BCD reads back as 31400, which is 3.14. A date keeps only its day and a time
  // only its milliseconds. The second row sets nothing, so only the defaults Int 42 and Bool TRUE
  // and the autoincrement fill it.
  auto t = Table("all");
  auto& f = t->FieldDefs();
  f.Add(1, "Str", ftString, 8, false);
  f.Add(2, "Fix", ftFixedChar, 3, false);
  f.Add(3, "Small", ftSmallint, 0, false);
  f.Add(4, "Int", ftInteger, 0, false, "42");
  f.Add(5, "Word", ftWord, 0, false);
  f.Add(6, "Auto", ftAutoInc, 0, false);
  f.Add(7, "Large", ftLargeint, 0, false);
  f.Add(8, "Flt", ftFloat, 0, false);
  f.Add(9, "Cur", ftCurrency, 0, false);
  f.Add(10, "Bcd", ftBCD, 2, false);
  f.Add(11, "Bool", ftBoolean, 0, false, "TRUE");
  f.Add(12, "Date", ftDate, 0, false);
  f.Add(13, "Time", ftTime, 0, false);
  f.Add(14, "Stamp", ftDateTime, 0, false);
  f.Add(15, "Bytes", ftBytes, 4, false);
  f.Add(16, "VarB", ftVarBytes, 6, false);
  f.Add(17, "VarCut", ftVarBytes, 4, false);
  // The unnamed primary on Auto orders the rows by their autoincrement values 1 and 2.
  t->IndexDefs().Add("", "Auto", {ixPrimary, ixUnique});
  t->IndexDefs().Add("ByStr", "Str", {ixCaseInsensitive});
  Create(*t);

  const std::int32_t day = EncodeDayNumber(2024, 2, 29);
  t->Open();
  t->Append();
  t->FieldByName("Str").SetValue(TValue::Text("longer than eight"));
  t->FieldByName("Fix").SetValue(TValue::Text("ab"));
  t->FieldByName("Small").SetValue(TValue::Float(-12.6));
  // Clear stores null over the default 42, and the null survives the reopen.
  t->FieldByName("Int").Clear();  // over its default
  t->FieldByName("Word").SetValue(TValue::Text("65535"));
  t->FieldByName("Large").SetValue(TValue::Integer(-9000000000000LL));
  t->FieldByName("Flt").SetValue(TValue::Float(0.1));
  t->FieldByName("Cur").SetValue(TValue::Bcd(123456));
  t->FieldByName("Bcd").SetValue(TValue::Float(3.14159));
  t->FieldByName("Bool").SetValue(TValue::Boolean(false));
  t->FieldByName("Date").SetValue(TValue::DateTime(day, 5000));
  t->FieldByName("Time").SetValue(TValue::DateTime(day, 45296789));
  t->FieldByName("Stamp").SetValue(TValue::DateTime(day, 45296789));
  t->FieldByName("Bytes").SetValue(TValue::Bytes(std::string("\x01\x00\x02", 3)));
  t->FieldByName("VarB").SetValue(TValue::Bytes(std::string("x\0z", 3)));
  t->FieldByName("VarCut").SetValue(TValue::Bytes("abcdef"));
  t->Post();
  t->Append();  // defaults only
  t->Post();
  t->Close();

  t->Open();
  EXPECT_EQ(t->RecordCount(), 2);
  t->First();
  ASSERT_FALSE(t->Eof());
  auto v = [&](const char* name) { return t->FieldByName(name).Value(); };
  // Str is cut to its size of 8.
  EXPECT_EQ(v("Str").AsBytes(), "longer t");
  EXPECT_EQ(v("Fix").AsBytes(), "ab");
  EXPECT_EQ(v("Small").AsInteger(), -13);
  EXPECT_TRUE(v("Int").IsNull());
  EXPECT_EQ(v("Word").AsInteger(), 65535);
  EXPECT_EQ(v("Auto").AsInteger(), 1);
  EXPECT_EQ(v("Large").AsInteger(), -9000000000000LL);
  EXPECT_EQ(v("Flt").AsFloat(), 0.1);
  EXPECT_EQ(v("Cur").AsFloat(), 12.3456);
  EXPECT_EQ(v("Bcd").Kind(), TValueKind::vkBcd);
  EXPECT_EQ(v("Bcd").AsBcd(), 31400);
  EXPECT_FALSE(v("Bool").AsBoolean());
  EXPECT_FALSE(v("Bool").IsNull());
  EXPECT_EQ(v("Date"), TValue::DateTime(day, 0));
  EXPECT_EQ(v("Time"), TValue::DateTime(0, 45296789));
  EXPECT_EQ(v("Stamp"), TValue::DateTime(day, 45296789));
  // The fixed four-byte field pads the three-byte value with a zero byte.
  EXPECT_EQ(v("Bytes").AsBytes(), std::string("\x01\x00\x02\x00", 4));
  // A varbytes value keeps its length (inner zeros included); two of the
  // declared bytes hold it, so a longer value is cut to size - 2.
  EXPECT_EQ(v("VarB").AsBytes(), std::string("x\0z", 3));
  EXPECT_EQ(v("VarCut").AsBytes(), "ab");

  t->Next();
  ASSERT_FALSE(t->Eof());
  EXPECT_EQ(v("Auto").AsInteger(), 2);
  EXPECT_EQ(v("Int").AsInteger(), 42);
  EXPECT_TRUE(v("Bool").AsBoolean());
  // Fields without a default are null in the defaults-only row.
  for (const char* name : {"Str", "Small", "Flt", "Bcd", "Date", "Stamp", "Bytes"})
    EXPECT_TRUE(t->FieldByName(name).IsNull()) << name;
  t->Next();
  EXPECT_TRUE(t->Eof());

  t->Close();
  ExpectAssignmentCopiesByTheSameRules(*t);
}

// Writing 100000 bytes, then seeking to 10 before the end and writing "END", overwrites in place.
// SetSize past the end pads with zero bytes, and the expected value after reopening is built the
// same way. An empty memo text is stored as null.
TEST_F(TGavrixTableTest, BlobContentsThroughStreams) {
  auto t = Table("blobs");
  t->FieldDefs().Add(1, "Id", ftAutoInc, 0, false);
  t->FieldDefs().Add(2, "Memo", ftFmtMemo, 0, false);
  t->FieldDefs().Add(3, "Data", ftGraphic, 0, false);
  Create(*t);
  t->Open();
  const std::string big(100000, 'z');
  t->Append();
  t->FieldByName("Memo").SetValue(TValue::Text("first memo"));
  {
    TGavrixBlobStream s(t->FieldByName("Data"), TBlobStreamMode::bmWrite);
    EXPECT_EQ(s.Write(big.data(), std::int64_t(big.size())), std::int64_t(big.size()));
    EXPECT_EQ(s.Seek(-10, TStreamOrigin::soEnd), std::int64_t(big.size()) - 10);
    s.Write("END", 3);
    s.SetSize(std::int64_t(big.size()) + 5);  // extends with zero bytes
    EXPECT_EQ(s.Size(), std::int64_t(big.size()) + 5);
  }
  t->Post();
  t->Append();
  t->FieldByName("Memo").SetValue(TValue::Text(""));  // empty is null
  t->Post();
  t->Close();

  t->Open();
  t->First();
  EXPECT_EQ(t->FieldByName("Memo").Value(), TValue::Text("first memo"));
  std::string expected = big;
  expected.replace(big.size() - 10, 3, "END");
  expected.append(5, '\0');
  EXPECT_EQ(t->FieldByName("Data").Value(), TValue::Bytes(expected));
  {
    // A read stream at offset 6 of "first memo" returns the 4 remaining bytes, "memo". Writing
    // through it is refused because the dataset is in browse state.
    TGavrixBlobStream s(t->FieldByName("Memo"), TBlobStreamMode::bmRead);
    char buf[5];
    s.Seek(6, TStreamOrigin::soBeginning);
    EXPECT_EQ(s.Read(buf, 5), 4);
    EXPECT_EQ(std::string(buf, 4), "memo");
    EXPECT_EQ(ErrorOf([&] { s.Write("x", 1); }), "Dataset is not in edit or insert mode");
  }
  t->Next();
  EXPECT_TRUE(t->FieldByName("Memo").IsNull());
  EXPECT_TRUE(t->FieldByName("Data").IsNull());
}

}  // namespace
}  // namespace gavrix
