/*
 * Exercises TTableRequests through a full wire round trip. The fixture builds each request as a
 * client would, delivers it, lets the handler fill a reply, then delivers the reply back and reads
 * it. A per-test temporary directory holds the "Sales" database, and a local engine session backs
 * the handler. The helpers build on one another: OpenDatabase yields a database handle, and
 * CreateCursor and OpenCursor yield cursor handles. A described OpenCursor must come first,
 * because record building, key lengths and field offsets all read the stored table description.
 * TClientCursor mirrors the client's view: each reply's cursor state replaces it, so the next
 * request carries where the client believes it is. Most cases end with CloseAll and then check the
 * files with the engine's own verifier and cursor.
 */
#include "server/table_requests.h"

#include <gtest/gtest.h>

#include <numeric>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "engine/core/data_engine.h"
#include "engine/table/data_cursor.h"
#include "engine/table/table_verifier.h"
#include "remote/table_messages.h"
#include "tests/engine/table/table_fixture.h"
#include "tests/support/wire_delivery.h"

namespace gavrix::server {
namespace {

using namespace remote;
using test::Field;
using test::IndexOn;
using test::Raised;
namespace fs = std::filesystem;

// Sent in every message's Finish, given to the handler context, and passed to ReadTableDescription
// so the description is read in the layout this client version expects.
constexpr std::int64_t kClientVersion = 44400;
using TBytes = std::vector<std::uint8_t>;

// Customers: ID integer (primary key), Name string(20), Notes memo.
TTableDefinition CustomerDefinition() {
  TTableDefinition def;
  def.Fields = {Field("ID", ftEngineInteger), Field("Name", ftEngineString, 20),
                Field("Notes", ftEngineBlob, 0, fstMemo)};
  // Index field numbers are 1-based: index 0 is the unique primary key on ID and index 1 the
  // non-unique ByName on Name, which is why SecondaryCount is 1.
  def.Indexes[0] = IndexOn("", {1}, true);
  def.Indexes[1] = IndexOn("ByName", {2}, false);
  def.SecondaryCount = 1;
  def.BlobBlockSize = 64;  // values of several blocks
  return def;
}

// A cursor as the client holds it: its handle and the last CursorState.
struct TClientCursor {
  // Zero until CreateCursor returns a handle from the server.
  std::int32_t handle = 0;
  // Replaced by the state in every reply that carries one; Std pairs it with the handle to form
  // the prefix that positional requests start with.
  TCursorState state;
  TStdPrefix Std() const { return state.Std(handle); }
};

class TableRequestsTest : public ::testing::Test {
 protected:
  // Sessions are installed before the engine creates one, and the database directory exists before
  // any request names it.
  void SetUp() override {
    InstallLocalSessions();
    fs::create_directory(Database());
    session_ = &AsLocalSession(Engine().CreateSession());
    requests_ = std::make_unique<TTableRequests>(TTableRequestContext{
        .engine = session_,
        .database_directory = [this](std::string_view name) -> std::string {
          // Only "Sales", in any letter case, maps to the temporary directory; every other name
          // goes to the raise below.
          if (SameNameNoCase(name, "Sales")) return Database().string();
          // The raise leaves the lambda, so nothing is returned here; OpenDatabase("Nowhere")
          // relies on this to get GAVRIX_REMOTENODB.
          Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_REMOTENODB, .ErrorDatabaseName = std::string(name)});
        },
        .client_version = kClientVersion});
  }
  void TearDown() override {
    // The handler is released first, while the session it was given still exists.
    requests_.reset();
    Engine().FreeSession(*session_);
  }

  fs::path Database() const { return dir_.Path() / "sales"; }

  // One request built as the client builds it; the reply as the client reads it.
  TWireMessage Call(std::uint16_t code, const std::function<void(TWireMessage&)>& items) {
    // The request is finished with the engine's signature digest and the client version, then
    // passed through test::Deliver so the handler reads it as received. The reply starts with code
    // 0 and takes the same finish and delivery, so callers read exactly what a client would.
    // Errors from Handle leave Call as exceptions, which the cases catch with Raised.
    TWireMessage out;
    out.Begin(code);
    items(out);
    out.Finish(Engine().SignatureDigest(), 0, kClientVersion, nullptr);
    TWireMessage request;
    test::Deliver(out, request);
    TWireMessage reply;
    reply.Begin(0);
    requests_->Handle(code, request, reply);
    reply.Finish(Engine().SignatureDigest(), 0, kClientVersion, nullptr);
    TWireMessage back;
    test::Deliver(reply, back);
    return back;
  }
  TWireMessage CallWithHandle(std::uint16_t code, std::int32_t handle) {
    return Call(code, [&](TWireMessage& m) { m.WriteValue(handle); });
  }

