#include "engine/table/data_cursor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/core/date_time.h"
#include "engine/table/table_verifier.h"
#include "tests/engine/table/table_fixture.h"

namespace gavrix::test {
namespace {

// Name (string 20, index "ByName" unique), Qty (integer), Id (autoinc).
TTableDefinition People() {
  TTableDefinition def;
  def.Fields = {Field("Name", ftEngineString, 20), Field("Qty", ftEngineInteger),
                Field("Id", ftEngineInteger, 0, fstAutoInc)};
  def.SecondaryCount = 1;
  def.Indexes[1] = IndexOn("ByName", {1}, true);
  return def;
}

using TTableCursorTest = TTableTest;

TEST_F(TTableCursorTest, AppendsReadsInBothOrdersAndVerifies) {
  Create("people", People());
  auto c = Open("people");
  const char* names[] = {"delta", "alpha", "charlie", "bravo"};
  for (const char* n : names) {
    auto r = c->NewRecordBuffer();
    c->InitializeRecord(r);
    c->SetField(r, "Name", std::string(n) + "   ");
    c->AppendRecord(r);
  }
  EXPECT_EQ(c->RecordCount(), 4);
  c->SetIndex(TDataCursor::kNaturalOrder);
  std::vector<std::string> natural;
  for (c->First(); c->OnRecord(); c->Next()) natural.push_back(std::get<std::string>(c->GetField("Name")));
  EXPECT_EQ(natural, (std::vector<std::string>{"delta", "alpha", "charlie", "bravo"}));
  c->SetIndex("ByName");
  std::vector<std::string> sorted;
  for (c->First(); c->OnRecord(); c->Next()) sorted.push_back(std::get<std::string>(c->GetField("Name")));
  EXPECT_EQ(sorted, (std::vector<std::string>{"alpha", "bravo", "charlie", "delta"}));
  c->Last();
  EXPECT_EQ(std::get<std::string>(c->GetField("Name")), "delta");
  EXPECT_TRUE(c->Prior());
  EXPECT_EQ(std::get<std::string>(c->GetField("Name")), "charlie");
  EXPECT_EQ(c->Position(), 3u);
  ASSERT_TRUE(c->GotoPosition(2));
  EXPECT_EQ(std::get<std::string>(c->GetField("Name")), "bravo");
  // Exact and nearest search, and a string prefix.
  auto key = c->NewRecordBuffer();
  c->SetField(key, "Name", std::string("charlie"));
  EXPECT_TRUE(c->FindKey(key));
  EXPECT_EQ(std::get<std::int64_t>(c->GetField("Id")), 3);
  c->SetField(key, "Name", std::string("bz"));
  EXPECT_FALSE(c->FindKey(key));
  EXPECT_TRUE(c->FindNearest(key));
  EXPECT_EQ(std::get<std::string>(c->GetField("Name")), "charlie");
  c->SetField(key, "Name", std::string("de"));
  EXPECT_TRUE(c->FindKey(key, 0, 2));
  EXPECT_EQ(std::get<std::string>(c->GetField("Name")), "delta");
  c.reset();
  EXPECT_EQ(VerifyTable(*directory_, "people"), std::vector<std::string>{});
}

TEST_F(TTableCursorTest, AutoIncRecordIDWrapAndSlotReuse) {
  Create("t", People());
  auto c = Open("t", true);  // exclusive: the header counters are set in memory below
  c->Table().Data().SetLastRecordID(2147483646);
  auto append = [&](std::string name, std::optional<std::int64_t> id = std::nullopt) {
    auto r = c->NewRecordBuffer();
    c->InitializeRecord(r);
    c->SetField(r, "Name", name);
    if (id) c->SetField(r, "Id", *id);
    c->AppendRecord(r);
    return std::get<std::int64_t>(c->GetField("Id"));
  };
  EXPECT_EQ(append("a"), 1);
  EXPECT_EQ(append("b", 500), 500);
  EXPECT_EQ(append("c"), 501);
  // Record ID wrap: a got 2147483647, b 1, c 2; the header follows.
  EXPECT_EQ(std::get<std::int64_t>(ReadFieldValue(c->Data(), c->Current(), kRecordIDField)), 2);
  append("d");
  append("e");
  EXPECT_EQ(std::int32_t{c->Data().Header().LastRecordID}, 4);
  // ID 1 again duplicates record b under the default primary index.
  c->Table().Data().SetLastRecordID(0);
  auto r = c->NewRecordBuffer();
  c->SetField(r, "Name", std::string("f"));
  const EGavrixEngineError e = Raised([&] { c->AppendRecord(r); });
  EXPECT_EQ(e.ErrorCode(), GAVRIX_KEYVIOL);
  EXPECT_EQ(e.Info().ErrorIndexName, "Primary");
  // Slots 3 and 5 deleted: the next append reuses 5 (last in, first out).
  c->SetIndex(TDataCursor::kNaturalOrder);
  for (c->First(); c->OnRecord(); c->Next())
    if (c->RecordNumber() == 3 || c->RecordNumber() == 5) c->DeleteRecord(c->Current());
  c->Table().Data().SetLastRecordID(100);
  append("g");
  EXPECT_EQ(c->RecordNumber(), 5);
  EXPECT_EQ(c->RecordCount(), 4);
  c.reset();
  EXPECT_EQ(VerifyTable(*directory_, "t"), std::vector<std::string>{});
}

TEST_F(TTableCursorTest, ConstraintsAndDefaults) {
  TTableDefinition def;
  def.Fields = {Field("S", ftEngineString, 10), Field("B", ftEngineBoolean), Field("T", ftEngineTime),
                Field("G", ftEngineString, 38, fstGuid), Field("D", ftEngineDate)};
  def.Fields[0].MinValue.Set("B");
  def.Fields[1].MaxValue.Set("false");
  def.Fields[2].MinValue.Set("8:00 AM");
  def.Fields[3].DefaultValue.Set("CURRENT_GUID");
  def.Fields[4].DefaultValue.Set("current_date");
  def.Fields[4].Required = 1;
  Create("c", def);
  auto c = Open("c");
  auto r = c->NewRecordBuffer();
  c->InitializeRecord(r);
  const std::string guid = std::get<std::string>(c->GetField(r, 4));
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_EQ(std::get<std::int64_t>(c->GetField(r, 5)), LocalNow().Days);
  EXPECT_EQ(CodeOf([&] { c->AppendRecord(r); }), GAVRIX_MINVALERR);  // empty string below "B"
  c->SetField(r, "S", std::string("C"));
  c->SetField(r, "B", true);
  EXPECT_EQ(CodeOf([&] { c->AppendRecord(r); }), GAVRIX_MAXVALERR);
  c->SetField(r, "B", false);
  c->SetField(r, "T", std::int64_t(8 * 3600000 - 1000));
  EXPECT_EQ(CodeOf([&] { c->AppendRecord(r); }), GAVRIX_MINVALERR);
  c->SetField(r, "T", std::int64_t(8 * 3600000));
  c->SetField(r, "D", std::monostate{});
  EXPECT_EQ(CodeOf([&] { c->AppendRecord(r); }), GAVRIX_REQDERR);
  c->SetField(r, "D", std::int64_t(700000));
  EXPECT_EQ(CodeOf([&] { c->AppendRecord(r); }), 0);
  auto r2 = c->NewRecordBuffer();
  c->InitializeRecord(r2);
  EXPECT_NE(std::get<std::string>(c->GetField(r2, 4)), guid);
}

TEST_F(TTableCursorTest, RetryingErrorHookFixesADuplicate) {
  Create("h", People());
  auto c = Open("h");
  auto r = c->NewRecordBuffer();
  c->SetField(r, "Name", std::string("same"));
  c->AppendRecord(r);
  int calls = 0;
  c->ErrorHook = [&](TDataCursor& cur, TErrorKind kind, const EGavrixEngineError& e) {
    ++calls;
    EXPECT_EQ(kind, TErrorKind::ekInsert);
    EXPECT_EQ(e.ErrorCode(), GAVRIX_KEYVIOL);
    cur.SetField(cur.HookRecord(), "Name", std::string("other"));
    return TErrorAction::eaRetry;
  };
  auto r2 = c->NewRecordBuffer();
  c->SetField(r2, "Name", std::string("same"));
  c->AppendRecord(r2);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(std::get<std::string>(c->GetField("Name")), "other");
  c->ErrorHook = [](TDataCursor&, TErrorKind, const EGavrixEngineError&) { return TErrorAction::eaAbort; };
  EXPECT_THROW(c->AppendRecord(r2), EAbort);
  EXPECT_EQ(c->RecordCount(), 2);
}

// An exclusive table's unique index remembers its greatest key, so that an
// ascending key is checked without a descent. What is remembered must follow
// every change: a delete of the greatest key, and a rollback that brings back
// keys the tree no longer had when the key was remembered.
TEST_F(TTableCursorTest, UniqueChecksFollowTheGreatestKeyThroughDeletesAndRollbacks) {
  Create("g", People());
  auto c = Open("g", true);
  auto append = [&](const std::string& name) {
    auto r = c->NewRecordBuffer();
    c->InitializeRecord(r);
    c->SetField(r, "Name", name);
    c->AppendRecord(r);
  };
  auto violates = [&](const std::string& name) { return CodeOf([&] { append(name); }) == GAVRIX_KEYVIOL; };
  auto remove = [&](const std::string& name) {
    c->SetIndex("ByName");
    auto key = c->NewRecordBuffer();
    c->SetField(key, "Name", name);
    ASSERT_TRUE(c->FindKey(key)) << name;
    c->DeleteRecord(c->Current());
  };
  for (int i = 100; i < 400; ++i) append("k" + std::to_string(i));
  EXPECT_TRUE(violates("k399"));
  EXPECT_TRUE(violates("k250"));
  remove("k399");
  append("k399");
  EXPECT_TRUE(violates("k399"));

  // Inside the transaction the greatest key becomes k3985; the rollback
  // brings k399 back and takes k3985 away.
  ASSERT_TRUE(directory_->StartTransaction());
  remove("k399");
  append("k3985");
  directory_->Rollback();
  EXPECT_TRUE(violates("k399"));
  append("k3985");
  EXPECT_TRUE(violates("k3985"));
  c.reset();
  EXPECT_EQ(VerifyTable(*directory_, "g"), std::vector<std::string>{});
}

TEST_F(TTableCursorTest, ModifyAndOptimisticConflict) {
  session_->Settings.LockProtocol = TLockProtocol::lpOptimistic;
  Create("m", People());
  auto a = Open("m");
  auto r = a->NewRecordBuffer();
  a->SetField(r, "Name", std::string("x"));
  a->AppendRecord(r);
  a->EditRecord();  // optimistic: no lock, the check comes again at post
  // A second session (as another process would) changes the record.
  auto& other = AsLocalSession(Engine().CreateSession());
  {
    TDataCursor b(other.OpenDirectory(dir_.Path().string()), "m");
    b.OpenTable();
    b.First();
    auto rb = b.Current();
    b.SetField(rb, "Qty", std::int64_t(7));
    b.ModifyRecord(rb);
  }
  Engine().FreeSession(other);
  a->SetField(r, "Name", std::string("y"));
  EXPECT_EQ(CodeOf([&] { a->ModifyRecord(r); }), GAVRIX_KEYORRECDELETED);
  a->Refresh();
  EXPECT_EQ(std::get<std::int64_t>(a->GetField("Qty")), 7);
  auto now = a->Current();
  a->SetField(now, "Name", std::string("y"));
  a->ModifyRecord(now);
  a->SetIndex("ByName");
  a->First();
  EXPECT_EQ(std::get<std::string>(a->GetField("Name")), "y");
}

TEST_F(TTableCursorTest, CreateRulesInTheirOrder) {
  struct TCase {
    const char* what;
    std::function<void(TTableDefinition&)> change;
    std::uint16_t code;
  };
  const TCase cases[] = {
      {"empty password", [](auto& d) { d.Encrypted = true; d.Password = "  "; }, GAVRIX_INVALIDPASSWORD},
      {"locale", [](auto& d) { d.LocaleID = 12345678; }, GAVRIX_CANNOTLOADLDDRV},
      {"no fields", [](auto& d) { d.Fields.clear(); }, GAVRIX_FLDLIMIT},
      {"page size 16385", [](auto& d) { d.IndexPageSize = 16385; }, GAVRIX_INDEXLIMIT},
      {"page size 1020 rounds", [](auto& d) { d.IndexPageSize = 1020; }, 0},
      {"31 indexes", [](auto& d) { d.SecondaryCount = 31; }, GAVRIX_INDEXLIMIT},
      {"block size 60 rounds", [](auto& d) { d.BlobBlockSize = 60; }, 0},
      {"block size 70000", [](auto& d) { d.BlobBlockSize = 70000; }, GAVRIX_BLOBLIMIT},
      {"recordid name", [](auto& d) { d.Fields[1].Name.Set("recordid"); }, GAVRIX_INVALIDFIELDNAME},
      {"duplicate name", [](auto& d) { d.Fields[1].Name.Set(" NAME "); }, GAVRIX_INVALIDFIELDNAME},
      {"string size 0", [](auto& d) { d.Fields[0].Size = 0; }, GAVRIX_INVALIDFLDTYPE},
      {"integer default", [](auto& d) { d.Fields[1].DefaultValue.Set("x"); }, GAVRIX_INVALIDVCHKSTRUCT},
      {"blob default", [](auto& d) { d.Fields.push_back(Field("M", ftEngineBlob, 0, fstMemo)); d.Fields.back().DefaultValue.Set("a"); }, GAVRIX_INVALIDVCHKSTRUCT},
      {"index name", [](auto& d) { d.Indexes[1].IndexName = "1x"; }, GAVRIX_INVALIDINDEXNAME},
      {"index twice", [](auto& d) { d.SecondaryCount = 2; d.Indexes[2] = IndexOn("byname", {2}, false); }, GAVRIX_INDEXEXISTS},
      {"unknown field", [](auto& d) { d.Indexes[1].FieldNumbers[0] = 9; }, GAVRIX_INVALIDIDXDESC},
      {"text on integer", [](auto& d) { d.TextIndexFields = {2}; }, GAVRIX_SEARCHCOLREQD},
      {"key too long", [](auto& d) { d.Fields[0].Size = 500; d.IndexPageSize = 1024; }, GAVRIX_INVALIDKEY},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTableDefinition def = People();
    c.change(def);
    const std::string name = "t" + std::to_string(n++);
    EXPECT_EQ(CodeOf([&] { Create(name, def); }), c.code);
    EXPECT_EQ(directory_->TableExists(name), c.code == 0);
  }
  EXPECT_EQ(CodeOf([&] { Create("t4", People()); }), GAVRIX_TABLEEXISTS);
  EXPECT_EQ(CodeOf([&] { Cursor("t9", false)->CreateTable(People()); }), GAVRIX_NEEDEXCLACCESS);
}

// The key length limit counts the key fields only: at page size 4096 a key
// may hold (4096 - 13) div 3 = 1361 bytes of fields whether the index is
// unique or carries the 4-byte record identifier too. A string of size s
// takes s + 2 bytes of a key, and a string holds at most 512 characters:
// three strings make up the length. Tables at the limit take enough
// records to split their pages, reopen (the index header is validated
// again) and verify.
TEST_F(TTableCursorTest, KeyLengthLimitCountsTheKeyFieldsOnly) {
  constexpr int kLimit = (4096 - 13) / 3;
  const std::string a(500, 'a'), b(500, 'b');
  for (const bool unique : {true, false}) {
    for (const int excess : {-1, 0, 1}) {
      const std::string name = std::string(unique ? "u" : "n") + std::to_string(excess + 1);
      SCOPED_TRACE(name);
      TTableDefinition def;
      def.Fields = {Field("A", ftEngineString, 500), Field("B", ftEngineString, 500),
                    Field("C", ftEngineString, std::uint16_t(kLimit + excess - 2 * 502 - 2))};
      def.SecondaryCount = 1;
      def.Indexes[1] = IndexOn("ByABC", {1, 2, 3}, unique);
      def.IndexPageSize = 4096;
      if (excess > 0) {
        EXPECT_EQ(CodeOf([&] { Create(name, def); }), GAVRIX_INVALIDKEY);
        EXPECT_FALSE(directory_->TableExists(name));
        continue;
      }
      Create(name, def);
      const std::string filler(340, 'k');
      std::vector<std::string> written;
      {
        auto c = Open(name);
        for (int i = 0; i < 24; ++i) {
          // Long keys that differ only at their end, and (not unique) repeats.
          const int v = unique ? (i * 7) % 24 : (i * 7) % 12;
          auto r = c->NewRecordBuffer();
          c->InitializeRecord(r);
          c->SetField(r, "A", a);
          c->SetField(r, "B", b);
          c->SetField(r, "C", filler + std::to_string(100 + v));
          c->AppendRecord(r);
          written.push_back(std::to_string(100 + v));
        }
      }
      std::sort(written.begin(), written.end());
      auto c = Open(name);
      c->SetIndex("ByABC");
      std::vector<std::string> read;
      for (c->First(); c->OnRecord(); c->Next())
        read.push_back(std::get<std::string>(c->GetField("C")).substr(filler.size()));
      EXPECT_EQ(read, written);
      c.reset();
      EXPECT_EQ(VerifyTable(*directory_, name), std::vector<std::string>{});
    }
  }
}

TEST_F(TTableCursorTest, EncryptedRoundTripAndWrongPassword) {
  TTableDefinition def = People();
  def.Encrypted = true;
  def.Password = " secret ";
  Create("enc", def);
  {
    auto c = Open("enc");
    auto r = c->NewRecordBuffer();
    c->SetField(r, "Name", std::string("hidden"));
    c->AppendRecord(r);
  }
  session_->RemoveAllPasswords();
  EXPECT_EQ(CodeOf([&] { Open("enc"); }), GAVRIX_NOTSUFFTABLERIGHTS);
  int asked = 0;
  session_->SetPasswordCallback([&](TDataSession& s) {
    if (asked++ == 0) s.AddPassword("wrong");
    else s.AddPassword("secret");
    return true;
  });
  auto c = Open("enc");
  EXPECT_EQ(asked, 2);
  c->First();
  EXPECT_EQ(std::get<std::string>(c->GetField("Name")), "hidden");
  std::ifstream raw(dir_.File("enc.dat"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(raw)), {});
  EXPECT_EQ(bytes.find("hidden"), std::string::npos);
}

TEST_F(TTableCursorTest, IndexesRebuiltWhenMissingOrLeftHalfWritten) {
  Create("ix", People());
  {
    auto c = Open("ix");
    for (const char* n : {"b", "a", "c"}) {
      auto r = c->NewRecordBuffer();
      c->SetField(r, "Name", std::string(n));
      c->AppendRecord(r);
    }
  }
  std::filesystem::remove(dir_.File("ix.idx"));
  auto c = Open("ix");
  std::vector<std::int64_t> ids;
  for (c->First(); c->OnRecord(); c->Next()) ids.push_back(std::get<std::int64_t>(c->GetField("Id")));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3}));
  c.reset();
  EXPECT_EQ(VerifyTable(*directory_, "ix"), std::vector<std::string>{});

  // An exclusive writer's files as a crash leaves them: the marker is on
  // disk from its first change, the index pages are stale. The copy opens
  // with its trees rebuilt and its secondary index kept.
  Create("ex", People());
  c = Open("ex", true);
  for (const char* n : {"c", "a", "b", "e", "d"}) {
    auto r = c->NewRecordBuffer();
    c->SetField(r, "Name", std::string(n));
    c->AppendRecord(r);
  }
  c->Table().Data().WriteDirtyBuffers();
  c->Table().Data().WriteHeader(true);
  for (const char* ext : {".dat", ".idx"})
    std::filesystem::copy_file(dir_.File(std::string("ex") + ext), dir_.File(std::string("crashed") + ext));
  c.reset();
  EXPECT_EQ(VerifyTable(*directory_, "ex"), std::vector<std::string>{}) << "closing cleared the marker";
  // Sound records under unfinished indexes: a note, not a problem.
  const TVerifyReport before = VerifyTableReport(*directory_, "crashed");
  EXPECT_EQ(before.Problems, std::vector<std::string>{});
  EXPECT_TRUE(before.IndexesUnfinished);
  c = Open("crashed");
  c->SetIndex("ByName");
  std::string names;
  for (c->First(); c->OnRecord(); c->Next()) names += std::get<std::string>(c->GetField("Name"));
  EXPECT_EQ(names, "abcde");
  c.reset();
  EXPECT_EQ(VerifyTable(*directory_, "crashed"), std::vector<std::string>{});
}

