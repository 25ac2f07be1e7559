// The remote directory and cursor against a real server in this process
// (127.0.0.1, a free port), driven through the components as the transfer
// drives them.
#include "remote/remote_cursor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include "app/core/local_tables.h"
#include "app/core/status_log.h"
#include "app/core/sent_records.h"
#include "app/core/table_dump.h"
#include "app/core/transfer_run.h"
#include "components/gavrix_database.h"
#include "components/gavrix_engine.h"
#include "components/gavrix_session.h"
#include "engine/core/errors.h"
#include "engine/table/table_verifier.h"
#include "platform/code_page.h"
#include "remote/remote_connector.h"
#include "remote/remote_directory.h"
#include "remote/remote_session.h"
#include "remote/trace_record.h"
#include "samples/sample_tables.h"
#include "server/server.h"
#include "tests/app/core/scripted_front_end.h"
#include "tests/app/core/transfer_to_server.h"
#include "tests/remote/sales_server_fixture.h"
#include "tests/remote/scripted_peer.h"
#include "tests/support/dbf_patch.h"
#include "tests/support/temp_dir.h"

namespace gavrix::remote {
namespace {

// The full-text index's slot: no order to read in.
constexpr std::size_t kTextIndexSlot = 31;

class RemoteCursorTest : public TSalesServerTest {
 protected:
  void SetUp() override {
    TSalesServerTest::SetUp();
    remote_->SetRemoteTrace(true);
    remote_->OnRemoteTrace = [this](TGavrixSession&, const TTraceRecord& r) {
      if (r.EventType == TTraceEventType::teRequest || r.EventType == TTraceEventType::teReply) trace_.push_back(r);
    };
  }

  std::unique_ptr<TGavrixTable> RemoteTable(const std::string& name) {
    auto t = std::make_unique<TGavrixTable>("DestTable");
    t->SetSessionName("Remote");
    t->SetDatabaseName("Sales");
    t->SetTableName(name);
    return t;
  }
  // Request names traced from `mark` on.
  std::vector<std::string> RequestsFrom(std::size_t mark) const {
    std::vector<std::string> names;
    for (std::size_t i = mark; i < trace_.size(); ++i)
      if (trace_[i].EventType == TTraceEventType::teRequest) names.push_back(trace_[i].RequestName);
    return names;
  }
  // Sizes of the replies to the requests called `name`, from `mark` on.
  std::vector<std::int32_t> ReplySizesFrom(std::size_t mark, std::string_view name) const {
    std::vector<std::int32_t> sizes;
    for (std::size_t i = mark; i + 1 < trace_.size(); ++i)
      if (trace_[i].EventType == TTraceEventType::teRequest && trace_[i].RequestName == name &&
          trace_[i + 1].EventType == TTraceEventType::teReply)
        sizes.push_back(trace_[i + 1].ReplySize);
    return sizes;
  }
  static bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  std::vector<TTraceRecord> trace_;
};

std::string Dump(TEngineCursor& cursor) {
  std::ostringstream out;
  app::WriteCsv(cursor, out, platform::AnsiCodePage());
  return out.str();
}

// The same sample tables (one with memos, one keyed) copied into a local
// directory and onto the server give the same tables, byte for value: both
// verify and dump alike, read from the server's files and through the
// remote cursor (by record blocks in natural order and in every index's
// order, and record by record). Records go in blocks (the default) and one
// per request.
class RemoteTransferTest : public RemoteCursorTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(RemoteTransferTest, TransferToServerMatchesLocalTransfer) {
  remote_->SetRemoteBlockRecords(GetParam());
  const std::filesystem::path source = dir_.Path() / "source", local = dir_.Path() / "local";
  std::filesystem::create_directories(local);
  std::vector<std::string> items;
  for (const auto& file : samples::WriteSampleTables(source, 30)) items.push_back(file.filename().string());
  ASSERT_GE(items.size(), 2u);