  std::int32_t OpenDatabase(std::string_view name = "Sales") {
    // The request carries the database name and a zero byte. The reply holds the handle, followed
    // by a byte that is expected to be zero.
    TWireMessage r = Call(REQUEST_OPENDATADIR, [&](TWireMessage& m) {
      m.WriteString(name);
      m.WriteValue(std::uint8_t(0));
    });
    const auto handle = r.ReadValue<std::int32_t>();
    EXPECT_EQ(r.ReadValue<std::uint8_t>(), 0);
    return handle;
  }
  // The new cursor belongs to database `db` but is not yet bound to any table.
  std::int32_t CreateCursor(std::int32_t db) { return CallWithHandle(REQUEST_CREATECURSOR, db).ReadValue<std::int32_t>(); }
  bool Exists(std::int32_t db, std::string_view table) {
    // A nonzero reply byte means the table exists.
    return Call(REQUEST_TABLEEXISTS, [&](TWireMessage& m) {
             m.WriteValue(db);
             m.WriteString(table);
           }).ReadValue<std::uint8_t>() != 0;
  }
  void CreateTable(std::int32_t db, std::string table, TTableDefinition def, bool overwrite = false) {
    // A throwaway cursor carries the create request and is closed and freed once the call returns;
    // with `overwrite` set, an existing table is replaced.
    const std::int32_t cursor = CreateCursor(db);
    Call(REQUEST_CREATETABLE, [&](TWireMessage& m) {
      WriteCreateTable(m, TCreateTableRequest{.CursorHandle = cursor, .TableName = table, .Overwrite = overwrite,
                                              .Definition = std::move(def)});
    });
    CallWithHandle(REQUEST_CLOSECURSOR, cursor);
    CallWithHandle(REQUEST_FREECURSOR, cursor);
  }
  // Opens a cursor; the description block is read when the test expects
  // it (as the client does when it has no table object yet).
  TClientCursor OpenCursor(std::int32_t db, std::string_view table, bool expect_description) {
    // The request sends the cursor handle, the table name and two zero bytes.
    TClientCursor c{.handle = CreateCursor(db)};
    TWireMessage r = Call(REQUEST_OPENCURSOR, [&](TWireMessage& m) {
      m.WriteValue(c.handle);
      m.WriteString(table);
      m.WriteValue(std::uint8_t(0));
      m.WriteValue(std::uint8_t(0));
    });
    // Without a description the stored one stays, so KeyLength, RecordSize and FieldOf keep using
    // the layout from the last described open.
    if (expect_description) description_ = ReadTableDescription(r, kClientVersion);
    // Read with the primary index's key length, because the cursor opens on the primary index.
    c.state = ReadCursorState(r, KeyLength());
    EXPECT_EQ(r.ReadValue<std::uint8_t>(), 0);  // the primary index
    EXPECT_TRUE(r.AtEnd());
    return c;
  }
  // The key length of index 0 only. States read while another order is selected use kAnyKeyLength
  // instead.
  std::size_t KeyLength() const { return description_->PositionKeyLength(0); }
  std::size_t RecordSize() const { return std::size_t(description_->RecordSize()); }
  // 1-based to match field numbers: FieldOf(1) is Fields[0], and at() throws for a number outside
  // the table.
  const TFieldDescriptor& FieldOf(int n) const { return description_->Fields.at(std::size_t(n - 1)); }

  TBytes NewRecord(std::int32_t id, std::string_view name) const {
    // Each field starts with a flag byte, set to 1 here, followed by the value. ID takes 4 bytes
    // in host order, and Name is copied without a terminator into a zeroed buffer, so "Bob" is
    // followed by zero bytes. The memo field stays all zero.
    TBytes record(RecordSize(), 0);
    record[FieldOf(1).Offset] = 1;
    std::memcpy(record.data() + FieldOf(1).Offset + 1, &id, 4);
    record[FieldOf(2).Offset] = 1;
    std::memcpy(record.data() + FieldOf(2).Offset + 1, name.data(), name.size());
    return record;
  }
  static std::int32_t IdOf(const TBytes& record, const TFieldDescriptor& f) {
    std::int32_t id;
    // Reads the 4 value bytes after the flag; the flag itself is not checked.
    std::memcpy(&id, record.data() + f.Offset + 1, 4);
    return id;
  }

  // Opens the memo of `record` (read-and-write for a new record); answers
  // the value the reply carries when the record refers to stored data.
  std::optional<TBytes> OpenNotes(const TClientCursor& c, TBytes& record, std::uint8_t mode) {
    // Decided before the call, because the reply replaces `record`. Only a record that refers to
    // stored data gets a length back, and bytes only when that length is positive. So Dave's empty
    // memo yields an engaged empty vector, while a new record yields nullopt.
    const bool stored = BlobRefersToStoredData(record, FieldOf(3).Offset);
    TWireMessage r = Call(REQUEST_OPENBLOB, [&](TWireMessage& m) {
      m.WriteValue(c.handle);
      m.WriteValue(std::uint16_t(3));
      m.WriteItem(record);
      m.WriteValue(mode);
      m.WriteValue(std::uint8_t(0));
      m.WriteValue(std::uint8_t(0));
    });
    // The server's copy of the record comes back first; for a new record it now holds the BLOB
    // handle that BlobHandleOf reads.
    record = ReadRecordEntryRecord(r);
    std::optional<TBytes> value;
    if (stored) {
      const auto length = r.ReadValue<std::int32_t>();
      value.emplace();
      if (length > 0) {
        auto bytes = r.ReadBytes();
        value->assign(bytes.begin(), bytes.end());
      }
    }
    EXPECT_TRUE(r.AtEnd());
    return value;
  }
  TBytes ReadRecordEntryRecord(TWireMessage& r) const {
    // Reads exactly RecordSize bytes, so a reply item of any other size fails to fit here.
    TBytes record(RecordSize());
    r.ReadItem(record);
    return record;
  }