TEST_F(TTableCursorTest, DamagedHeadersOpenWithTheirErrors) {
  Create("bad", People());
  auto append = [&](TDataCursor& c, const char* name) {
    auto r = c.NewRecordBuffer();
    c.InitializeRecord(r);
    c.SetField(r, "Name", std::string(name));
    c.AppendRecord(r);
  };
  std::int32_t record_size = 0;
  {
    auto c = Open("bad");
    for (const char* name : {"alpha", "bravo", "charlie"}) append(*c, name);
    record_size = c->Data().RecordSize();
  }
  const std::string path = dir_.File("bad.dat");
  auto patch = [&](std::int64_t offset, std::uint8_t value) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.put(char(value));
  };
  const std::string pristine = [&] {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  }();
  auto restore = [&] { std::ofstream(path, std::ios::binary | std::ios::trunc) << pristine; };
  struct TCase {
    std::int64_t offset;
    std::uint8_t value;
    std::uint16_t code;
  } cases[] = {{8, 5, GAVRIX_OLDVERSION}, {8, 9, GAVRIX_BADSIGNATURE}, {9, 0xEE, GAVRIX_BADSIGNATURE},
               {48, 0x40, GAVRIX_HEADERCORRUPT}, {512 + 3, '9', GAVRIX_HEADERCORRUPT}, {189, 7, GAVRIX_CANNOTLOADLDDRV}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.offset);
    restore();
    patch(c.offset, c.value);
    EXPECT_EQ(CodeOf([&] { Open("bad"); }), c.code);
  }
  restore();
  // Part of a record past the header's count: an append that filled the
  // disk before its header write. The table opens without it, verifies,
  // and the next append takes the place of the part.
  std::filesystem::resize_file(path, pristine.size() + 5);
  {
    auto c = Open("bad");
    EXPECT_EQ(c->RecordCount(), 3);
    EXPECT_EQ(VerifyTable(*directory_, "bad"), std::vector<std::string>{});
    append(*c, "delta");
    EXPECT_EQ(c->RecordCount(), 4);
    c->SetIndex(TDataCursor::kNaturalOrder);
    std::vector<std::string> names;
    for (c->First(); c->OnRecord(); c->Next()) names.push_back(std::get<std::string>(c->GetField("Name")));
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "bravo", "charlie", "delta"}));
    c->Last();
    EXPECT_EQ(std::get<std::int64_t>(c->GetField("Id")), 4);
  }
  EXPECT_EQ(std::filesystem::file_size(path), pristine.size() + std::uintmax_t(record_size));
  EXPECT_EQ(VerifyTable(*directory_, "bad"), std::vector<std::string>{});
  restore();
  std::filesystem::resize_file(path, 100);
  EXPECT_EQ(CodeOf([&] { Open("bad"); }), GAVRIX_HEADERCORRUPT);
  std::filesystem::remove(path);
  EXPECT_EQ(CodeOf([&] { Open("bad"); }), GAVRIX_OSENOENT);
}