  app::TTransferOptions options;
  options.SourceDirectory = source.string();
  options.Tables = items;
  app::TScriptedFrontEnd ui;
  app::TStatusLog log;
  auto run = [&](bool remote, int threads = 1) {
    options.UseRemoteDatabase = remote;
    options.RemoteDatabase = "Sales";
    options.DestDirectory = local.string();
    options.Threads = threads;
    bde::TSourceTable source_table;
    TGavrixTable dest("DestTable");
    app::TTransferRun transfer(ui, log, source_table, dest);
    return transfer.Run(options);
  };
  // The local copy on one thread, the remote one with the records built on
  // a second thread.
  ASSERT_TRUE(run(false, 1)) << (ui.errors.empty() ? "" : ui.errors.front());
  ASSERT_TRUE(run(true, 2)) << (ui.errors.empty() ? "" : ui.errors.front());
  EXPECT_TRUE(ui.errors.empty());

  app::TLocalTables local_tables(local.string(), "");
  app::TLocalTables server_tables(sales_dir_.string(), "");
  std::shared_ptr<TEngineDatabase> sales = remote_->OpenRemoteDatabase("Sales", false);
  for (const std::string& item : items) {
    const std::string table = std::filesystem::path(item).stem().string();
    SCOPED_TRACE(table);
    EXPECT_EQ(VerifyTable(server_tables.Directory(), table), std::vector<std::string>{});
    auto expected = local_tables.Open(table);
    auto stored = server_tables.Open(table);
    expected->SetIndex(TDataCursor::kNaturalOrder);
    stored->SetIndex(TDataCursor::kNaturalOrder);
    const std::string natural = Dump(*expected);
    EXPECT_EQ(Dump(*stored), natural);
    EXPECT_GT(std::count(natural.begin(), natural.end(), '\n'), 20);
    // A reader of the server, as `gavrix dump` makes it, in every order.
    const std::size_t mark = trace_.size();
    std::vector<std::string> orders = {""};
    for (std::size_t slot : expected->Table().IndexSlots())
      if (slot < kTextIndexSlot) orders.push_back(expected->IndexName(int(slot)));
    for (const std::string& order : orders) {
      SCOPED_TRACE("order '" + order + "'");
      auto reader = sales->NewCursor(table, false, true);
      reader->OpenTable();
      reader->SetReadAhead(8);
      static_cast<TRemoteCursor&>(*reader).SetIndexName(order);
      if (order.empty()) {
        expected->SetIndex(TDataCursor::kNaturalOrder);
      } else {
        expected->SetIndex(std::string_view(order));
      }
      EXPECT_EQ(Dump(*reader), Dump(*expected));
    }
    const std::vector<std::string> reads = RequestsFrom(mark);
    EXPECT_EQ(Contains(reads, "REQUEST_READFIRSTRECORDBLOCK"), GetParam() != 1);
    EXPECT_EQ(Contains(reads, "REQUEST_GETNEXTRECORD"), GetParam() == 1);
    EXPECT_FALSE(GetParam() != 1 && Contains(reads, "REQUEST_OPENBLOB")) << "a BLOB read on its own";
    // Through the server: its cursor walks the primary index.
    expected->SetIndex(0);
    std::unique_ptr<TEngineCursor> cursor = sales->NewCursor(table, false, true);
    cursor->OpenTable();
    cursor->SetReadAhead(7);
    EXPECT_EQ(cursor->RecordCount(), expected->RecordCount());
    EXPECT_EQ(Dump(*cursor), Dump(*expected));
    // Back from the end, across read-ahead batches of the other direction.
    std::int64_t back = 0;
    while (cursor->Prior()) ++back;
    EXPECT_EQ(back, expected->RecordCount());
  }