  // Post of an appended record: the record and its modified memo.
  void Append(TClientCursor& c, std::int32_t id, std::string_view name, std::optional<TBytes> notes) {
    // When notes are given, the memo is first opened in mode 2 on the new record. That open
    // returns no stored value, but it writes a positive handle into the record, and the BLOB
    // section pairs that handle with the data. With no notes the section is empty, so the post
    // names no BLOB.
    TBytes record = NewRecord(id, name);
    std::vector<TBlobValue> blobs;
    if (notes) {
      EXPECT_FALSE(OpenNotes(c, record, 2));
      blobs.push_back({.Handle = BlobHandleOf(record, FieldOf(3).Offset), .Data = *notes});
      EXPECT_GT(blobs.back().Handle, 0);
    }
    TWireMessage r = Call(REQUEST_APPENDRECORD, [&](TWireMessage& m) {
      WriteStdPrefix(m, c.Std());
      m.WriteItem(record);
      m.WriteValue(std::uint8_t(1));
      WriteBlobSection(m, blobs);
    });
    // Reached only when the append succeeds; a raised error leaves the previous state, as the
    // unique-violation case checks.
    c.state = ReadCursorState(r, KeyLength());
  }

  std::vector<TRecordEntry> Read(TClientCursor& c, std::uint16_t code, std::int32_t count) {
    // The request is the standard prefix plus the number of records wanted.
    TWireMessage r = Call(code, [&](TWireMessage& m) {
      WriteStdPrefix(m, c.Std());
      m.WriteValue(count);
    });
    std::vector<TRecordEntry> entries;
    while (!r.AtEnd()) entries.push_back(ReadRecordEntry(r, KeyLength(), RecordSize()));
    // The state follows the last entry, so the next read continues after it; an empty reply leaves
    // the state as it was.
    if (!entries.empty()) c.state = entries.back().State;
    return entries;
  }
  std::vector<std::int32_t> Ids(const std::vector<TRecordEntry>& entries) const {
    std::vector<std::int32_t> ids;
    // Failed entries become the negated error code. For example, reading 10 with two records left
    // gives {3, 4, -GAVRIX_EOF}.
    for (const TRecordEntry& e : entries) ids.push_back(e.Result == 0 ? IdOf(e.Record, FieldOf(1)) : -e.Result);
    return ids;
  }

  test::TTempDir dir_;
  // Borrowed from the engine in SetUp and freed in TearDown, after requests_ is gone.
  TLocalSession* session_ = nullptr;
  std::unique_ptr<TTableRequests> requests_;
  // Empty until the first OpenCursor that expects a description.
  std::optional<TTableDescription> description_;
};

// 1000 bytes cycling 'a' through 'z', so a truncated or reordered readback no longer matches.
const TBytes kLongNotes = [] {
  TBytes v(1000);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::uint8_t('a' + i % 26);
  return v;
}();