// Name (string 20), Memo (memo), Pic (BLOB, compressed); 64-byte blocks so
// that values span chains of many blocks.
TTableDefinition WithBlobs() {
  TTableDefinition def;
  def.Fields = {Field("Name", ftEngineString, 20), Field("Memo", ftEngineBlob, 0, fstMemo),
                Field("Pic", ftEngineBlob, 0, fstGraphic)};
  def.Fields[2].CompressionLevel = 6;
  def.BlobBlockSize = 64;
  return def;
}

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(seed + i / 7);
  return v;
}

std::int32_t StampOf(const TDataCursor& c, std::string_view field) {
  const TFieldDescriptor* f = c.Data().FieldByNumber(c.FieldNumber(field));
  std::int32_t stamp;
  std::memcpy(&stamp, c.Current().data() + f->Offset + 5, 4);
  return stamp;
}

// Posting, reading, modifying and deleting BLOB values through shared and
// exclusive cursors: new stamps per written value, per-field compression,
// a changed value in a new chain, chains of a deleted record kept by its
// slot and taken over by the slot's next record.
TEST_F(TTableCursorTest, BlobValuesFollowTheirRecords) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive);
    const std::string name = exclusive ? "bx" : "bs";
    Create(name, WithBlobs());
    EXPECT_TRUE(std::filesystem::exists(dir_.File(name + ".blb")));
    auto c = Open(name, exclusive);
    const std::size_t sizes[] = {0, 100, 1000};
    for (std::size_t i = 0; i < 3; ++i) {
      auto r = c->NewRecordBuffer();
      c->InitializeRecord(r);
      c->SetField(r, "Name", "r" + std::to_string(i));
      c->SetBlobValue(r, "Memo", Bytes(sizes[i], std::uint8_t(i)));
      c->SetBlobValue(r, "Pic", Bytes(5000, 9));
      c->AppendRecord(r);
      const TFieldDescriptor* memo = c->Data().FieldByNumber(2);
      std::int32_t first;
      std::memcpy(&first, r.data() + memo->Offset + 1, 4);
      EXPECT_GE(first, 0) << "the posted record holds references, not handles";
      EXPECT_EQ(r[memo->Offset], sizes[i] > 0 ? 1 : 0);
    }
    c->SetIndex(TDataCursor::kNaturalOrder);
    c->First();
    EXPECT_TRUE(c->ReadBlobValue("Memo").empty());
    ASSERT_TRUE(c->Next());
    EXPECT_EQ(c->ReadBlobValue("Memo"), Bytes(100, 1));
    EXPECT_EQ(c->ReadBlobValue("Pic"), Bytes(5000, 9));
    const std::int32_t before = StampOf(*c, "Memo");
    const std::int64_t blocks = c->Table().Blobs()->BlockCount();
    EXPECT_LT(blocks, 3 + 3 * 1000 / 46 + 10) << "the compressed values take few blocks";

    // Edit through the partial operations: the changed value goes to a new
    // chain (here one new block), the old chain is freed after the record.
    c->EditRecord();
    auto r = c->Current();
    EXPECT_EQ(c->OpenBlob(2, r, TBlobOpenMode::ReadWrite), 100);
    c->TruncateBlob(2, r, 10);
    c->WriteBlob(2, r, 10, Bytes(5, 1));
    EXPECT_EQ(c->BlobSize(2, r), 15);
    std::uint8_t head[4];
    EXPECT_EQ(c->ReadBlob(2, r, 12, head), 3);
    c->ModifyRecord(r);
    EXPECT_EQ(c->ReadBlobValue("Memo").size(), 15u);
    EXPECT_GT(StampOf(*c, "Memo"), before);
    EXPECT_EQ(c->ReadBlobValue("Pic"), Bytes(5000, 9)) << "an unchanged value keeps its chain";

    // NULL through the field rule empties the stored value.
    ASSERT_TRUE(c->Next());
    c->EditRecord();
    r = c->Current();
    c->SetField(r, "Memo", std::monostate{});
    c->ModifyRecord(r);
    EXPECT_TRUE(c->ReadBlobValue("Memo").empty());
    EXPECT_EQ(c->Current()[c->Data().FieldByNumber(2)->Offset], 0);

    // Delete record 2; the next record takes its slot and its chains.
    c->First();
    ASSERT_TRUE(c->Next());
    c->DeleteRecord(c->Current());
    auto n = c->NewRecordBuffer();
    c->InitializeRecord(n);
    c->SetField(n, "Name", std::string("reuse"));
    c->SetBlobValue(n, "Pic", Bytes(3000, 4));
    c->AppendRecord(n);
    EXPECT_EQ(c->RecordNumber(), 2);
    EXPECT_EQ(c->Table().Blobs()->BlockCount(), blocks + 1)
        << "one block for the changed value; the chains of the deleted record were reused";
    EXPECT_TRUE(c->ReadBlobValue("Memo").empty());
    EXPECT_EQ(c->ReadBlobValue("Pic"), Bytes(3000, 4));
    c.reset();
    EXPECT_EQ(VerifyTable(*directory_, name), std::vector<std::string>{});
    c = Open(name);
    c->SetIndex(TDataCursor::kNaturalOrder);
    c->Last();
    EXPECT_EQ(c->ReadBlobValue("Pic"), Bytes(5000, 9));
    EXPECT_TRUE(c->ReadBlobValue("Memo").empty());
  }
}