  // A second remote run asks before it overwrites, naming the server's table.
  ui.answer = false;
  const std::size_t lines = log.Lines().size();
  ASSERT_TRUE(run(true));
  const std::string table = std::filesystem::path(items.front()).stem().string();
  ASSERT_FALSE(ui.questions.empty());
  EXPECT_EQ(ui.questions.front(), "The //Remote/Sales/" + table +
                                      " table already exists. Would you like to overwrite the existing table ?");
  const std::vector<std::string> after(log.Lines().begin() + std::ptrdiff_t(lines), log.Lines().end());
  EXPECT_TRUE(Contains(after, "Transfer aborted, table //Remote/Sales/" + table + " already exists..."));
}

// 0: the client's default block size.
INSTANTIATE_TEST_SUITE_P(BlockSizes, RemoteTransferTest, ::testing::Values(0, 1, 7));

TEST_F(RemoteCursorTest, CreatingAnExistingTableFailsBeforeTheCreateRequest) {
  auto t = RemoteTable("items");
  t->FieldDefs().Add(1, "Name", ftString, 20, false);
  EXPECT_FALSE(t->Exists());  // logs in and opens the database
  std::size_t mark = trace_.size();
  t->CreateTable(TCreateTableParams{});
  EXPECT_EQ(RequestsFrom(mark), (std::vector<std::string>{"REQUEST_CREATECURSOR", "REQUEST_TABLEEXISTS",
                                                          "REQUEST_CREATETABLE", "REQUEST_CLOSECURSOR",
                                                          "REQUEST_FREECURSOR"}));
  mark = trace_.size();
  try {
    t->CreateTable(TCreateTableParams{});
    FAIL() << "created twice";
  } catch (const EGavrixEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), GAVRIX_TABLEEXISTS);
    EXPECT_NE(std::string(e.what()).find("The table 'items' already exists"), std::string::npos) << e.what();
  }
  const std::vector<std::string> sent = RequestsFrom(mark);
  EXPECT_TRUE(Contains(sent, "REQUEST_TABLEEXISTS"));
  EXPECT_FALSE(Contains(sent, "REQUEST_CREATETABLE"));
  EXPECT_TRUE(t->Exists());
}

// Records, BLOBs and the server's own refusal of a duplicate key, one
// record per request.
TEST_F(RemoteCursorTest, AppendsWithBlobsAndReportsTheServersKeyViolation) {
  remote_->SetRemoteBlockRecords(1);
  auto t = RemoteTable("people");
  t->FieldDefs().Add(1, "Id", ftInteger, 0, true);
  t->FieldDefs().Add(2, "Note", ftMemo, 0, false);
  t->FieldDefs().Add(3, "Empty", ftBlob, 0, false);
  t->IndexDefs().Add("ById", "Id", TIndexOptions{ixUnique});
  t->CreateTable(TCreateTableParams{});
  t->SetExclusive(true);
  t->Open();
  const std::string note(100000, 'n');  // larger than one message step
  t->Append();
  t->FieldByName("Id").SetValue(TValue::Integer(7));
  t->FieldByName("Note").SetValue(TValue::Text(note));
  t->FieldByName("Empty").SetValue(TValue::Bytes(""));
  const std::size_t mark = trace_.size();
  t->Post();
  EXPECT_EQ(RequestsFrom(mark), std::vector<std::string>{"REQUEST_APPENDRECORD"});

  t->Append();
  t->FieldByName("Id").SetValue(TValue::Integer(7));
  try {
    t->Post();
    FAIL() << "a duplicate key was accepted";
  } catch (const EGavrixEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), GAVRIX_KEYVIOL) << e.what();
  }
  EXPECT_EQ(t->State(), TDataSetState::dsInsert);
  t->FieldByName("Id").SetValue(TValue::Integer(8));
  t->Post();
  t->Close();

  t->SetExclusive(false);
  t->Open();
  EXPECT_EQ(t->RecordCount(), 2);
  EXPECT_EQ(t->FieldByName("Id").Value().AsInteger(), 7);
  EXPECT_EQ(t->FieldByName("Note").Value().AsText(), note);
  t->Next();
  EXPECT_EQ(t->FieldByName("Id").Value().AsInteger(), 8);
  EXPECT_TRUE(t->FieldByName("Note").IsNull());
  t->Next();
  EXPECT_TRUE(t->Eof());
  t->Close();
  app::TLocalTables files(sales_dir_.string(), "");
  EXPECT_EQ(VerifyTable(files.Directory(), "people"), std::vector<std::string>{});
}