TEST_F(TableRequestsTest, CreateAppendWithBlobsAndReadBack) {
  // Appends happen out of key order (3, 1, 2, 4), covering a long memo, a short memo, no memo and
  // an empty memo; reads then come back in primary order.
  const std::int32_t db = OpenDatabase();
  EXPECT_FALSE(Exists(db, "Customers"));
  CreateTable(db, "Customers", CustomerDefinition());
  EXPECT_TRUE(Exists(db, "Customers"));
  TWireMessage names = CallWithHandle(REQUEST_GETTABLENAMES, db);
  // The names reply is a count followed by that many strings.
  EXPECT_EQ(names.ReadValue<std::int32_t>(), 1);
  EXPECT_EQ(names.ReadString(), "Customers");

  TClientCursor writer = OpenCursor(db, "Customers", true);
  EXPECT_EQ(description_->Fields.size(), 3u);
  EXPECT_EQ(description_->Indexes.at(1).IndexName, "ByName");
  // A freshly opened cursor sits before the first record.
  EXPECT_EQ(writer.state.PositionFlagA, std::uint8_t(TPositionFlag::Bof));
  Append(writer, 3, "Carol", kLongNotes);
  Append(writer, 1, "Alice", TBytes{'h', 'i'});
  Append(writer, 2, "Bob", std::nullopt);  // no BLOB touched: count 0
  Append(writer, 4, "Dave", TBytes{});     // an empty value: length 0
  EXPECT_EQ(writer.state.RecordCount, 4);
  EXPECT_EQ(writer.state.PositionFlagA, std::uint8_t(TPositionFlag::OnRecord));
  // After four appends, the last record appended is physical record 4.
  EXPECT_EQ(writer.state.PhysicalRecord, 4);

  // A second cursor of the session gets no description again.
  TClientCursor reader = OpenCursor(db, "Customers", false);
  const std::vector<TRecordEntry> first = Read(reader, REQUEST_GETNEXTRECORD, 2);
  // Only two of the four records are asked for; IDs 1 and 2 come first because the primary index
  // orders by ID.
  EXPECT_EQ(Ids(first), (std::vector<std::int32_t>{1, 2}));
  // Ten are asked for with two left, so the reply ends with the EOF entry after 3 and 4.
  EXPECT_EQ(Ids(Read(reader, REQUEST_GETNEXTRECORD, 10)), (std::vector<std::int32_t>{3, 4, -GAVRIX_EOF}));
  EXPECT_EQ(reader.state.PositionFlagB, 1);

  // A position the server's cursor has left is found again by its key.
  reader.state = first[0].State;
  // The client's state is set back to record 1 while the server's cursor stands past the end, yet
  // the next record is 2, so the server repositions by the key.
  EXPECT_EQ(Ids(Read(reader, REQUEST_GETNEXTRECORD, 1)), (std::vector<std::int32_t>{2}));
  // The SETTOEND reply carries only a cursor state.
  TWireMessage at_end = CallWithHandle(REQUEST_SETTOEND, reader.handle);
  reader.state = ReadCursorState(at_end, KeyLength());
  // Reading backwards from the end gives the reverse order and ends with a BOF entry.
  EXPECT_EQ(Ids(Read(reader, REQUEST_GETPRIORRECORD, 10)), (std::vector<std::int32_t>{4, 3, 2, 1, -GAVRIX_BOF}));

  // The current record, and the memo values the open-BLOB replies carry.
  reader.state = first[0].State;
  // The request sends an empty record buffer and a zero byte; the modify case sends 1 here to lock
  // the record.
  TWireMessage current = Call(REQUEST_GETCURRECORD, [&](TWireMessage& m) {
    WriteStdPrefix(m, reader.Std());
    m.WriteItem(TBytes(RecordSize()));
    m.WriteValue(std::uint8_t(0));
  });
  TRecordEntry alice = ReadRecordEntry(current, KeyLength(), RecordSize());
  ASSERT_EQ(alice.Result, 0);
  EXPECT_EQ(IdOf(alice.Record, FieldOf(1)), 1);
  // Alice's memo comes back inside the open-BLOB reply itself.
  EXPECT_EQ(OpenNotes(reader, alice.Record, 1), (TBytes{'h', 'i'}));
  std::vector<TRecordEntry> all = Read(reader, REQUEST_GETNEXTRECORD, 10);
  ASSERT_EQ(Ids(all), (std::vector<std::int32_t>{2, 3, 4, -GAVRIX_EOF}));
  // Bob's record was appended without a memo, so there is no value or an empty one.
  EXPECT_FALSE(OpenNotes(reader, all[0].Record, 1).value_or(TBytes{}).size());
  EXPECT_EQ(OpenNotes(reader, all[1].Record, 1), kLongNotes);
  EXPECT_EQ(OpenNotes(reader, all[2].Record, 1).value_or(TBytes{}), TBytes{});
  // The trailing byte 1 is the same flag the cancelled insert uses to drop the cursor's BLOB
  // buffers.
  Call(REQUEST_FREEALLBLOBS, [&](TWireMessage& m) {
    m.WriteValue(reader.handle);
    m.WriteValue(std::uint8_t(1));
  });

  // Once every cursor closed the table, the next open describes it again.
  CallWithHandle(REQUEST_CLOSECURSOR, writer.handle);
  // After both cursors close, the describing open shows the four appended records were kept.
  CallWithHandle(REQUEST_CLOSECURSOR, reader.handle);
  TClientCursor again = OpenCursor(db, "Customers", true);
  EXPECT_EQ(again.state.RecordCount, 4);

  // Every handle is released first, so the local engine opens the files on its own; an empty
  // message list from VerifyTable means the table checks out.
  requests_->CloseAll();
  EXPECT_EQ(VerifyTable(session_->OpenDirectory(Database().string()), "Customers"), std::vector<std::string>{});
  TDataCursor local(session_->OpenDirectory(Database().string()), "Customers");
  local.OpenTable();
  // The local cursor walks primary order, so First is ID 1 (Alice) and two Nexts reach ID 3
  // (Carol).
  local.First();
  EXPECT_EQ(local.ReadBlobValue("Notes"), (TBytes{'h', 'i'}));
  local.Next();
  local.Next();
  EXPECT_EQ(local.ReadBlobValue("Notes"), kLongNotes);
}

TEST_F(TableRequestsTest, UniqueViolationComesBackAsTheEngineError) {
  const std::int32_t db = OpenDatabase();
  CreateTable(db, "Customers", CustomerDefinition());
  TClientCursor c = OpenCursor(db, "Customers", true);
  Append(c, 1, "Alice", TBytes{'x'});
  const TCursorState before = c.state;
  // The memo open succeeds before the append fails on the duplicate ID, so a BLOB buffer stays
  // behind for the free below.
  const EGavrixEngineError e = Raised([&] { Append(c, 1, "Again", TBytes{'y'}); });
  EXPECT_EQ(e.ErrorCode(), GAVRIX_KEYVIOL);
  EXPECT_EQ(e.Info().ErrorTableName, "Customers");  // relative to the database
  // Append raised before replacing the state, so the client's position is unchanged.
  EXPECT_EQ(c.state, before);
  // The client cancels the insert: its BLOB buffers go on both sides.
  Call(REQUEST_FREEALLBLOBS, [&](TWireMessage& m) {
    m.WriteValue(c.handle);
    m.WriteValue(std::uint8_t(1));
  });
  Append(c, 2, "Bob", TBytes{'z'});
  // Alice plus Bob: the failed append added nothing.
  EXPECT_EQ(c.state.RecordCount, 2);
  requests_->CloseAll();
  EXPECT_EQ(VerifyTable(session_->OpenDirectory(Database().string()), "Customers"), std::vector<std::string>{});
}