// No index names RecordID (the primary index is on Name) and the record
// hash does not cover it: only the identifier check sees a changed one.
TEST_F(TTableCursorTest, VerifyReportsAChangedRecordID) {
  TTableDefinition def;
  def.Fields = {Field("Name", ftEngineString, 20)};
  def.Indexes[0] = IndexOn("", {1}, true);
  Create("ids", def);
  std::int64_t start = 0, size = 0;
  {
    auto c = Open("ids");
    for (const char* name : {"a", "b", "c"}) {
      auto r = c->NewRecordBuffer();
      c->SetField(r, "Name", std::string(name));
      c->AppendRecord(r);
    }
    start = c->Data().DataStart();
    size = c->Data().Header().RecordSize;
  }
  ASSERT_EQ(VerifyTable(*directory_, "ids"), std::vector<std::string>{});
  auto set_id = [&](std::int64_t record, std::int32_t id) {
    std::fstream f(dir_.File("ids.dat"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(start + (record - 1) * size + kRecordIDOffset);
    f.write(reinterpret_cast<const char*>(&id), 4);
  };
  const struct {
    std::int32_t id;
    const char* problem;
  } cases[] = {
      {1, "Record 2: RecordID 1 is also the identifier of record 1"},
      {4, "Record 2: RecordID 4 is beyond the table's last issued identifier 3"},
      {0x01000002, "Record 2: RecordID 16777218 is beyond the table's last issued identifier 3"},
      {0, "Record 2: RecordID 0 is not a valid identifier"},
  };
  for (const auto& k : cases) {
    set_id(2, k.id);
    EXPECT_EQ(VerifyTable(*directory_, "ids"), std::vector<std::string>{k.problem});
  }
  // A counter that wrapped: the records from before the wrap keep their
  // larger identifiers.
  set_id(1, 2147483647);
  set_id(2, 5);
  set_id(3, 2);
  {
    const std::int32_t last = 2;
    std::fstream f(dir_.File("ids.dat"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offsetof(TDataHeader, LastRecordID));
    f.write(reinterpret_cast<const char*>(&last), 4);
  }
  EXPECT_EQ(VerifyTable(*directory_, "ids"), std::vector<std::string>{});
}

TEST_F(TTableCursorTest, BlobFileMissingOrDamaged) {
  Create("nb", People());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("nb.blb")));
  Create("bd", WithBlobs());
  {
    auto c = Open("bd");
    for (std::uint8_t i = 0; i < 2; ++i) {
      auto r = c->NewRecordBuffer();
      c->SetBlobValue(r, "Memo", Bytes(200, i));
      c->AppendRecord(r);
    }
  }
  const std::string blb = dir_.File("bd.blb");
  const std::string pristine = [&] {
    std::ifstream f(blb, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  }();
  auto patch = [&](std::int64_t offset, std::uint8_t value) {
    std::ofstream(blb, std::ios::binary | std::ios::trunc) << pristine;
    std::fstream f(blb, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.put(char(value));
  };
  auto problems = [&] {
    std::string all;
    for (const std::string& p : VerifyTable(*directory_, "bd")) all += p + "\n";
    return all;
  };
  // Block 1 is the first block of record 1's chain: its stamp, then the
  // next link of its second block (a loop back to block 1).
  patch(512 + 10, 0x77);
  EXPECT_NE(problems().find("Record 1, BLOB field Memo: the chain's stamp does not match"), std::string::npos);
  patch(512 + 64 + 4, 1);
  EXPECT_NE(problems().find("Record 1, BLOB field Memo:"), std::string::npos);
  patch(512 + 14, 0xF0);  // a size beyond the chain
  EXPECT_NE(problems().find("Record 1, BLOB field Memo:"), std::string::npos);
  patch(0, pristine[0]);
  EXPECT_EQ(problems(), "");

  std::filesystem::remove(blb);
  const EGavrixEngineError e = Raised([&] { Open("bd"); });
  EXPECT_EQ(e.ErrorCode(), GAVRIX_OSENOENT);
  EXPECT_NE(std::string(e.what()).find("bd.blb"), std::string::npos) << e.what();
}

// Name (string 20), Memo (memo) and Packed (memo, compressed) in the
// full-text index; 64-byte blocks so that a memo spans a chain.
TTableDefinition WithTextIndex() {
  TTableDefinition def;
  def.Fields = {Field("Name", ftEngineString, 20), Field("Memo", ftEngineBlob, 0, fstMemo),
                Field("Packed", ftEngineBlob, 0, fstMemo)};
  def.Fields[2].CompressionLevel = 6;
  def.BlobBlockSize = 64;
  def.TextIndexFields = {1, 2, 3};
  return def;
}

std::vector<std::uint8_t> Text(std::string_view s) { return {s.begin(), s.end()}; }

using TRecordNumbers = std::vector<std::uint32_t>;
using TRecordBuffer = TEngineCursor::TRecordBuffer;

// Appends a record; an empty memo text leaves the field NULL (nullopt: not
// set at all).
std::int64_t AppendText(TDataCursor& c, std::string name, std::optional<std::string> memo,
                        std::optional<std::string> packed = std::nullopt) {
  auto r = c.NewRecordBuffer();
  c.InitializeRecord(r);
  c.SetField(r, "Name", name);
  if (memo) c.SetBlobValue(r, "Memo", Text(*memo));
  if (packed) c.SetBlobValue(r, "Packed", Text(*packed));
  c.AppendRecord(r);
  return c.RecordNumber();
}

// The words of MEMO fields (plain and compressed) go into the full-text
// index as the record is appended, follow its edits and leave with it; the
// deletion reads the memo before its value is emptied. Stop words stay
// out, and verification counts one key per word.
TEST_F(TTableCursorTest, MemoWordsFollowTheirRecordsInTheTextIndex) {
  const std::string zebras = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "zebra" + std::to_string(i % 7) + " ";
    return s + "unicorn";
  }();
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive);
    const std::string name = exclusive ? "tx" : "ts";
    Create(name, WithTextIndex());
    auto c = Open(name, exclusive);
    auto verified = [&] {
      c.reset();
      EXPECT_EQ(VerifyTable(*directory_, name), std::vector<std::string>{});
      c = Open(name, exclusive);
    };
    auto edit = [&](std::int64_t n, auto change) {
      c->SetIndex(TDataCursor::kNaturalOrder);
      ASSERT_TRUE(c->GotoPosition(std::uint64_t(n)));
      c->EditRecord();
      TRecordBuffer r = c->Current();
      change(r);
      c->ModifyRecord(r);
    };
    const std::int64_t alpha = AppendText(*c, "alpha", "The quick brown fox jumps over the lazy dog", zebras);
    AppendText(*c, "beta", std::nullopt, "");
    const std::int64_t gamma = AppendText(*c, "gamma", "fox and hound");
    struct TCase {
      const char* field;
      const char* term;
      TRecordNumbers records;
    } appended[] = {{"Memo", "fox", {1, 3}},   {"Memo", "LAZY", {1}},      {"Memo", "the", {}},
                    {"Memo", "and", {}},       {"Packed", "unicorn", {1}}, {"Packed", "zebra6", {1}},
                    {"Name", "beta", {2}},     {"Memo", "beta", {}},       {"Packed", "fox", {}}};
    for (const TCase& k : appended) EXPECT_EQ(c->SearchText(k.field, k.term), k.records) << k.field << " " << k.term;
    EXPECT_EQ(c->SearchText("Memo", "ho*", true), TRecordNumbers{std::uint32_t(gamma)});
    verified();

    // A new value replaces the memo: its common word stays, the others go
    // and come; the compressed memo, unchanged, keeps its words.
    edit(alpha, [&](TRecordBuffer& r) { c->SetBlobValue(r, "Memo", Text("The slow brown cat")); });
    // Written in part through the BLOB functions.
    edit(gamma, [&](TRecordBuffer& r) {
      const std::int64_t size = c->OpenBlob(2, r, TBlobOpenMode::ReadWrite);
      c->WriteBlob(2, r, size, Text(" wolf"));
    });
    // Only the name changes: the memo keeps its words.
    edit(gamma, [&](TRecordBuffer& r) { c->SetField(r, "Name", std::string("delta")); });
    struct TCase edited[] = {{"Memo", "fox", {3}},    {"Memo", "lazy", {}},    {"Memo", "brown", {1}},
                             {"Memo", "cat", {1}},    {"Memo", "wolf", {3}},   {"Memo", "hound", {3}},
                             {"Name", "gamma", {}},   {"Name", "delta", {3}},  {"Packed", "unicorn", {1}}};
    for (const TCase& k : edited) EXPECT_EQ(c->SearchText(k.field, k.term), k.records) << k.field << " " << k.term;
    // NULL through the field rule empties the memo and its words.
    edit(alpha, [&](TRecordBuffer& r) { c->SetField(r, "Memo", std::monostate{}); });
    EXPECT_TRUE(c->SearchText("Memo", "brown").empty());
    verified();

    // Deleting takes the memo words with the record.
    for (std::int64_t n : {gamma, alpha}) {
      c->SetIndex(TDataCursor::kNaturalOrder);
      ASSERT_TRUE(c->GotoPosition(std::uint64_t(n)));
      c->DeleteRecord(c->Current());
    }
    for (const char* word : {"fox", "wolf", "hound"}) EXPECT_TRUE(c->SearchText("Memo", word).empty()) << word;
    EXPECT_TRUE(c->SearchText("Packed", "unicorn").empty());
    EXPECT_EQ(c->Table().Tree(kTextIndexSlot).KeyCount(), 1u) << "only the name of beta is left";
    verified();

    // A memo read from a record that is then deleted, posted again as a new
    // record: it lands in the emptied chain of that same slot, words and all.
    const std::int64_t phoenix = AppendText(*c, "phoenix", "ashes to ashes");
    TRecordBuffer copy = c->Current();
    EXPECT_EQ(c->OpenBlob(2, copy, TBlobOpenMode::Read), 14);
    c->DeleteRecord(c->Current());
    c->AppendRecord(copy);
    EXPECT_EQ(c->RecordNumber(), phoenix);
    EXPECT_EQ(c->ReadBlobValue("Memo"), Text("ashes to ashes"));
    EXPECT_EQ(c->SearchText("Memo", "ashes"), TRecordNumbers{std::uint32_t(phoenix)});
    verified();
  }
}