// A block whose fifth record repeats a key: the four before it are stored
// with their BLOBs, the error names the table and the index, and nothing
// after it is stored. With three records a block, the failing block is the
// second: its reply is read once the third is made ready, and the third is
// then never sent.
TEST_F(RemoteCursorTest, BlockWithAKeyViolationInItsMiddleKeepsTheRecordsBeforeIt) {
  struct TCase {
    std::int32_t BlockRecords;
    std::vector<std::int32_t> SentRecords;  // per block request
  };
  for (const TCase& c : {TCase{50, {7}}, TCase{3, {3, 3}}}) {
    SCOPED_TRACE("blocks of " + std::to_string(c.BlockRecords));
    const std::string name = "people" + std::to_string(c.BlockRecords);
    remote_->SetRemoteBlockRecords(c.BlockRecords);
    auto t = RemoteTable(name);
    t->FieldDefs().Add(1, "Id", ftInteger, 0, true);
    t->FieldDefs().Add(2, "Note", ftMemo, 0, false);
    t->IndexDefs().Add("ById", "Id", TIndexOptions{ixUnique});
    t->CreateTable(TCreateTableParams{});
    t->SetExclusive(true);
    t->Open();
    const std::size_t mark = trace_.size();
    for (int id : {1, 2, 3, 4, 2, 6, 7}) {
      t->Append();
      t->FieldByName("Id").SetValue(TValue::Integer(id));
      t->FieldByName("Note").SetValue(TValue::Text("note " + std::to_string(id)));
      t->Post();
    }
    try {
      t->Cursor()->PostHeldRecords();
      FAIL() << "a duplicate key was accepted";
    } catch (const EGavrixEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), GAVRIX_KEYVIOL) << e.what();
      EXPECT_EQ(e.Info().ErrorTableName, name);
      EXPECT_NE(std::string(e.what()).find("'ById'"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
    const std::vector<std::string> requests = RequestsFrom(mark);
    ASSERT_EQ(requests, std::vector<std::string>(c.SentRecords.size(), "REQUEST_ADDRECORDBLOCK"));
    std::vector<std::int32_t> sent;
    for (std::size_t i = mark; i < trace_.size(); ++i)
      if (trace_[i].RequestRecords != 0) sent.push_back(trace_[i].RequestRecords);
    EXPECT_EQ(sent, c.SentRecords);
    t->Close();

    t->SetExclusive(false);
    t->Open();
    std::vector<std::int64_t> ids;
    for (; !t->Eof(); t->Next()) {
      ids.push_back(t->FieldByName("Id").Value().AsInteger());
      EXPECT_EQ(t->FieldByName("Note").Value().AsText(), "note " + std::to_string(ids.back()));
    }
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 4}));
    t->Close();
    app::TLocalTables files(sales_dir_.string(), "");
    EXPECT_EQ(VerifyTable(files.Directory(), name), std::vector<std::string>{});
  }
}

// A transfer whose source repeats a unique key at record 6 of 10, sent to
// the server in blocks of 3 (the failure comes back while record 9 is
// posted), in one block of 50 (when the held records are sent at the end)
// and one record per request. The error names the record that broke the
// key and its key; only what the server stored is counted as copied, and
// the failed table's line says the same count as the server's table.
TEST_F(RemoteCursorTest, KeyViolationInABlockAppendNamesItsRecordAndCountsWhatWasStored) {
  const std::filesystem::path source = dir_.Path() / "source";
  std::filesystem::create_directories(source);
  samples::WriteBenchDbf(source / "bench.dbf", 10);
  gavrix::test::PatchDbfRecord(source / "bench.dbf", 5, 1, "         2");  // record 6: ID 2 again
  struct TCase {
    std::int32_t block_records;
    std::string names;  // what the error says of the record
  };
  for (const TCase& c : {TCase{3, " (record 6 of the appends, key \"2\")"},
                         TCase{50, " (record 6 of the appends, key \"2\")"}, TCase{1, ""}}) {
    SCOPED_TRACE("blocks of " + std::to_string(c.block_records));
    remote_->SetRemoteBlockRecords(c.block_records);
    app::TTransferOptions options;
    options.SourceDirectory = source.string();
    options.Tables = {"bench.dbf"};
    options.UseRemoteDatabase = true;
    options.RemoteDatabase = "Sales";
    options.KeepGoing = true;
    app::TScriptedFrontEnd ui;
    app::TStatusLog log;
    bde::TSourceTable source_table;
    TGavrixTable dest("DestTable");
    app::TTransferRun run(ui, log, source_table, dest);
    std::int64_t copied = 0;
    run.OnRecordsCopied = [&](std::int64_t n) { copied += n; };
    EXPECT_FALSE(run.Run(options));
    ASSERT_EQ(run.Outcomes().size(), 1u);
    EXPECT_EQ(run.Outcomes()[0].Error,
              "Gavrix Engine Error # 9729 Duplicate key found in the index 'ID' of the table 'bench'" + c.names);
    app::TLocalTables files(sales_dir_.string(), "");
    const std::int64_t stored = files.Open("bench")->RecordCount();
    EXPECT_EQ(stored, 5);
    EXPECT_EQ(copied, stored);
    EXPECT_EQ(log.Lines().back(), "Table bench.dbf incomplete (destination table //Remote/Sales/bench holds the first 5 "
                                  "records of the source): " + run.Outcomes()[0].Error);
    EXPECT_EQ(VerifyTable(files.Directory(), "bench"), std::vector<std::string>{});
  }
}