TEST_F(TableRequestsTest, ModifyAndDeleteAtTheClientsPosition) {
  const std::int32_t db = OpenDatabase();
  CreateTable(db, "Customers", CustomerDefinition());
  TClientCursor c = OpenCursor(db, "Customers", true);
  for (std::int32_t id : {1, 2, 3}) Append(c, id, "Name" + std::to_string(id), TBytes{std::uint8_t('0' + id)});
  // The cursor returns to the beginning, so the read below starts at ID 1.
  TWireMessage at_begin = CallWithHandle(REQUEST_SETTOBEGIN, c.handle);
  c.state = ReadCursorState(at_begin, KeyLength());
  const std::vector<TRecordEntry> entries = Read(c, REQUEST_GETNEXTRECORD, 3);
  ASSERT_EQ(Ids(entries), (std::vector<std::int32_t>{1, 2, 3}));

  // Record 1, locked for editing, gets a new name and a new memo.
  c.state = entries[0].State;
  TWireMessage locked = Call(REQUEST_GETCURRECORD, [&](TWireMessage& m) {
    WriteStdPrefix(m, c.Std());
    m.WriteItem(TBytes(RecordSize()));
    m.WriteValue(std::uint8_t(1));
  });
  TBytes record = ReadRecordEntry(locked, KeyLength(), RecordSize()).Record;
  // Opening in mode 2 returns the stored '1' and gives a handle under which the new value is sent.
  EXPECT_EQ(OpenNotes(c, record, 2), TBytes{'1'});
  // The old name is cleared first; otherwise "Zed" over "Name1" would leave "Zede1".
  std::fill_n(record.begin() + FieldOf(2).Offset + 1, FieldOf(2).PhysicalSize, 0);
  std::memcpy(record.data() + FieldOf(2).Offset + 1, "Zed", 3);
  // The handle is read from the record the open reply returned, not from the original record.
  const std::vector<TBlobValue> notes = {{.Handle = BlobHandleOf(record, FieldOf(3).Offset), .Data = kLongNotes}};
  TWireMessage modified = Call(REQUEST_MODIFYRECORD, [&](TWireMessage& m) {
    WriteStdPrefix(m, c.Std());
    m.WriteItem(record);
    m.WriteValue(std::uint8_t(1));
    WriteBlobSection(m, notes);
  });
  c.state = ReadCursorState(modified, KeyLength());
  // The record is still physical record 1, because the modify rewrote it in place.
  EXPECT_EQ(c.state.PhysicalRecord, 1);

  // Record 2 deleted from a position the server's cursor has left.
  c.state = entries[1].State;
  // The delete sends the record as the client holds it, alongside the stale position.
  TWireMessage deleted = Call(REQUEST_DELETERECORD, [&](TWireMessage& m) {
    WriteStdPrefix(m, c.Std());
    m.WriteItem(entries[1].Record);
  });
  c.state = ReadCursorState(deleted, KeyLength());
  // After the delete the position lies between records, one record fewer is counted, and the next
  // read finds only ID 3.
  EXPECT_EQ(c.state.PositionFlagA, std::uint8_t(TPositionFlag::Between));
  EXPECT_EQ(c.state.RecordCount, 2);
  EXPECT_EQ(Ids(Read(c, REQUEST_GETNEXTRECORD, 5)), (std::vector<std::int32_t>{3, -GAVRIX_EOF}));

  requests_->CloseAll();
  TDataDirectory& directory = session_->OpenDirectory(Database().string());
  // Record 1 must carry both the new name and the 1000-byte memo that replaced '1'.
  EXPECT_EQ(VerifyTable(directory, "Customers"), std::vector<std::string>{});
  TDataCursor local(directory, "Customers");
  local.OpenTable();
  local.First();
  EXPECT_EQ(std::get<std::string>(local.GetField("Name")), "Zed");
  EXPECT_EQ(local.ReadBlobValue("Notes"), kLongNotes);
}

TEST_F(TableRequestsTest, DeleteAndOverwrite) {
  const std::int32_t db = OpenDatabase();
  const std::int32_t cursor = CreateCursor(db);
  // Uses one cursor, created before the table exists, for every header request.
  auto data_header = [&](std::string_view table) {
    return Call(REQUEST_GETDATAHEADER, [&](TWireMessage& m) {
      m.WriteValue(cursor);
      m.WriteString(table);
    });
  };
  // A missing table fails at the data header, naming the table only.
  const EGavrixEngineError missing = Raised([&] { data_header("Customers"); });
  // The error carries no database part, only the bare table name.
  EXPECT_EQ(missing.ErrorCode(), GAVRIX_OSENOENT);
  EXPECT_EQ(missing.Info().ErrorTableName, "Customers");

  CreateTable(db, "Customers", CustomerDefinition());
  // Creating again without overwrite is refused.
  EXPECT_EQ(Raised([&] { CreateTable(db, "Customers", CustomerDefinition()); }).ErrorCode(), GAVRIX_TABLEEXISTS);
  // Overwriting with a definition the engine refuses keeps the old table.
  TTableDefinition bad = CustomerDefinition();
  // With no fields the engine refuses the definition. The overwrite that follows succeeds, which
  // shows the table was still there.
  bad.Fields.clear();
  EXPECT_EQ(Raised([&] { CreateTable(db, "Customers", bad, true); }).ErrorCode(), GAVRIX_FLDLIMIT);
  TTableDefinition smaller = CustomerDefinition();
  // Keeps ID and Name and drops the memo; both indexes use only fields 1 and 2, so they stay
  // valid.
  smaller.Fields.resize(2);
  CreateTable(db, "Customers", smaller, true);

  TWireMessage header = data_header("Customers");
  TDataHeader h{};
  // The header comes as the raw bytes of a TDataHeader, followed by a string that is empty here;
  // FieldCount 2 shows the overwrite took effect.
  header.ReadItem(std::span(reinterpret_cast<std::uint8_t*>(&h), sizeof h));
  EXPECT_EQ(int{h.FieldCount}, 2);
  EXPECT_EQ(header.ReadString(), "");
  Call(REQUEST_DELETETABLE, [&](TWireMessage& m) {
    m.WriteValue(cursor);
    m.WriteString("Customers");
  });
  EXPECT_FALSE(Exists(db, "Customers"));
  // Passes when the directory is empty or the data file is gone.
  EXPECT_TRUE(fs::is_empty(Database()) || !fs::exists(Database() / "Customers.dat"));
}