// Index trees left half-written by a writer that stopped are rebuilt with
// the words of MEMO fields read from their chains (compressed ones
// decompressed).
TEST_F(TTableCursorTest, RebuiltTextIndexHoldsMemoWords) {
  Create("memo", WithTextIndex());
  auto c = Open("memo", true);
  AppendText(*c, "one", "red green", "blue violet");
  AppendText(*c, "two", "green yellow");
  c->Table().Data().WriteDirtyBuffers();
  c->Table().Blobs()->WriteDirtyBuffers();
  c->Table().Blobs()->WriteHeader(true);
  c->Table().Data().WriteHeader(true);
  for (const char* ext : {".dat", ".idx", ".blb"})
    std::filesystem::copy_file(dir_.File(std::string("memo") + ext), dir_.File(std::string("crashed") + ext));
  c.reset();
  ASSERT_TRUE(VerifyTableReport(*directory_, "crashed").IndexesUnfinished) << "the marker is reported";
  c = Open("crashed");
  EXPECT_EQ(c->SearchText("Memo", "green"), (TRecordNumbers{1, 2}));
  EXPECT_EQ(c->SearchText("Packed", "violet"), TRecordNumbers{1});
  EXPECT_EQ(c->SearchText("Name", "two"), TRecordNumbers{2});
  c.reset();
  EXPECT_EQ(VerifyTable(*directory_, "crashed"), std::vector<std::string>{});

  // The verdict sees a memo word whose key is missing, and a key too many.
  auto change_keys = [&](auto change) {
    c = Open("crashed", true);
    change(*c->Table().TextIndex());
    c.reset();
    return VerifyTable(*directory_, "crashed");
  };
  EXPECT_EQ(change_keys([](TTextIndex& text) { text.DeleteText(2, "yellow", 2); }),
            (std::vector<std::string>{"Text index: no key for the word yellow of field Memo in record 2",
                                      "Text index: 7 keys for 8 words of the records"}));
  EXPECT_EQ(change_keys([](TTextIndex& text) {
              text.InsertText(2, "yellow", 2, 2);
              text.InsertText(3, "stray", 1, 1);
            }),
            std::vector<std::string>{"Text index: 9 keys for 8 words of the records"});
}