// A block posted and not yet answered is settled before any other request
// of the session: a database-level request in between gets its own reply,
// and every record of the block is stored once.
TEST_F(RemoteCursorTest, AnotherRequestSettlesThePostedBlockFirst) {
  remote_->SetRemoteBlockRecords(2);
  auto t = RemoteTable("posted");
  t->FieldDefs().Add(1, "Id", ftInteger, 0, true);
  t->IndexDefs().Add("ById", "Id", TIndexOptions{ixUnique});
  t->CreateTable(TCreateTableParams{});
  t->SetExclusive(true);
  t->Open();
  for (int id : {1, 2, 3}) {
    t->Append();
    t->FieldByName("Id").SetValue(TValue::Integer(id));
    t->Post();
  }
  const std::size_t mark = trace_.size();
  std::vector<std::string> names;
  remote_->GetDatabaseNames(names);
  EXPECT_TRUE(Contains(names, "Sales"));
  // The block's reply was read first, then the names' request went.
  ASSERT_EQ(trace_.size(), mark + 3);
  EXPECT_EQ(trace_[mark].EventType, TTraceEventType::teReply);
  EXPECT_EQ(trace_[mark + 1].RequestName, "REQUEST_GETDBNAMES");
  t->Cursor()->PostHeldRecords();
  EXPECT_EQ(t->RecordCount(), 3);
  t->Close();
}

// A server that takes no record blocks (as one from before them): the
// transfer notes it once and goes on one record per request, BLOBs opened
// on the server, and reads go record by record too.
TEST_F(RemoteCursorTest, ServerWithoutRecordBlocksGetsOneRecordPerRequest) {
  server_->Stop();
  config_.ServeRecordBlocks = false;
  StartServer();
  const std::filesystem::path source = dir_.Path() / "source";
  std::vector<std::string> items;
  for (const auto& file : samples::WriteSampleTables(source, 30)) items.push_back(file.filename().string());
  app::TScriptedFrontEnd ui;
  app::TStatusLog log;
  ASSERT_TRUE(app::test::TransferToServer(source, items, ui, log)) << (ui.errors.empty() ? "" : ui.errors.front());
  const std::string notice = "The server 127.0.0.1 does not take record blocks: records travel one per request";
  EXPECT_EQ(std::count(log.Lines().begin(), log.Lines().end(), notice), 1);
  const std::vector<std::string> sent = RequestsFrom(0);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "REQUEST_ADDRECORDBLOCK"), 1);
  EXPECT_TRUE(Contains(sent, "REQUEST_APPENDRECORD"));

  app::TLocalTables files(sales_dir_.string(), "");
  std::shared_ptr<TEngineDatabase> sales = remote_->OpenRemoteDatabase("Sales", false);
  for (const std::string& item : items) {
    const std::string table = std::filesystem::path(item).stem().string();
    SCOPED_TRACE(table);
    auto stored = files.Open(table);
    EXPECT_GE(stored->RecordCount(), 30);
    auto reader = sales->NewCursor(table, false, true);
    reader->OpenTable();
    reader->SetReadAhead(8);
    stored->SetIndex(0);
    EXPECT_EQ(Dump(*reader), Dump(*stored));
  }
  EXPECT_FALSE(Contains(RequestsFrom(0), "REQUEST_READFIRSTRECORDBLOCK"));
}