TEST_F(TableRequestsTest, TheMemoryDatabaseAndUnknownDatabases) {
  // "memory" is not one of the names the context callback maps, yet it opens, and its table leaves
  // no file in the Sales directory.
  const std::int32_t db = OpenDatabase("memory");
  CreateTable(db, "Scratch", CustomerDefinition());
  EXPECT_TRUE(Exists(db, "Scratch"));
  EXPECT_FALSE(fs::exists(Database() / "Scratch.dat"));
  EXPECT_EQ(Raised([&] { OpenDatabase("Nowhere"); }).ErrorCode(), GAVRIX_REMOTENODB);
}

// Names that would reach a file outside the database, or make hidden
// dot-files in it, are refused before anything is opened or created.
TEST_F(TableRequestsTest, PathEscapingNamesAreRefused) {
  const std::int32_t db = OpenDatabase();
  CreateTable(db, "Customers", CustomerDefinition());
  const std::string outside = (dir_.Path() / "Outside").string();
  // The name with an embedded NUL keeps it because its length of 10 is given explicitly. The list
  // also covers the empty name, dot names, hidden names, an absolute path and a drive-relative
  // form.
  for (const std::string& name :
       {std::string("../Outside"), std::string("sub/Customers"), std::string("..\\Outside"), outside,
        std::string("C:Outside"), std::string(".."), std::string(""), std::string("Cust\0omers", 10),
        std::string("."), std::string(" . "), std::string(".Hidden"), std::string(".dat")}) {
    SCOPED_TRACE(name);
    // A fresh cursor is made for each name, so one refusal cannot affect the next.
    const std::int32_t cursor = CreateCursor(db);
    auto with_name = [&](std::uint16_t code, auto&&... more) {
      return Raised([&] {
               Call(code, [&](TWireMessage& m) {
                 // TABLEEXISTS and REPAIRTABLE take the database handle, while the other requests
                 // take the cursor handle.
                 m.WriteValue(code == REQUEST_TABLEEXISTS || code == REQUEST_REPAIRTABLE ? db : cursor);
                 m.WriteString(name);
                 (m.WriteValue(more), ...);
               });
             })
          .ErrorCode();
    };
    EXPECT_EQ(with_name(REQUEST_TABLEEXISTS), GAVRIX_OSEACCES);
    EXPECT_EQ(with_name(REQUEST_REPAIRTABLE), GAVRIX_OSEACCES);
    EXPECT_EQ(with_name(REQUEST_GETDATAHEADER), GAVRIX_OSEACCES);
    EXPECT_EQ(with_name(REQUEST_DELETETABLE), GAVRIX_OSEACCES);
    EXPECT_EQ(with_name(REQUEST_OPENCURSOR, std::uint8_t(0), std::uint8_t(0)), GAVRIX_OSEACCES);
    const EGavrixEngineError create = Raised([&] {
      Call(REQUEST_CREATETABLE, [&](TWireMessage& m) {
        WriteCreateTable(m, TCreateTableRequest{.CursorHandle = cursor, .TableName = name,
                                                .Definition = CustomerDefinition()});
      });
    });
    EXPECT_EQ(create.ErrorCode(), GAVRIX_OSEACCES);
  }
  EXPECT_FALSE(fs::exists(dir_.Path() / "Outside.dat"));
  // No dot-named file appears in the database, and the data-file extension still resolves to the
  // existing Customers table.
  for (const auto& entry : fs::directory_iterator(Database()))
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  // The data-file extension names the same table.
  EXPECT_TRUE(Exists(db, "Customers.dat"));
}