// A second session of this process on the same directory: it is kept apart
// from the first exactly as another process would be.
struct TOtherSession {
  TOtherSession(const std::string& path) : session(AsLocalSession(Engine().CreateSession())) {
    session.Settings.LockRetryCount = 0;
    directory = &session.OpenDirectory(path);
  }
  ~TOtherSession() { Engine().FreeSession(session); }
  std::int64_t Count(const std::string& table) {
    TDataCursor c(*directory, table);
    c.OpenTable();
    return c.RecordCount();
  }
  TLocalSession& session;
  TDataDirectory* directory;
};

TEST_F(TTableCursorTest, TransactionsCommitAndRollBack) {
  Create("ta", People());
  Create("tb", People());
  TOtherSession other(dir_.Path().string());
  auto append = [&](TDataCursor& c, const std::string& name) {
    auto r = c.NewRecordBuffer();
    c.SetField(r, "Name", name);
    c.AppendRecord(r);
  };
  {
    // Over all tables: an exclusive and a shared table, and one opened
    // inside; rolled back, nothing reached the files.
    auto a = Open("ta", true);
    append(*a, "kept");
    ASSERT_TRUE(directory_->StartTransaction());
    EXPECT_THROW(directory_->StartTransaction(), EDatabaseError);
    append(*a, "dropped");
    auto b = Open("tb");
    append(*b, "dropped");
    EXPECT_EQ(other.Count("tb"), 0);
    b.reset();  // the table stays in the transaction
    directory_->Rollback();
    EXPECT_EQ(a->RecordCount(), 1);
  }
  EXPECT_EQ(other.Count("ta"), 1);
  EXPECT_EQ(other.Count("tb"), 0);

  // Over a list: the table is opened for it; a record unlocked inside stays
  // locked for others until the commit, and the commit writes the changes.
  const std::string list[] = {"tb"};
  ASSERT_TRUE(directory_->StartTransaction(list));
  auto b = Open("tb");
  append(*b, "one");
  append(*b, "two");
  b->EditRecord();  // pessimistic: locks record 2
  auto r = b->Current();
  b->SetField(r, "Qty", std::int64_t(5));
  b->ModifyRecord(r);
  EXPECT_EQ(other.Count("tb"), 0);
  TDataCursor peer(*other.directory, "tb");
  peer.OpenTable();
  EXPECT_EQ(CodeOf([&] { peer.Table().LockRecord(2); }), GAVRIX_RECLOCKFAILED);
  directory_->Commit();
  EXPECT_NO_THROW(peer.Table().LockRecord(2));
  peer.Table().UnlockRecord(2);
  EXPECT_EQ(peer.RecordCount(), 2);
  peer.CloseTable();
  b.reset();
  EXPECT_EQ(VerifyTable(*directory_, "tb"), std::vector<std::string>{});
  EXPECT_EQ(VerifyTable(*directory_, "ta"), std::vector<std::string>{});
}