// The read-back check after a transfer: it passes on what was sent, and
// finds the record that was changed in the server's files afterwards.
TEST_F(RemoteCursorTest, ReadBackCatchesARecordChangedBehindTheClientsBack) {
  const std::filesystem::path source = dir_.Path() / "source";
  std::filesystem::create_directories(source);
  samples::WriteCustomersDbf(source / "customers.dbf", 40);
  remote_->SetRemoteSentDigests(true);
  app::TScriptedFrontEnd ui;
  ASSERT_TRUE(app::test::TransferToServer(source, "customers.dbf", ui)) << (ui.errors.empty() ? "" : ui.errors.front());
  auto* session = dynamic_cast<TRemoteSession*>(remote_->EngineSession());
  ASSERT_NE(session, nullptr);
  const std::vector<TDigest> sent = session->TakeSentRecordDigests(WireTableName("customers"));
  ASSERT_EQ(sent.size(), 40u);
  auto read_back = [&] {
    auto reader = remote_->OpenRemoteDatabase("Sales", false)->NewCursor("customers", false, true);
    reader->OpenTable();
    reader->SetReadAhead(16);
    static_cast<TRemoteCursor&>(*reader).SetIndexName("");
    std::int64_t count = 0;
    std::vector<std::string> problems = app::CompareWithSent(*reader, sent, count);
    EXPECT_EQ(count, 40);
    return problems;
  };
  EXPECT_EQ(read_back(), std::vector<std::string>{});

  remote_->SetActive(false);
  server_->Stop();
  {
    app::TLocalTables files(sales_dir_.string(), "");
    auto cursor = std::make_unique<TDataCursor>(files.Directory(), "customers", true, false);
    cursor->OpenTable();
    cursor->SetIndex(TDataCursor::kNaturalOrder);
    cursor->First();
    for (int i = 1; i < 17; ++i) cursor->Next();
    cursor->EditRecord();
    TEngineCursor::TRecordBuffer record = cursor->Current();
    const TFieldDescriptor& f = cursor->Layout().Fields[1];
    record[f.Offset + 1] ^= 0x01;  // one bit of the second field
    cursor->ModifyRecord(record);
  }
  StartServer();
  EXPECT_EQ(read_back(), std::vector<std::string>{"record 17 differs from the record sent"});
}

TEST_F(RemoteCursorTest, DeleteReadsTheDataHeaderFirstAndStopsThereForAMissingTable) {
  auto t = RemoteTable("gone");
  t->FieldDefs().Add(1, "Name", ftString, 20, false);
  t->CreateTable(TCreateTableParams{});
  std::size_t mark = trace_.size();
  t->DeleteTable();
  EXPECT_EQ(RequestsFrom(mark), (std::vector<std::string>{"REQUEST_CREATECURSOR", "REQUEST_GETDATAHEADER",
                                                          "REQUEST_DELETETABLE", "REQUEST_FREECURSOR"}));
  EXPECT_FALSE(t->Exists());
  mark = trace_.size();
  EXPECT_THROW(t->DeleteTable(), EGavrixEngineError);
  const std::vector<std::string> sent = RequestsFrom(mark);
  EXPECT_TRUE(Contains(sent, "REQUEST_GETDATAHEADER"));
  EXPECT_FALSE(Contains(sent, "REQUEST_DELETETABLE"));
}

// The description travels once per table object of the session: a second
// cursor on an open table gets the state alone.
TEST_F(RemoteCursorTest, SecondCursorOnAnOpenTableGetsNoDescription) {
  auto a = RemoteTable("shared");
  a->FieldDefs().Add(1, "Name", ftString, 30, false);
  a->CreateTable(TCreateTableParams{});
  std::size_t mark = trace_.size();
  a->Open();
  a->Append();
  a->FieldByName("Name").SetValue(TValue::Text("first"));
  a->Post();
  auto b = RemoteTable("shared");
  b->Open();
  EXPECT_EQ(b->FieldByName("Name").Value().AsText(), "first");
  std::vector<std::int32_t> sizes = ReplySizesFrom(mark, "REQUEST_OPENCURSOR");
  ASSERT_EQ(sizes.size(), 2u);
  // Three 512-byte headers and at least three 768-byte descriptors fewer.
  EXPECT_GT(sizes[0] - sizes[1], 3 * 512 + 3 * 768);
  // After both closed, a new cursor makes a new table object: described again.
  a->Close();
  b->Close();
  mark = trace_.size();
  b->Open();
  sizes = ReplySizesFrom(mark, "REQUEST_OPENCURSOR");
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_GT(sizes[0], 3 * 512 + 3 * 768);
}