// A table of the database that a writer stopped in (its records written,
// not counted, its indexes stale) is repaired by the server; one that a
// cursor has open is refused.
TEST_F(TableRequestsTest, RepairTableTakesInAStoppedWritersRecords) {
  {
    // A separate session writes through the engine directly, 30 records each with the 1000-byte
    // memo.
    TLocalSession& writer = AsLocalSession(Engine().CreateSession());
    TDataDirectory& directory = writer.OpenDirectory(Database().string());
    TDataCursor(directory, "Customers", true).CreateTable(CustomerDefinition());
    TDataCursor c(directory, "Customers", true);
    c.OpenTable();
    for (std::int64_t id = 1; id <= 30; ++id) {
      auto r = c.NewRecordBuffer();
      c.InitializeRecord(r);
      c.SetField(r, "ID", id);
      c.SetField(r, "Name", "n" + std::to_string(id));
      c.SetBlobValue(r, "Notes", kLongNotes);
      c.AppendRecord(r);
    }
    // The BLOB and data buffers are flushed, and the files are copied before CloseTable, so the
    // copies hold the open table's state rather than what closing writes.
    c.Table().Blobs()->WriteDirtyBuffers();
    c.Table().Data().WriteDirtyBuffers();
    for (const char* ext : {".dat", ".idx", ".blb"})
      fs::copy_file(Database() / ("Customers" + std::string(ext)), Database() / ("Crashed" + std::string(ext)));
    c.CloseTable();
    Engine().FreeSession(writer);
  }
  const std::int32_t db = OpenDatabase();
  auto repair = [&](std::string_view table) {
    // The repair reply is a run of 64-bit values up to the end of the message.
    TWireMessage r = Call(REQUEST_REPAIRTABLE, [&](TWireMessage& m) {
      m.WriteValue(db);
      m.WriteString(table);
    });
    std::vector<std::int64_t> items;
    while (!r.AtEnd()) items.push_back(r.ReadValue<std::int64_t>());
    return items;
  };
  // Counted, recovered, left out, record count, indexes rebuilt, BLOB blocks freed.
  EXPECT_EQ(repair("Crashed"), (std::vector<std::int64_t>{0, 30, 0, 30, 2, 0}));
  EXPECT_EQ(VerifyTable(session_->OpenDirectory(Database().string()), "Crashed"), std::vector<std::string>{});
  TClientCursor c = OpenCursor(db, "Crashed", true);
  std::vector<std::int32_t> all(30);
  std::iota(all.begin(), all.end(), 1);
  all.push_back(-GAVRIX_EOF);
  // All 30 IDs come back in order, followed by EOF.
  EXPECT_EQ(Ids(Read(c, REQUEST_GETNEXTRECORD, 100)), all);
  // The same repair is refused now that cursor `c` has the table open.
  const EGavrixEngineError in_use = Raised([&] { repair("Crashed"); });
  EXPECT_EQ(in_use.ErrorCode(), GAVRIX_OSEACCES);
  EXPECT_EQ(in_use.Info().ErrorTableName, "Crashed");
}

// Requests that name what the open cursor cannot do get an error reply
// that says what is wrong, and the cursor serves the next request.
TEST_F(TableRequestsTest, MalformedOrderKeyAndRangeRequestsAreRefused) {
  const std::int32_t db = OpenDatabase();
  CreateTable(db, "Customers", CustomerDefinition());
  TClientCursor c = OpenCursor(db, "Customers", true);
  for (std::int32_t id = 1; id <= 3; ++id) Append(c, id, "Name" + std::to_string(id), std::nullopt);
  // A whole record serves as the key record; short_key is one byte short of it.
  const TBytes key = NewRecord(2, "Name2");
  TBytes short_key = key;
  short_key.pop_back();
  auto set_index = [&](std::string_view name) {
    return Call(REQUEST_SETINDEXNAME, [&](TWireMessage& m) {
      m.WriteValue(c.handle);
      m.WriteString(name);
    });
  };
  // Each case selects an order first, then sends one request and expects the given error and index
  // name.
  struct TCase {
    std::string what;
    std::string index;  // the order the request meets
    std::uint16_t code;
    std::function<void(TWireMessage&)> items;
    std::uint16_t error;
    std::string error_index;
  };
  // An empty index name selects natural order, where find and range are refused outright.
  const std::vector<TCase> cases = {
      {"unknown index name", "Primary", REQUEST_SETINDEXNAME,
       [&](TWireMessage& m) { m.WriteValue(c.handle), m.WriteString("NoSuchIndex"); }, GAVRIX_OUTOFRANGE, ""},
      {"key record of the wrong size", "ByName", REQUEST_FIND,
       [&](TWireMessage& m) { WriteFind(m, TFindRequest{.CursorHandle = c.handle, .KeyRecord = short_key}); },
       GAVRIX_INVALIDKEY, "ByName"},
      {"range bound of the wrong size", "Primary", REQUEST_SETRANGE,
       [&](TWireMessage& m) {
         WriteRange(m, TRangeRequest{.CursorHandle = c.handle, .StartRecord = key, .EndRecord = TBytes(3)});
       },
       GAVRIX_INVALIDKEY, "Primary"},
      {"find in natural order", "", REQUEST_FIND,
       [&](TWireMessage& m) { WriteFind(m, TFindRequest{.CursorHandle = c.handle, .KeyRecord = key}); },
       GAVRIX_OUTOFRANGE, ""},
      {"range in natural order", "", REQUEST_SETRANGE,
       [&](TWireMessage& m) {
         WriteRange(m, TRangeRequest{.CursorHandle = c.handle, .StartRecord = key, .EndRecord = key});
       },
       GAVRIX_OUTOFRANGE, ""},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.what);
    TWireMessage ordered = set_index(k.index);
    // kAnyKeyLength, because the key length depends on which order each case selects.
    c.state = ReadCursorState(ordered, kAnyKeyLength);
    const EGavrixEngineError e = Raised([&] { Call(k.code, k.items); });
    EXPECT_EQ(e.ErrorCode(), k.error);
    // Every refusal names the table; the index name is empty for natural order and for the unknown
    // name.
    EXPECT_EQ(e.Info().ErrorTableName, "Customers");
    EXPECT_EQ(e.Info().ErrorIndexName, k.error_index);
  }
  TWireMessage ordered = set_index("Primary");
  // After every refusal, the same cursor still reads all records in primary order.
  c.state = ReadCursorState(ordered, KeyLength());
  EXPECT_EQ(Ids(Read(c, REQUEST_GETNEXTRECORD, 10)), (std::vector<std::int32_t>{1, 2, 3, -GAVRIX_EOF}));
}