// An exclusive cursor's keys of a non-unique index wait and go into the
// tree in sorted batches. Nothing may tell: reading in that index's order
// at any moment sees every record, a transaction keeps what came before it
// even when rolled back, and the closed table verifies.
TEST_F(TTableCursorTest, BatchedKeysOfAnExclusiveTableAreSeenAtOnce) {
  struct TRestore {
    std::int32_t size = Engine().MaxTableIndexBufferSize();
    ~TRestore() { Engine().SetMaxTableIndexBufferSize(size); }
  } restore;
  Engine().SetMaxTableIndexBufferSize(32768);  // a batch of about 2,500 keys
  TTableDefinition def = People();
  def.SecondaryCount = 2;
  def.Indexes[2] = IndexOn("ByQty", {2}, false);
  Create("batch", def);
  auto c = Open("batch", true);
  std::int64_t appended = 0;
  auto append = [&](int n) {
    for (int i = 0; i < n; ++i, ++appended) {
      auto r = c->NewRecordBuffer();
      c->InitializeRecord(r);
      c->SetField(r, "Name", "n" + std::to_string(appended));
      c->SetField(r, "Qty", std::int64_t((appended * 7919) % 1000));
      c->AppendRecord(r, TAppendOptions{.PositionOnIt = false});
    }
  };
  auto by_qty = [&] {
    c->SetIndex("ByQty");
    std::int64_t seen = 0, last = -1;
    for (c->First(); c->OnRecord(); c->Next(), ++seen) {
      const std::int64_t qty = std::get<std::int64_t>(c->GetField("Qty"));
      EXPECT_LE(last, qty);
      last = qty;
    }
    return seen;
  };
  append(3000);  // one batch went in, the rest waits
  EXPECT_EQ(by_qty(), 3000);
  auto key = c->NewRecordBuffer();
  append(500);
  c->SetIndex("ByQty");
  c->SetField(key, "Qty", std::int64_t((3499 * 7919) % 1000));
  EXPECT_TRUE(c->FindKey(key));
  append(500);
  ASSERT_TRUE(directory_->StartTransaction());
  append(10);
  directory_->Rollback();
  EXPECT_EQ(c->RecordCount(), 4000);
  EXPECT_EQ(by_qty(), 4000);
  append(700);
  c.reset();
  EXPECT_EQ(VerifyTable(*directory_, "batch"), std::vector<std::string>{});
  auto d = Open("batch");
  d->SetIndex("ByQty");
  EXPECT_EQ(d->RecordCount(), 4700);
}