// A transaction the session runs on the server's database is committed
// before a table is created or deleted there, so its writes reach the
// files; without one no commit is sent (the request lists above).
TEST_F(RemoteCursorTest, CreateAndDeleteCommitTheSessionsTransactionFirst) {
  auto ledger = RemoteTable("ledger");
  ledger->FieldDefs().Add(1, "Amount", ftInteger, 0, false);
  ledger->CreateTable(TCreateTableParams{});
  std::shared_ptr<TEngineDatabase> sales = remote_->OpenRemoteDatabase("Sales", false);
  auto& directory = dynamic_cast<TRemoteDirectory&>(*sales);
  auto stored = [&] {
    app::TLocalTables files(sales_dir_.string(), "");
    return files.Open("ledger")->RecordCount();
  };
  struct TCase {
    std::string what;
    std::function<void()> action;
    std::vector<std::string> requests;
  };
  auto other = RemoteTable("other");
  other->FieldDefs().Add(1, "Name", ftString, 10, false);
  const TCase cases[] = {
      {"create", [&] { other->CreateTable(TCreateTableParams{}); },
       {"REQUEST_CREATECURSOR", "REQUEST_COMMITTRANS", "REQUEST_TABLEEXISTS", "REQUEST_CREATETABLE",
        "REQUEST_CLOSECURSOR", "REQUEST_FREECURSOR"}},
      {"delete", [&] { other->DeleteTable(); },
       {"REQUEST_CREATECURSOR", "REQUEST_COMMITTRANS", "REQUEST_GETDATAHEADER", "REQUEST_DELETETABLE",
        "REQUEST_FREECURSOR"}},
  };
  std::int64_t amount = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    directory.StartTransaction();
    ledger->Open();
    ledger->Append();
    ledger->FieldByName("Amount").SetValue(TValue::Integer(++amount));
    ledger->Post();
    ledger->Close();
    EXPECT_EQ(stored(), amount - 1);  // kept by the server until the commit
    const std::size_t mark = trace_.size();
    c.action();
    EXPECT_EQ(RequestsFrom(mark), c.requests);
    EXPECT_FALSE(directory.InTransaction());
    EXPECT_EQ(stored(), amount);
  }
  // A rolled-back transaction leaves nothing behind.
  directory.StartTransaction();
  ledger->Open();
  ledger->Append();
  ledger->FieldByName("Amount").SetValue(TValue::Integer(99));
  ledger->Post();
  ledger->Close();
  directory.Rollback();
  EXPECT_EQ(stored(), amount);
  ledger->Open();
  EXPECT_EQ(ledger->RecordCount(), amount);
  ledger->Close();
}

// An encrypted table written by a local engine into the server's database
// reads through the server exactly as locally, in natural order and by its
// primary index, record by record and by record blocks. The open reply
// carries the table's password; the client keeps it with its table object
// and sends nothing while it reads that reply.
TEST_F(RemoteCursorTest, EncryptedTableReadsAsLocally) {
  const std::string password = "Open Sesame 1";
  {
    TGavrixTable t("Writer");
    t.SetDatabaseName(sales_dir_.string());
    t.SetTableName("vault");
    t.FieldDefs().Add(1, "Id", ftInteger, 0, true);
    t.FieldDefs().Add(2, "Name", ftString, 30, false);
    t.FieldDefs().Add(3, "Note", ftMemo, 0, false);
    t.IndexDefs().Add("Primary", "Id", TIndexOptions{ixPrimary, ixUnique});
    t.CreateTable(TCreateTableParams{.Encrypted = true, .Password = password});
    DefaultSession().AddPassword(password);
    t.Open();
    for (int id : {5, 3, 9, 1, 7}) {
      t.Append();
      t.FieldByName("Id").SetValue(TValue::Integer(id));
      t.FieldByName("Name").SetValue(TValue::Text("name " + std::to_string(id)));
      t.FieldByName("Note").SetValue(TValue::Text(std::string(std::size_t(id) * 300, 'a' + char(id))));
      t.Post();
    }
    t.Close();
  }
  app::TLocalTables local(sales_dir_.string(), password);
  auto expected = local.Open("vault");
  remote_->SetActive(true);
  remote_->AddPassword(password);
  std::shared_ptr<TEngineDatabase> sales = remote_->OpenRemoteDatabase("Sales", false);
  for (const std::int32_t read_ahead : {1, 8}) {
    for (const std::string order : {"", "Primary"}) {
      SCOPED_TRACE("read-ahead " + std::to_string(read_ahead) + ", order '" + order + "'");
      if (order.empty()) {
        expected->SetIndex(TDataCursor::kNaturalOrder);
      } else {
        expected->SetIndex(0);
      }
      const std::string wanted = Dump(*expected);
      ASSERT_NE(wanted.find("name 9"), std::string::npos);
      const std::size_t mark = trace_.size();
      auto reader = sales->NewCursor("vault", false, true);
      reader->OpenTable();
      EXPECT_EQ(RequestsFrom(mark), (std::vector<std::string>{"REQUEST_CREATECURSOR", "REQUEST_OPENCURSOR"}));
      reader->SetReadAhead(read_ahead);
      static_cast<TRemoteCursor&>(*reader).SetIndexName(order);
      EXPECT_EQ(Dump(*reader), wanted);
    }
  }
}