TEST_F(TableRequestsTest, UnknownHandlesAreRefused) {
  const std::int32_t db = OpenDatabase();
  CreateTable(db, "Customers", CustomerDefinition());
  // Valid as a handle, but no table is bound to it.
  const std::int32_t closed = CreateCursor(db);  // made, never opened
  const std::int32_t unknown = 987654;
  // An unknown cursor paired with a 4-byte position key.
  const TStdPrefix std_prefix{.CursorHandle = unknown, .PositionKey = TBytes(4)};
  struct TCase {
    std::string what;
    std::uint16_t code;
    std::function<void(TWireMessage&)> items;
  };
  const std::vector<TCase> cases = {
      {"names", REQUEST_GETTABLENAMES, [&](TWireMessage& m) { m.WriteValue(unknown); }},
      {"cursor handle as database", REQUEST_CREATECURSOR, [&](TWireMessage& m) { m.WriteValue(closed); }},
      {"exists", REQUEST_TABLEEXISTS, [&](TWireMessage& m) { m.WriteValue(unknown), m.WriteString("Customers"); }},
      {"open", REQUEST_OPENCURSOR,
       [&](TWireMessage& m) {
         m.WriteValue(db);  // a database handle as cursor handle
         m.WriteString("Customers");
         m.WriteValue(std::uint8_t(0));
         m.WriteValue(std::uint8_t(0));
       }},
      {"to end, never opened", REQUEST_SETTOEND, [&](TWireMessage& m) { m.WriteValue(closed); }},
      {"next", REQUEST_GETNEXTRECORD, [&](TWireMessage& m) { WriteStdPrefix(m, std_prefix), m.WriteValue(1); }},
      {"free BLOBs", REQUEST_FREEALLBLOBS, [&](TWireMessage& m) { m.WriteValue(unknown), m.WriteValue(std::uint8_t(1)); }},
      {"commit", REQUEST_COMMITTRANS,
       [&](TWireMessage& m) { m.WriteValue(unknown), m.WriteValue(std::uint8_t(1)), m.WriteValue(std::uint8_t(1)); }},
      {"unserved code", 180, [&](TWireMessage& m) { m.WriteValue(closed); }},
      {"find", REQUEST_FIND,
       [&](TWireMessage& m) { WriteFind(m, TFindRequest{.CursorHandle = unknown, .KeyRecord = TBytes(8)}); }},
      {"range", REQUEST_SETRANGE,
       [&](TWireMessage& m) { WriteRange(m, TRangeRequest{.CursorHandle = closed}); }},
      {"end of range", REQUEST_RESETRANGE, [&](TWireMessage& m) { m.WriteValue(closed); }},
  };
  // Every case, including a handle of the wrong kind and the unserved code 180, gets
  // GAVRIX_REMOTEINVREQUEST.
  for (const TCase& c : cases)
    EXPECT_EQ(Raised([&] { Call(c.code, c.items); }).ErrorCode(), GAVRIX_REMOTEINVREQUEST) << c.what;

  // Releasing what is unknown or already released never fails.
  for (std::uint16_t code : {REQUEST_CLOSECURSOR, REQUEST_FREECURSOR, REQUEST_CLOSEDATADIR})
    EXPECT_NO_THROW(CallWithHandle(code, unknown)) << code;
  // Freeing the same cursor twice succeeds.
  CallWithHandle(REQUEST_FREECURSOR, closed);
  EXPECT_NO_THROW(CallWithHandle(REQUEST_FREECURSOR, closed));

  // A BLOB handle the cursor never gave out.
  TClientCursor c = OpenCursor(db, "Customers", true);
  // The post pairs this record with BLOB handle 7, which no open ever gave this cursor.
  TBytes record = NewRecord(1, "Alice");
  EXPECT_EQ(Raised([&] {
              Call(REQUEST_APPENDRECORD, [&](TWireMessage& m) {
                WriteStdPrefix(m, c.Std());
                m.WriteItem(record);
                m.WriteValue(std::uint8_t(1));
                const TBlobValue stray{.Handle = 7, .Data = {1}};
                WriteBlobSection(m, std::span(&stray, 1));
              });
            }).ErrorCode(),
            GAVRIX_INVALIDBLOBHANDLE);
  // Once the database handle is closed, new cursors under it are refused.
  CallWithHandle(REQUEST_CLOSEDATADIR, db);
  EXPECT_EQ(Raised([&] { CreateCursor(db); }).ErrorCode(), GAVRIX_REMOTEINVREQUEST);
  // The open cursor keeps its directory alive after its database handle closed.
  Append(c, 1, "Alice", std::nullopt);
  // The append succeeded through the directory the cursor kept.
  EXPECT_EQ(c.state.RecordCount, 1);
}

}  // namespace
}  // namespace gavrix::server