TEST_F(TTableCursorTest, TemporaryTablesLiveInThePrivateDirectoryUntilClosed) {
  TTempDir private_dir;
  session_->Settings.PrivateDirectory = private_dir.Path().string();
  for (bool in_database : {false, true}) {
    SCOPED_TRACE(in_database);
    Engine().SetCreateTempTablesInDatabase(in_database);
    const std::string dir = in_database ? dir_.Path().string() : private_dir.Path().string();
    const std::string other = in_database ? private_dir.Path().string() : dir_.Path().string();
    TDataCursor c(*directory_, "scratch", true, false, true);
    c.CreateTable(WithBlobs());
    c.OpenTable();
    auto r = c.NewRecordBuffer();
    c.SetBlobValue(r, "Memo", Bytes(100, 1));
    c.AppendRecord(r);
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      EXPECT_TRUE(std::filesystem::exists(dir + "/scratch" + ext)) << ext;
      EXPECT_FALSE(std::filesystem::exists(other + "/scratch" + ext)) << ext;
    }
    c.CloseTable();
    for (const char* ext : {".dat", ".idx", ".blb"}) EXPECT_FALSE(std::filesystem::exists(dir + "/scratch" + ext));
  }
  Engine().SetCreateTempTablesInDatabase(false);
}

TEST_F(TTableCursorTest, DeleteRenameExistsAndMemoryDatabase) {
  Create("r1", People());
  EXPECT_TRUE(directory_->TableExists("r1"));
  auto open = Open("r1");
  EXPECT_EQ(CodeOf([&] { Cursor("r1")->DeleteTable(); }), GAVRIX_OSEACCES);
  open.reset();
  Cursor("r1")->RenameTable("r2");
  EXPECT_FALSE(directory_->TableExists("r1"));
  EXPECT_EQ(directory_->TableNames(), std::vector<std::string>{"r2"});
  Cursor("r2")->DeleteTable();
  EXPECT_FALSE(directory_->TableExists("r2"));
  EXPECT_EQ(CodeOf([&] { Cursor("r2")->DeleteTable(); }), GAVRIX_OSENOENT);

  TDataDirectory& memory = session_->OpenDirectory("Memory");
  TDataCursor m(memory, "mem", true);
  m.CreateTable(People());
  m.OpenTable();
  auto r = m.NewRecordBuffer();
  m.SetField(r, "Name", std::string("in memory"));
  m.AppendRecord(r);
  m.CloseTable();
  EXPECT_EQ(memory.TableNames(), std::vector<std::string>{"mem"});
  m.OpenTable();
  EXPECT_EQ(m.RecordCount(), 1);
  m.CloseTable();
  m.DeleteTable();
}

// An index name the table does not have is named in the error, with the
// table, however often it is asked for.
TEST_F(TTableCursorTest, UnknownIndexNameNamesIndexAndTable) {
  Create("people", People());
  auto c = Open("people");
  for (int call = 0; call < 2; ++call) {
    try {
      c->SetIndex("Nope");
      ADD_FAILURE() << "no error";
    } catch (const EGavrixEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), GAVRIX_OUTOFRANGE);
      EXPECT_THAT(e.what(), ::testing::HasSubstr("Invalid field number or name 'Nope' specified for the table 'people'"))
          << call;
    }
  }
}

}  // namespace
}  // namespace gavrix::test