TEST_F(RemoteCursorTest, ClosingWhenTheServerIsGoneCompletes) {
  auto t = RemoteTable("orphan");
  t->FieldDefs().Add(1, "Name", ftString, 10, false);
  t->CreateTable(TCreateTableParams{});
  t->Open();
  server_->Stop();
  EXPECT_NO_THROW(t->Close());
  EXPECT_FALSE(t->Active());
  EXPECT_NO_THROW(remote_->SetActive(false));
}

// A server whose table description lays fields outside the record it
// announces is refused before any record is read, and the cursor is freed.
TEST(RemoteCursorHostileServer, DescriptionWithFieldsOutsideTheRecordIsRefused) {
  remote::test::TScriptedPeer peer;
  peer.SetOverride([](remote::test::TPeerConnection& c, TWireMessage& request, int) {
    TWireMessage reply;
    reply.Begin(0);
    switch (request.Code()) {
      case REQUEST_OPENDATADIR:
        reply.WriteValue(std::int32_t(1));
        reply.WriteValue(std::uint8_t(0));
        break;
      case REQUEST_CREATECURSOR:
        reply.WriteValue(std::int32_t(2));
        break;
      case REQUEST_OPENCURSOR: {
        reply.WriteValue(std::uint8_t(0));
        reply.WriteValue(std::uint8_t(0));
        TDataHeader header{};
        header.FieldCount = 1;
        header.RecordSize = 32;
        reply.WriteItem(&header, sizeof header);
        reply.WriteString("");
        TFieldDescriptor f = EmptyFieldDescriptor();
        f.FieldNumber = 1;
        f.Name.Set("Name");
        f.Type = ftEngineString;
        f.Size = 20;
        f.PhysicalSize = 21;
        f.Offset = 30;  // 30 + 1 + 21 bytes in a record of 32
        reply.WriteItem(&f, sizeof f);
        const std::vector<std::uint8_t> header_image(512), descriptor(768);
        reply.WriteItem(header_image);
        reply.WriteItem(descriptor);  // the primary index
        reply.WriteItem(descriptor);  // the text index
        reply.WriteItem(header_image);
        break;
      }
      case REQUEST_FREECURSOR:
      case REQUEST_CLOSEDATADIR:
        break;
      default:
        return false;
    }
    c.Send(reply);
    return true;
  });
  InstallRemoteSessions();
  {
    TGavrixSession session("Hostile");
    session.SetSessionType(TSessionType::stRemote);
    session.SetRemotePort(peer.Port());
    session.SetRemoteUser("user");
    session.SetRemotePassword("secret");
    TGavrixTable t;
    t.SetSessionName("Hostile");
    t.SetDatabaseName("Sales");
    t.SetTableName("bad");
    try {
      t.Open();
      ADD_FAILURE() << "opened";
    } catch (const EGavrixEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), GAVRIX_HEADERCORRUPT) << e.what();
    }
    EXPECT_FALSE(t.Active());
    EXPECT_TRUE(peer.Received(REQUEST_FREECURSOR, 1));
  }
  TGavrixSession::SetRemoteConnector(nullptr);
  DefaultEngine().SetActive(false);
}

}  // namespace
}  // namespace gavrix::remote
