/*
 * Implements a cursor on a table served over a remote session. Each operation becomes a request
 * built with TRemoteExchange on the directory's session, and the cursor state in each reply is
 * mirrored in state_ and in the client's copy of the data header. Reading goes one request per
 * step with a queue of read-ahead entries or, on read-only cursors, through record blocks that
 * also bring the records' BLOB values. Appends on an exclusive cursor are held and sent as blocks,
 * and SettlePosted collects each block's reply later. BLOB values live in client buffers in blobs_
 * and travel with the record that refers to them.
 */
#include "remote/remote_cursor.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

#include "engine/core/data_engine.h"
#include "engine/core/errors.h"
#include "engine/table/record_digest.h"
#include "remote/remote_exchange.h"

namespace gavrix::remote {
namespace {

// A description whose fields do not fit the record it announces would make
// every field access read outside the record buffers.
bool LaysOutItsRecord(const TTableDescription& d) {
  const std::int32_t size = d.DataHeader.RecordSize;
  // A record must be larger than kRecordPrefixSize and no larger than kMaxRecordSize.
  if (size <= std::int32_t(kRecordPrefixSize) || size > kMaxRecordSize) return false;
  for (std::size_t i = 0; i < d.Fields.size(); ++i) {
    const TFieldDescriptor& f = d.Fields[i];
    // Fields must carry the numbers 1, 2, 3 and so on in their order.
    if (f.FieldNumber != i + 1) return false;
    const std::int32_t physical = PhysicalSize(f.Type, f.SubType, f.Size);
    // The byte at a field's offset (its null flag, as the write path uses it) and its physical
    // size must end inside the record. For example, offset 10 with physical size 4 needs a record
    // of at least 15 bytes. The sum is computed in 64 bits so that it cannot overflow.
    if (f.PhysicalSize != physical || f.Offset < kRecordPrefixSize ||
        std::int64_t(f.Offset) + 1 + physical > size)
      return false;
  }
  return true;
}

}  // namespace

TRemoteCursor::TRemoteCursor(std::shared_ptr<TRemoteDirectory> directory, std::string table_name, bool exclusive,
                             bool read_only)
    : directory_(std::move(directory)),
      table_name_(TrimBlanks(table_name)),
      wire_name_(WireTableName(table_name_)),
      exclusive_(exclusive),
      read_only_(read_only),
      requested_read_only_(read_only) {
  // The server hands out the cursor handle when the object is built; that handle serves every
  // later open and close until the destructor frees it.
  TRemoteExchange x(directory_->Session(), REQUEST_CREATECURSOR);
  x.Request().WriteValue(directory_->Handle());
  handle_ = x.Run().ReadValue<std::int32_t>();
}

TRemoteCursor::~TRemoteCursor() {
  // CloseTable runs first because it still sends CLOSECURSOR on the handle, and FREECURSOR then
  // releases the handle itself.
  CloseTable();
  try {
    TRemoteExchange x(directory_->Session(), REQUEST_FREECURSOR);
    x.Request().WriteValue(handle_);
    x.Run();
  } catch (...) {
    // The server frees the handle with its session.
  }
}

void TRemoteCursor::Raise(std::uint16_t code) const {
  Engine().RaiseError(TErrorInfo{.ErrorCode = code, .ErrorTableName = table_name_});
}

void TRemoteCursor::CheckOpen() const {
  if (!table_) Raise(GAVRIX_NOCURRREC);
}

void TRemoteCursor::CheckWritable() const {
  CheckOpen();
  if (read_only_ || directory_->ReadOnly()) Raise(GAVRIX_OSEACCES);
}

const TTableDescription& TRemoteCursor::Description() const {
  CheckOpen();
  return table_->Description;
}

TRecordLayout TRemoteCursor::Layout() const {
  const TTableDescription& d = Description();
  return TRecordLayout{table_name_, d.DataHeader.RecordSize, d.DataHeader.LocaleID, d.Fields};
}

std::size_t TRemoteCursor::KeyLength() const { return Description().PositionKeyLength(active_index_); }

// Every reply's cursor state passes through here, so the client's data header shows the server's
// counters. table_ must already be set; OpenTable assigns it before its first call.
void TRemoteCursor::TakeState(TCursorState state) {
  state_ = std::move(state);
  // The table's counters in the client's copy of the data header.
  TDataHeader& h = table_->Description.DataHeader;
  // The state carries the next record number minus one, and the header keeps the number itself;
  // the day count is moved to the client's base by kDateTimeDayOffset.
  h.NextRecord = state_.NextRecordMinusOne + 1;
  h.LastAutoIncValue = state_.LastAutoIncValue;
  h.LastWriteTime = state_.LastUpdateDays - kDateTimeDayOffset;
  h.RecordCount = state_.RecordCount;
}

// --- Life cycle ---------------------------------------------------------------------------------

void TRemoteCursor::CreateTable(TTableDefinition definition) {
  directory_->CommitActiveTransaction();
  if (Active()) Raise(GAVRIX_TABLEOPEN);
  if (!exclusive_) Raise(GAVRIX_NEEDEXCLACCESS);
  if (read_only_ || directory_->ReadOnly()) Raise(GAVRIX_OSEACCES);
  // Page and block sizes round up to a multiple of 8: 1,000 stays 1,000, and 1,001 becomes 1,008.
  definition.IndexPageSize = (definition.IndexPageSize + 7) / 8 * 8;
  definition.BlobBlockSize = (definition.BlobBlockSize + 7) / 8 * 8;
  {
    // A definition the server would refuse never travels.
    TTableDefinition check = definition;
    // The check runs on a copy; definition is sent as it stands after rounding.
    ValidateTableDefinition(check, table_name_);
  }
  if (directory_->TableExists(table_name_)) Raise(GAVRIX_TABLEEXISTS);
  try {
    TRemoteExchange x(directory_->Session(), REQUEST_CREATETABLE);
    WriteCreateTable(x.Request(), TCreateTableRequest{.CursorHandle = handle_,
                                                      .TableName = wire_name_,
                                                      .TableKind = 0,
                                                      .Overwrite = false,
                                                      .Definition = std::move(definition)});
    x.Run();
  } catch (...) {
    // CLOSECURSOR follows both a failed and a successful creation, so the handle never stays with
    // the new table open.
    SendClose();
    throw;
  }
  SendClose();
}

void TRemoteCursor::OpenTable() {
  if (Active()) return;
  TRemoteExchange x(directory_->Session(), REQUEST_OPENCURSOR);
  x.Request().WriteValue(handle_);
  x.Request().WriteString(wire_name_);
  x.Request().WriteValue(std::uint8_t(exclusive_));
  x.Request().WriteValue(std::uint8_t(requested_read_only_));
  TWireMessage& reply = x.Run();
  // Only the first cursor of the table in this session gets its description.
  // The whole reply is read before anything else is done with it: another
  // request of the session would reuse the reply buffer.
  std::shared_ptr<TRemoteTable> table = directory_->FindTable(wire_name_);
  std::optional<TTableDescription> description;
  if (!table) {
    description = ReadTableDescription(reply, directory_->Session().ServerVersion());
    if (!LaysOutItsRecord(*description)) Raise(GAVRIX_HEADERCORRUPT);
  }
  // kAnyKeyLength accepts whatever key length the reply carries; the key is checked against the
  // active index once the table's description is known.
  TCursorState state = ReadCursorState(reply, kAnyKeyLength);
  const std::uint8_t active_index = reply.ReadValue<std::uint8_t>();
  if (description) {
    // The password is copied out before the description is moved into the directory's registry.
    const std::string password = description->Password;
    table = directory_->RegisterTable(wire_name_, std::move(*description));
    if (!password.empty()) {
      // The table's own object keeps the password the server opened it with;
      // a password that does not open this header is a reply gone wrong.
      table->Password.SetPassword(password);
      const TDataHeader& h = table->Description.DataHeader;
      if (!h.Encrypted || !table->Password.MatchesCheckValue(h.PasswordCheck)) Raise(GAVRIX_HEADERCORRUPT);
    }
  }
  // A table whose description is read-only makes the cursor read-only even when writing was
  // requested; CloseTable undoes this.
  const bool read_only = requested_read_only_ || table->Description.ReadOnly();
  // A position key whose length differs from the active index's key length means the reply is
  // malformed.
  if (state.PositionKey.size() != table->Description.PositionKeyLength(active_index)) Raise(GAVRIX_UNCOMPRESS);
  table_ = std::move(table);
  active_index_ = active_index;
  read_only_ = read_only;
  TakeState(std::move(state));
  on_record_ = false;
  current_.assign(std::size_t(RecordSize()), 0);
  // appends_ counts appends since this open; SendBlock and SettlePosted use it to number a refused
  // record in its error text.
  appends_ = 0;
  refused_.clear();
}

void TRemoteCursor::CloseTable() noexcept {
  if (!table_) return;
  try {
    PostHeldRecords();
  } catch (...) {
    // Closing never fails: a caller that must know posts them first.
  }
  if (block_posted_) directory_->Session().DropPosted(*this);
  block_posted_ = false;
  in_flight_.clear();
  pending_.clear();
  pending_bytes_ = 0;
  block_entries_.clear();
  block_reading_ = false;
  current_blobs_.clear();
  current_posted_ = false;
  server_blobs_ = false;
  editing_ = false;
  on_record_ = false;
  read_ahead_entries_.clear();
  blobs_.clear();
  current_.clear();
  // CLOSECURSOR goes only after every client-side buffer and queue is cleared; table_ is released
  // last, and Active() turns false with it.
  SendClose();
  table_.reset();
  // read_only_ returns to what the caller asked for, dropping the read-only state a read-only
  // table imposed.
  read_only_ = requested_read_only_;
}

void TRemoteCursor::SendClose() noexcept {
  try {
    TRemoteExchange x(directory_->Session(), REQUEST_CLOSECURSOR);
    x.Request().WriteValue(handle_);
    x.Run();
  } catch (...) {
    // A lost connection leaves only the local clean-up.
  }
}

void TRemoteCursor::DeleteTable() {
  directory_->CommitActiveTransaction();
  if (Active()) Raise(GAVRIX_TABLEOPEN);
  {
    // Fails when the table does not exist.
    TRemoteExchange x(directory_->Session(), REQUEST_GETDATAHEADER);
    x.Request().WriteValue(handle_);
    x.Request().WriteString(wire_name_);
    x.Run();
  }
  if (directory_->FindTable(wire_name_)) Raise(GAVRIX_OSEACCES);
  TRemoteExchange x(directory_->Session(), REQUEST_DELETETABLE);
  x.Request().WriteValue(handle_);
  x.Request().WriteString(wire_name_);
  x.Run();
}

// --- Reading --------------------------------------------------------------------------------------

bool TRemoteCursor::Step(std::uint16_t direction) {
  CheckOpen();
  // Held appends and any posted block are settled first, so the step sees the records they stored.
  PostHeldRecords();
  if (block_reading_) {
    // Forward steps of a block-reading cursor are served from the block. Any other direction ends
    // block reading, which first walks the server's cursor back to the client's record.
    if (direction == REQUEST_GETNEXTRECORD && BlockReads()) return StepBlock(false);
    EndBlockReading();
  }
  // Queued entries hold only for the direction they were fetched in. For example, a Prior after a
  // Next that queued further records drops them and asks the server again.
  if (read_ahead_kind_ != direction) read_ahead_entries_.clear();
  if (read_ahead_entries_.empty()) {
    TRemoteExchange x(directory_->Session(), direction);
    WriteStdPrefix(x.Request(), state_.Std(handle_));
    // read_ahead_ asks the server for up to that many entries in one reply.
    x.Request().WriteValue(read_ahead_);
    TWireMessage& reply = x.Run();
    const std::size_t key_length = KeyLength();
    const std::size_t record_size = std::size_t(RecordSize());
    while (!reply.AtEnd() && read_ahead_entries_.size() < std::size_t(read_ahead_)) {
      read_ahead_entries_.push_back(ReadRecordEntry(reply, key_length, record_size));
      // The first entry with a non-zero result, whether end, start or an error, is the last one
      // taken.
      if (read_ahead_entries_.back().Result != 0) break;
    }
    // A reply without a single entry is malformed.
    if (read_ahead_entries_.empty()) Raise(GAVRIX_UNCOMPRESS);
    read_ahead_kind_ = direction;
  }
  TRecordEntry entry = std::move(read_ahead_entries_.front());
  read_ahead_entries_.pop_front();
  TakeState(std::move(entry.State));
  on_record_ = entry.Result == 0;
  if (on_record_) {
    TakeRecord(std::move(entry.Record));
    return true;
  }
  // After an end or an error the queue is dropped, so the next step asks the server afresh.
  read_ahead_entries_.clear();
  if (entry.Result == GAVRIX_EOF || entry.Result == GAVRIX_BOF) return false;
  Raise(entry.Result);
}

bool TRemoteCursor::HoldsAppends() const noexcept {
  // Appends are held for blocks only on exclusive cursors and only while the session uses record
  // blocks.
  return exclusive_ && directory_->Session().UseRecordBlocks();
}

bool TRemoteCursor::BlockReads() const noexcept {
  // Block reads need a read-only cursor, a read-ahead of more than one record and record blocks in
  // use by the session.
  return read_only_ && read_ahead_ > 1 && directory_->Session().UseRecordBlocks();
}

void TRemoteCursor::NoteBlocksRefused() {
  TRemoteSession& session = directory_->Session();
  // The notice is added only while the session still counts record blocks as served;
  // NoteRecordBlocksRefused is called before the notice text is built.
  if (!session.RecordBlocksServed()) return;
  session.NoteRecordBlocksRefused();
  notices_.push_back("The server " + session.ServerName() +
                     " does not take record blocks: records travel one per request");
}

bool TRemoteCursor::StepBlock(bool first) {
  if (first || block_entries_.empty()) {
    // Once a block has reported the end and its records are used up, no further request is made.
    if (!first && block_end_) {
      on_record_ = false;
      current_blobs_.clear();
      return false;
    }
    try {
      TRemoteExchange x(directory_->Session(), first ? REQUEST_READFIRSTRECORDBLOCK : REQUEST_READNEXTRECORDBLOCK);
      if (first) {
        // The first block starts from the cursor handle alone; every later block sends the current
        // state as its Std prefix.
        x.Request().WriteValue(handle_);
      } else {
        WriteStdPrefix(x.Request(), state_.Std(handle_));
      }
      x.Request().WriteValue(read_ahead_);
      x.Request().SetTraceRecords(read_ahead_);
      TWireMessage& reply = x.Run();
      const auto count = reply.ReadValue<std::int32_t>();
      // A count outside 0 to read_ahead_ is a malformed reply.
      if (count < 0 || count > read_ahead_) Raise(GAVRIX_UNCOMPRESS);
      const std::size_t record_size = std::size_t(RecordSize());
      const std::size_t field_count = Description().Fields.size();
      block_entries_.clear();
      for (std::int32_t i = 0; i < count; ++i) block_entries_.push_back(ReadBlockRecord(reply, record_size, field_count));
      block_end_ = reply.ReadValue<std::uint8_t>() != 0;
      // The state is the server's position after the block's last record, not that of the record
      // the client will stand on; EndBlockReading relies on this.
      TakeState(ReadCursorState(reply, KeyLength()));
      block_reading_ = true;
    } catch (const EGavrixEngineError& e) {
      // Only a server that does not know the request falls back to single steps. For a first block
      // the position is reset to before the first record, so Step starts from the beginning.
      if (e.ErrorCode() != GAVRIX_REMOTEINVREQUEST) throw;
      NoteBlocksRefused();
      block_reading_ = false;
      if (first) {
        state_.PositionFlagA = std::uint8_t(TPositionFlag::Bof);
        state_.PositionFlagB = 0;
      }
      return Step(REQUEST_GETNEXTRECORD);
    }
  }
  if (block_entries_.empty()) {
    on_record_ = false;
    current_blobs_.clear();
    return false;
  }
  TBlockRecord& r = block_entries_.front();
  current_ = std::move(r.Record);
  current_blobs_ = std::move(r.Blobs);
  current_posted_ = false;
  block_entries_.pop_front();
  on_record_ = true;
  return true;
}

void TRemoteCursor::EndBlockReading() {
  if (!block_reading_) return;
  // The server's cursor stands on the block's last record, or after the
  // last record when the block reached the end; the client's current
  // record lies that many records before it.
  std::size_t behind = 0;
  // Example: a block of 5 records read up to the second leaves 3 queued, so the client stands 3
  // records behind the server's fifth. When the block reached the end, the server stands past the
  // fifth and behind is 4.
  if (on_record_)
    behind = block_entries_.size() + (state_.PositionFlagA == std::uint8_t(TPositionFlag::Eof) ? 1 : 0);
  block_reading_ = false;
  block_entries_.clear();
  current_blobs_.clear();
  read_ahead_entries_.clear();
  const std::size_t key_length = KeyLength();
  const std::size_t record_size = std::size_t(RecordSize());
  while (behind > 0) {
    TRemoteExchange x(directory_->Session(), REQUEST_GETPRIORRECORD);
    WriteStdPrefix(x.Request(), state_.Std(handle_));
    // Each request asks to go back all remaining records, capped at INT32_MAX; the reply's entries
    // are taken one by one until behind reaches 0.
    x.Request().WriteValue(std::int32_t(std::min<std::size_t>(behind, INT32_MAX)));
    TWireMessage& reply = x.Run();
    // An empty reply would never bring behind down and the walk would not end, so it is treated as
    // malformed.
    if (reply.AtEnd()) Raise(GAVRIX_UNCOMPRESS);
    while (behind > 0 && !reply.AtEnd()) {
      TRecordEntry entry = ReadRecordEntry(reply, key_length, record_size);
      TakeState(std::move(entry.State));
      if (entry.Result != 0) {
        // Records went away meanwhile: the position is where the walk ended.
        on_record_ = false;
        return;
      }
      TakeRecord(std::move(entry.Record));
      --behind;
    }
  }
}

// Runs before repositioning calls: held appends go out, block reading is unwound to the client's
// record, and queued read-ahead is dropped.
void TRemoteCursor::LeaveReading() {
  CheckOpen();
  PostHeldRecords();
  EndBlockReading();
  read_ahead_entries_.clear();
}

void TRemoteCursor::TakePosition(TCursorState state) {
  TakeState(std::move(state));
  // A position reply keeps the cursor on its record only when it already stood on one and the
  // server still reports OnRecord.
  on_record_ = on_record_ && state_.PositionFlagA == std::uint8_t(TPositionFlag::OnRecord);
}

void TRemoteCursor::SetIndexName(std::string_view name) {
  LeaveReading();
  TRemoteExchange x(directory_->Session(), REQUEST_SETINDEXNAME);
  x.Request().WriteValue(handle_);
  x.Request().WriteString(name);
  TWireMessage& reply = x.Run();
  TCursorState state = ReadCursorState(reply, kAnyKeyLength);
  const std::uint8_t active_index = reply.ReadValue<std::uint8_t>();
  if (state.PositionKey.size() != Description().PositionKeyLength(active_index)) Raise(GAVRIX_UNCOMPRESS);
  active_index_ = active_index;
  TakeState(std::move(state));
  on_record_ = false;
}

void TRemoteCursor::First() {
  CheckOpen();
  PostHeldRecords();
  block_entries_.clear();
  block_end_ = false;
  block_reading_ = false;
  current_blobs_.clear();
  read_ahead_entries_.clear();
  if (BlockReads()) {
    StepBlock(true);
  } else {
    // The Std prefix of a cursor before its first record: the server puts
    // its cursor there and reads on.
    state_.PositionFlagA = std::uint8_t(TPositionFlag::Bof);
    state_.PositionFlagB = 0;
    Step(REQUEST_GETNEXTRECORD);
  }
  // An empty view leaves the cursor before its first record.
  if (!on_record_) {
    state_.PositionFlagA = std::uint8_t(TPositionFlag::Bof);
    state_.PositionFlagB = 0;
  }
}

bool TRemoteCursor::Next() { return Step(REQUEST_GETNEXTRECORD); }

// --- Order, keys and ranges ---------------------------------------------------------------------

std::vector<TIndexDescriptor> TRemoteCursor::Indexes() const { return Description().Indexes; }

void TRemoteCursor::SetIndex(int number) {
  const std::vector<TIndexDescriptor>& indexes = Description().Indexes;
  // kNaturalOrder selects no index by an empty name and 0 the primary index by the fixed name;
  // other numbers index Indexes directly.
  if (number == kNaturalOrder) return SetIndexName("");
  if (number == 0) return SetIndexName("Primary");
  if (number < 0 || std::size_t(number) >= indexes.size()) Raise(GAVRIX_OUTOFRANGE);
  SetIndexName(indexes[std::size_t(number)].IndexName);
}

int TRemoteCursor::CurrentIndex() const noexcept {
  return active_index_ == kNaturalOrderIndex ? kNaturalOrder : int(active_index_);
}

bool TRemoteCursor::Bof() const noexcept {
  // Bof and Eof are both false on a closed cursor and while the cursor stands on a record,
  // whatever the flags hold.
  return table_ && !on_record_ && state_.PositionFlagA == std::uint8_t(TPositionFlag::Bof);
}

bool TRemoteCursor::Eof() const noexcept {
  return table_ && !on_record_ && state_.PositionFlagA == std::uint8_t(TPositionFlag::Eof);
}

void TRemoteCursor::Last() {
  LeaveReading();
  {
    TRemoteExchange x(directory_->Session(), REQUEST_SETTOEND);
    x.Request().WriteValue(handle_);
    // SETTOEND puts the server's cursor after the last record; the prior step below then lands on
    // the last record.
    TakePosition(ReadCursorState(x.Run(), KeyLength()));
  }
  Step(REQUEST_GETPRIORRECORD);
  // An empty view leaves the cursor after its last record.
  if (!on_record_) {
    state_.PositionFlagA = std::uint8_t(TPositionFlag::Eof);
    state_.PositionFlagB = 1;
  }
}

std::vector<std::uint8_t> TRemoteCursor::KeyRecord(std::span<const std::uint8_t> record) const {
  const std::size_t record_size = std::size_t(RecordSize());
  // A shorter buffer cannot hold a record of this table; a longer one is cut to the record size.
  if (record.size() < record_size) Raise(GAVRIX_FILECORRUPT);
  return {record.begin(), record.begin() + std::ptrdiff_t(record_size)};
}

bool TRemoteCursor::Find(std::span<const std::uint8_t> key_record, std::size_t field_count, bool nearest) {
  LeaveReading();
  editing_ = false;
  TRemoteExchange x(directory_->Session(), REQUEST_FIND);
  // Field counts beyond 65,535 are clamped to fit the 16-bit field of the request.
  WriteFind(x.Request(), TFindRequest{.CursorHandle = handle_,
                                      .KeyRecord = KeyRecord(key_record),
                                      .FieldCount = std::uint16_t(std::min<std::size_t>(field_count, UINT16_MAX)),
                                      .Nearest = nearest});
  TRecordEntry entry = ReadRecordEntry(x.Run(), KeyLength(), std::size_t(RecordSize()));
  // An exact search that found nothing leaves the cursor where it was.
  if (!nearest && entry.Result == GAVRIX_RECNOTFOUND) return false;
  // For a nearest search, EOF and not-found leave the cursor off any record, with the reply's
  // position and no error.
  if (entry.Result != 0 && entry.Result != GAVRIX_EOF && entry.Result != GAVRIX_RECNOTFOUND) Raise(entry.Result);
  TakeState(std::move(entry.State));
  on_record_ = entry.Result == 0;
  if (on_record_) TakeRecord(std::move(entry.Record));
  return on_record_;
}

bool TRemoteCursor::FindKey(std::span<const std::uint8_t> key_record, std::size_t field_count) {
  return Find(key_record, field_count, false);
}

bool TRemoteCursor::FindNearest(std::span<const std::uint8_t> key_record, std::size_t field_count) {
  return Find(key_record, field_count, true);
}

void TRemoteCursor::SetRange(std::span<const std::uint8_t> start_record, std::size_t start_fields,
                             std::span<const std::uint8_t> end_record, std::size_t end_fields) {
  LeaveReading();
  editing_ = false;
  TRemoteExchange x(directory_->Session(), REQUEST_SETRANGE);
  WriteRange(x.Request(), TRangeRequest{.CursorHandle = handle_,
                                        .StartRecord = KeyRecord(start_record),
                                        .StartFields = std::uint16_t(std::min<std::size_t>(start_fields, UINT16_MAX)),
                                        .EndRecord = KeyRecord(end_record),
                                        .EndFields = std::uint16_t(std::min<std::size_t>(end_fields, UINT16_MAX))});
  TakeState(ReadCursorState(x.Run(), KeyLength()));
  on_record_ = false;
}

void TRemoteCursor::CancelRange() {
  LeaveReading();
  TRemoteExchange x(directory_->Session(), REQUEST_RESETRANGE);
  x.Request().WriteValue(handle_);
  TakePosition(ReadCursorState(x.Run(), KeyLength()));
}

std::uint64_t TRemoteCursor::Position() {
  CheckOpen();
  PostHeldRecords();
  // A record read from a block has no CursorState of its own.
  EndBlockReading();
  // 0 means no position: the cursor is off a record, or the server reported no logical record
  // number.
  return on_record_ && state_.LogicalRecord > 0 ? std::uint64_t(state_.LogicalRecord) : 0;
}

void TRemoteCursor::DeleteCurrent() {
  CheckWritable();
  LeaveReading();
  if (!on_record_) Raise(GAVRIX_NOCURRREC);
  editing_ = false;
  TRemoteExchange x(directory_->Session(), REQUEST_DELETERECORD);
  WriteStdPrefix(x.Request(), state_.Std(handle_));
  x.Request().WriteItem(current_);
  TakeState(ReadCursorState(x.Run(), KeyLength()));
  on_record_ = false;
}

void TRemoteCursor::Refresh() {
  LeaveReading();
  editing_ = false;
  TRemoteExchange x(directory_->Session(), REQUEST_REFRESH);
  WriteStdPrefix(x.Request(), state_.Std(handle_));
  TRecordEntry entry = ReadRecordEntry(x.Run(), KeyLength(), std::size_t(RecordSize()));
  if (entry.Result == GAVRIX_KEYORRECDELETED) {
    // As a local cursor, it keeps its place (Next reads the record after
    // the gone one) and learns the table's counters.
    TCursorState fresh = std::move(entry.State);
    fresh.LogicalRecord = state_.LogicalRecord;
    fresh.PhysicalRecord = state_.PhysicalRecord;
    fresh.PositionKey = state_.PositionKey;
    fresh.PositionFlagA = state_.PositionFlagA;
    fresh.PositionFlagB = state_.PositionFlagB;
    TakeState(std::move(fresh));
    Raise(GAVRIX_KEYORRECDELETED);
  }
  TakeState(std::move(entry.State));
  on_record_ = entry.Result == 0;
  if (on_record_) {
    TakeRecord(std::move(entry.Record));
    return;
  }
  // NOCURRREC leaves the cursor off a record without an error; any other non-zero result is
  // raised.
  if (entry.Result != GAVRIX_NOCURRREC) Raise(entry.Result);
}

bool TRemoteCursor::Prior() { return Step(REQUEST_GETPRIORRECORD); }

std::int64_t TRemoteCursor::RecordCount() {
  CheckOpen();
  PostHeldRecords();
  // The count is the one from the last reply's state; held appends are sent and settled first, so
  // it includes them.
  return state_.ViewRecordCount;
}

// --- Write path -------------------------------------------------------------------------------------

void TRemoteCursor::PostRecord(std::uint16_t code, std::span<std::uint8_t> record, bool reposition) {
  CheckWritable();
  PostHeldRecords();
  const std::size_t record_size = std::size_t(RecordSize());
  if (record.size() < record_size) Raise(GAVRIX_FILECORRUPT);
  // Only RecordSize bytes are sent; any bytes past them in the caller's buffer are ignored.
  record = record.first(record_size);
  // The modified BLOB values of this record travel with it. A modified
  // buffer the record does not refer to belongs to a record that was given
  // up; it is dropped with the others after the post.
  std::vector<TBlobValue> values;
  std::vector<TBlockBlob> posted;
  for (const TBlobBuffer& b : blobs_) {
    if (!b.Modified) continue;
    if (BlobHandleOf(record, BlobField(b.Field).Offset) != b.Handle) continue;
    values.push_back(TBlobValue{.Handle = b.Handle, .Flag = b.Flag, .Data = b.Data});
    posted.push_back(TBlockBlob{.Field = std::uint16_t(b.Field), .Flag = b.Flag, .Data = b.Data});
  }
  // Queued read-ahead would describe positions from before this write.
  read_ahead_entries_.clear();
  TRemoteExchange x(directory_->Session(), code);
  WriteStdPrefix(x.Request(), state_.Std(handle_));
  x.Request().WriteItem(record);
  x.Request().WriteValue(std::uint8_t(reposition));
  WriteBlobSection(x.Request(), values);
  TWireMessage& reply = x.Run();
  // The server has released its side of the BLOBs.
  blobs_.clear();
  server_blobs_ = false;
  TakeState(ReadCursorState(reply, KeyLength()));
  on_record_ = state_.PositionFlagA == std::uint8_t(TPositionFlag::OnRecord);
  if (!on_record_) return;
  // The record as posted stands for the stored one: the server numbered
  // its NULL auto-increment fields, in field order, up to the value the
  // state reports, and its BLOB values are those just sent.
  TakeRecord({record.begin(), record.end()});
  if (code == REQUEST_APPENDRECORD) {
    std::vector<const TFieldDescriptor*> numbered;
    for (const TFieldDescriptor& f : Description().Fields)
      if (f.Type == ftEngineInteger && f.SubType == fstAutoInc && current_[f.Offset] == 0) numbered.push_back(&f);
    // Example: with LastAutoIncValue 12 and two NULL auto-increment fields, value starts at 10,
    // and the fields receive 11 and 12 in field order.
    std::int32_t value = state_.LastAutoIncValue - std::int32_t(numbered.size());
    for (const TFieldDescriptor* f : numbered) {
      // Flag byte 1 marks the field as holding a value; the 4-byte number follows it.
      current_[f->Offset] = 1;
      ++value;
      std::memcpy(current_.data() + f->Offset + 1, &value, 4);
    }
  }
  // A BLOB field holds a value exactly when one was stored.
  for (const TBlockBlob& v : posted) current_[BlobField(v.Field).Offset] = v.Data.empty() ? 0 : 1;
  current_blobs_ = std::move(posted);
  // current_posted_ lets OpenBlob and ReadBlobValue serve these values from current_blobs_ without
  // asking the server.
  current_posted_ = true;
}

void TRemoteCursor::TakeRecord(TRecordBuffer record) {
  current_ = std::move(record);
  // A record taken from a reply carries no client BLOB values, so the values of a posted record
  // are dropped.
  current_blobs_.clear();
  current_posted_ = false;
}

void TRemoteCursor::AppendRecord(std::span<std::uint8_t> record, const TAppendOptions& options) {
  // The digest is taken from the record as the caller gave it, before any BLOB reference in it is
  // cleared for the block.
  if (directory_->Session().KeepsSentRecordDigests()) NoteSent(record);
  // A record whose BLOB is open on the server goes alone, with its handle.
  if (!HoldsAppends() || server_blobs_) {
    PostRecord(REQUEST_APPENDRECORD, record, options.PositionOnIt);
    ++appends_;
    return;
  }
  CheckWritable();
  const std::size_t record_size = std::size_t(RecordSize());
  if (record.size() < record_size) Raise(GAVRIX_FILECORRUPT);
  TBlockRecord r;
  r.Record.assign(record.begin(), record.begin() + std::ptrdiff_t(record_size));
  for (TBlobBuffer& b : blobs_) {
    if (!b.Modified) continue;
    const std::uint32_t offset = BlobField(b.Field).Offset;
    if (BlobHandleOf(r.Record, offset) != b.Handle) continue;
    // The server opens the field's BLOB itself: the record refers to none.
    std::memset(r.Record.data() + offset + 1, 0, 4);
    r.Blobs.push_back(TBlockBlob{.Field = std::uint16_t(b.Field), .Flag = b.Flag, .Data = std::move(b.Data)});
  }
  blobs_.clear();
  read_ahead_entries_.clear();
  // The cursor stands on the held record as if it were stored already.
  current_.assign(r.Record.begin(), r.Record.end());
  current_blobs_ = r.Blobs;
  current_posted_ = true;
  on_record_ = true;
  pending_bytes_ += r.WireSize();
  pending_.push_back(std::move(r));
  ++appends_;
  // A block is sent once it holds RemoteBlockRecords records or kRecordBlockBudget bytes,
  // whichever comes first.
  if (pending_.size() >= std::size_t(directory_->Session().RemoteBlockRecords()) || pending_bytes_ >= kRecordBlockBudget)
    SendBlock();
}

void TRemoteCursor::NoteSent(std::span<const std::uint8_t> record) {
  const TRecordLayout layout = Layout();
  // A buffer shorter than a record is neither digested nor noted.
  if (record.size() < std::size_t(layout.RecordSize)) return;
  TRecordDigest digest(layout, record);
  std::vector<const TBlobBuffer*> values;
  for (const TBlobBuffer& b : blobs_)
    if (b.Modified && BlobHandleOf(record, BlobField(b.Field).Offset) == b.Handle) values.push_back(&b);
  // BLOB values are added in field order, so the digest does not depend on the order in which
  // their buffers were opened.
  std::sort(values.begin(), values.end(), [](const TBlobBuffer* a, const TBlobBuffer* b) { return a->Field < b->Field; });
  for (const TBlobBuffer* b : values) digest.AddBlob(b->Field, b->Data);
  directory_->Session().NoteSentRecord(wire_name_, digest.Final());
}

void TRemoteCursor::PostHeldRecords() {
  if (!pending_.empty()) SendBlock();
  SettlePosted();
}

void TRemoteCursor::DiscardHeldRecords() noexcept {
  // Drops held appends without sending them; a block already posted stays posted.
  pending_.clear();
  pending_bytes_ = 0;
}

void TRemoteCursor::SendBlock() {
  std::vector<TBlockRecord> records = std::exchange(pending_, {});
  pending_bytes_ = 0;
  // Example: with appends_ at 100 after a block of 20 records, the block's first record is append
  // 81.
  const std::int64_t first = appends_ - std::int64_t(records.size()) + 1;
  TRemoteSession& session = directory_->Session();
  // The session lock is held for the whole step: building this block, settling the one before and
  // posting this one.
  auto lock = session.SessionLock();
  if (session.UseRecordBlocks()) {
    // Made ready while the server still stores the block before.
    next_block_.Begin(REQUEST_ADDRECORDBLOCK);
    next_block_.WriteValue(handle_);
    next_block_.WriteValue(std::int32_t(records.size()));
    for (const TBlockRecord& r : records) WriteBlockRecord(next_block_, r.Record, r.Blobs);
    next_block_.SetTraceRecords(std::int32_t(records.size()));
    session.FinishSpare(next_block_);
  }
  // The previous block's reply is collected only after this block is built, so the build overlaps
  // the server's storing; settling may switch the session off record blocks.
  SettlePosted();
  // The check is made again after settling, so a server found to refuse blocks gets these records
  // one per request.
  if (!session.UseRecordBlocks()) return AppendOneByOne(std::move(records));
  session.PostRequest(next_block_, *this);
  in_flight_ = std::move(records);
  in_flight_first_ = first;
  block_posted_ = true;
}

void TRemoteCursor::SettlePosted() {
  if (!block_posted_) return;
  // The flag and the records are taken before anything can raise, so a settle is attempted only
  // once.
  block_posted_ = false;
  std::vector<TBlockRecord> records = std::exchange(in_flight_, {});
  TRemoteSession& session = directory_->Session();
  {
    TRemoteExchange x(session, TRemoteExchange::TPosted{});
    // The session let the block go unanswered (it logged out meanwhile):
    // what became of its records is unknown.
    if (!session.PostedBy(*this)) Raise(GAVRIX_REMOTECOMMLOST);
    // RunUnchecked hands back an error reply instead of raising, so the partial result inside it
    // can be read.
    TWireMessage& reply = x.RunUnchecked();
    if (reply.Code() == kReplyOk) {
      // A fully accepted block's count of stored records is not needed.
      reply.ReadValue<std::int32_t>();
      TakeState(ReadCursorState(reply, KeyLength()));
      return;
    }
    TErrorInfo info = ReadErrorReply(reply, session.ServerName(), session.ServerVersion());
    if (!reply.AtEnd()) {
      // The records before the failed one are stored; the rest are not,
      // nor are those held after this block.
      const auto stored = reply.ReadValue<std::int32_t>();
      TakeState(ReadCursorState(reply, KeyLength()));
      on_record_ = state_.PositionFlagA == std::uint8_t(TPositionFlag::OnRecord);
      // Example: appends 81 to 100 refused at index 5 have appends 81 to 85 stored; the refused
      // record is append 86, and appends_ drops to 85.
      if (stored >= 0 && std::size_t(stored) < records.size()) {
        refused_ = std::move(records[std::size_t(stored)].Record);
        info.ErrorMessage = RefusedRecordText(in_flight_first_ + stored, info.ErrorIndexName, refused_);
        appends_ = in_flight_first_ - 1 + stored;
      }
      pending_.clear();
      pending_bytes_ = 0;
      Engine().RaiseError(std::move(info));
    }
    // An error reply without a partial result is raised unless the request was unknown; that case
    // falls through to one-by-one appends.
    if (info.ErrorCode != GAVRIX_REMOTEINVREQUEST) Engine().RaiseError(std::move(info));
  }
  // A server from before record blocks.
  NoteBlocksRefused();
  AppendOneByOne(std::move(records));
}

std::string TRemoteCursor::RefusedRecordText(std::int64_t place, std::string_view index,
                                             std::span<const std::uint8_t> record) const {
  std::string text = "record " + std::to_string(place) + " of the appends";
  const std::vector<TIndexDescriptor>& indexes = Description().Indexes;
  const TIndexDescriptor* d = nullptr;
  // The reply's index name matches the primary index either as "Primary" or by its stored name;
  // others match by name alone, and case is ignored in both.
  for (std::size_t k = 0; k < indexes.size() && !d; ++k)
    if (k == 0 ? SameNameNoCase(index, "Primary") || SameNameNoCase(index, indexes[0].IndexName)
               : SameNameNoCase(index, indexes[k].IndexName))
      d = &indexes[k];
  // Without a matching index with key fields, the text names only the record's place among the
  // appends.
  if (!d || d->FieldCount == 0) return text;
  // The key as the fields hold it, where each one reads as text.
  const TRecordLayout layout = Layout();
  std::string key;
  for (std::size_t i = 0; i < d->FieldCount; ++i) {
    const TFieldDescriptor* f = d->FieldNumbers[i] > 0 ? layout.FieldByNumber(d->FieldNumbers[i]) : nullptr;
    // A field that cannot be found, or one of a type not listed below, gives up on the key and
    // leaves the place alone.
    if (!f) return text;
    std::string value;
    switch (f->Type) {
      case ftEngineString:
      case ftEngineSmallint:
      case ftEngineInteger:
      case ftEngineWord:
      case ftEngineLargeint:
      case ftEngineFloat:
      case ftEngineBoolean: {
        const TFieldValue v = ReadFieldValue(layout, record, d->FieldNumbers[i]);
        if (const auto* s = std::get_if<std::string>(&v)) value = *s;
        if (const auto* n = std::get_if<std::int64_t>(&v)) value = std::to_string(*n);
        if (const auto* b = std::get_if<bool>(&v)) value = *b ? "true" : "false";
        if (const auto* x = std::get_if<double>(&v)) {
          char buffer[32];
          // std::to_chars without a format writes the shortest text that reads back as the same
          // double.
          value.assign(buffer, std::to_chars(buffer, buffer + sizeof buffer, *x).ptr);
        }
        break;
      }
      default:
        return text;
    }
    // Example: a key on a name field and a number field reads key "Smith", "42".
    key += (key.empty() ? "" : ", ") + ("\"" + value + "\"");
  }
  return text + ", key " + key;
}

void TRemoteCursor::AppendOneByOne(std::vector<TBlockRecord> records) {
  for (TBlockRecord& r : records) {
    for (TBlockBlob& v : r.Blobs) {
      // Each held value is opened afresh on the server and filled before its record goes, since
      // the held record refers to no BLOB.
      OpenBlob(v.Field, r.Record, TBlobOpenMode::ReadWrite);
      TBlobBuffer& b = BufferOf(v.Field, r.Record);
      b.Data = std::move(v.Data);
      b.Flag = v.Flag;
      b.Modified = true;
    }
    PostRecord(REQUEST_APPENDRECORD, r.Record, true);
  }
}

void TRemoteCursor::EditRecord() {
  CheckWritable();
  PostHeldRecords();
  if (!on_record_) Raise(GAVRIX_NOCURRREC);
  read_ahead_entries_.clear();
  TRemoteExchange x(directory_->Session(), REQUEST_GETCURRECORD);
  WriteStdPrefix(x.Request(), state_.Std(handle_));
  x.Request().WriteItem(current_);
  x.Request().WriteValue(std::uint8_t(1));
  TRecordEntry entry = ReadRecordEntry(x.Run(), KeyLength(), std::size_t(RecordSize()));
  TakeState(std::move(entry.State));
  // A record that cannot be fetched for editing leaves the cursor off any record.
  if (entry.Result != 0) {
    on_record_ = false;
    Raise(entry.Result);
  }
  TakeRecord(std::move(entry.Record));
  editing_ = true;
}

void TRemoteCursor::ModifyRecord(std::span<std::uint8_t> record, bool, bool, bool reposition) {
  // Only a record fetched by EditRecord may be modified; if the post raises, editing_ stays set.
  if (!editing_) Raise(GAVRIX_NOCURRREC);
  PostRecord(REQUEST_MODIFYRECORD, record, reposition);
  editing_ = false;
}

// --- BLOBs -------------------------------------------------------------------------------------------

const TFieldDescriptor& TRemoteCursor::BlobField(int field) const {
  // Field numbers start at 1; a non-positive number, or one with no field, is reported by the
  // number itself.
  const TFieldDescriptor* f = field > 0 ? Layout().FieldByNumber(field) : nullptr;
  if (!f || !IsBlobType(f->Type)) RaiseFieldError(GAVRIX_NOTABLOB, f ? f->Name.Get() : std::to_string(field));
  return *f;
}

TRemoteCursor::TBlobBuffer& TRemoteCursor::BufferOf(int field, std::span<const std::uint8_t> record) {
  const TFieldDescriptor& f = BlobField(field);
  if (record.size() < std::size_t(RecordSize())) Raise(GAVRIX_FILECORRUPT);
  const std::int32_t handle = BlobHandleOf(record, f.Offset);
  for (TBlobBuffer& b : blobs_)
    if (b.Field == field && b.Handle == handle && handle != 0) return b;
  RaiseFieldError(GAVRIX_INVALIDBLOBHANDLE, f.Name.Get());
}

std::int64_t TRemoteCursor::OpenBlob(int field, std::span<std::uint8_t> record, TBlobOpenMode mode) {
  CheckOpen();
  if (mode != TBlobOpenMode::Read) CheckWritable();
  const TFieldDescriptor& f = BlobField(field);
  const std::size_t record_size = std::size_t(RecordSize());
  if (record.size() < record_size) Raise(GAVRIX_FILECORRUPT);
  // A value open already (being written): the same buffer.
  if (const std::int32_t open = BlobHandleOf(record, f.Offset))
    for (const TBlobBuffer& b : blobs_)
      if (b.Field == field && b.Handle == open) return std::int64_t(b.Data.size());
  // A value this cursor posted with the current record: the client has it.
  if (const std::int32_t posted = BlobHandleOf(record, f.Offset);
      mode == TBlobOpenMode::Read && current_posted_ && posted != 0 && posted == BlobHandleOf(current_, f.Offset))
    for (const TBlockBlob& v : current_blobs_)
      if (v.Field == field) {
        blobs_.push_back(TBlobBuffer{.Field = field, .Handle = posted, .Local = true, .Data = v.Data});
        return std::int64_t(v.Data.size());
      }
  const bool stored = BlobRefersToStoredData(record, f.Offset);
  if (mode != TBlobOpenMode::Read && !stored && !editing_ && HoldsAppends()) {
    // A value for a record that will wait for its block: no server buffer.
    last_local_blob_ = last_local_blob_ % (INT32_MAX - kLocalBlobHandle) + 1;
    const std::int32_t handle = kLocalBlobHandle + last_local_blob_ - 1;
    // The record stores the handle negated; the buffer keeps the positive one.
    const std::int32_t reference = -handle;
    std::memcpy(record.data() + f.Offset + 1, &reference, 4);
    blobs_.push_back(TBlobBuffer{.Field = field, .Handle = handle, .Local = true});
    return 0;
  }
  // Held appends go out before the server opens a BLOB for this cursor.
  PostHeldRecords();
  TRemoteExchange x(directory_->Session(), REQUEST_OPENBLOB);
  x.Request().WriteValue(handle_);
  x.Request().WriteValue(std::uint16_t(field));
  x.Request().WriteItem(record.first(record_size));
  x.Request().WriteValue(std::uint8_t(mode));
  x.Request().WriteValue(std::uint8_t(0));
  x.Request().WriteValue(std::uint8_t(0));
  TWireMessage& reply = x.Run();
  std::vector<std::uint8_t> image(record_size);
  reply.ReadItem(image);
  TBlobBuffer b{.Field = field, .Handle = BlobHandleOf(image, f.Offset)};
  // The returned record image must carry the server's handle for the field.
  if (b.Handle == 0) RaiseFieldError(GAVRIX_INVALIDBLOBHANDLE, f.Name.Get());
  // Only a value that is already stored comes back with its bytes; a new one starts empty.
  if (stored) {
    const auto length = reply.ReadValue<std::int32_t>();
    if (length < 0) Raise(GAVRIX_UNCOMPRESS);
    if (length > 0) {
      const std::span<const std::uint8_t> value = reply.ReadBytes();
      if (value.size() != std::size_t(length)) Raise(GAVRIX_UNCOMPRESS);
      b.Data.assign(value.begin(), value.end());
    }
  }
  // The caller's record takes the image with the server's handle, by which later calls find this
  // buffer.
  std::copy(image.begin(), image.end(), record.begin());
  blobs_.push_back(std::move(b));
  server_blobs_ = true;
  return std::int64_t(blobs_.back().Data.size());
}

std::int64_t TRemoteCursor::ReadBlob(int field, std::span<const std::uint8_t> record, std::int64_t offset,
                                     std::span<std::uint8_t> destination) {
  const TBlobBuffer& b = BufferOf(field, record);
  // A negative offset or one at or past the value's end reads 0 bytes.
  if (offset < 0 || offset >= std::int64_t(b.Data.size())) return 0;
  const std::size_t n = std::min(destination.size(), b.Data.size() - std::size_t(offset));
  std::memcpy(destination.data(), b.Data.data() + offset, n);
  return std::int64_t(n);
}

void TRemoteCursor::WriteBlob(int field, std::span<std::uint8_t> record, std::int64_t offset,
                              std::span<const std::uint8_t> source) {
  CheckWritable();
  TBlobBuffer& b = BufferOf(field, record);
  if (offset < 0) Raise(GAVRIX_INVALIDBLOBHANDLE);
  const std::size_t end = std::size_t(offset) + source.size();
  // Writing past the end grows the value, and resize fills any gap with zero bytes.
  if (end > b.Data.size()) b.Data.resize(end);
  std::copy(source.begin(), source.end(), b.Data.begin() + offset);
  b.Modified = true;
}

void TRemoteCursor::TruncateBlob(int field, std::span<std::uint8_t> record, std::int64_t new_size) {
  CheckWritable();
  TBlobBuffer& b = BufferOf(field, record);
  // A negative size empties the value.
  b.Data.resize(std::size_t(std::max<std::int64_t>(new_size, 0)));
  b.Modified = true;
}

void TRemoteCursor::CloseBlob(int field, std::span<std::uint8_t> record) {
  TBlobBuffer& b = BufferOf(field, record);
  // A written value stays until its record is posted.
  if (b.Modified) return;
  // The erase moves later buffers in blobs_, so b and any other reference into it are no longer
  // valid.
  blobs_.erase(blobs_.begin() + (&b - blobs_.data()));
  if (!blobs_.empty() || !server_blobs_) return;
  // Nothing of this cursor is open any more: the server's buffers go too.
  server_blobs_ = false;
  TRemoteExchange x(directory_->Session(), REQUEST_FREEALLBLOBS);
  x.Request().WriteValue(handle_);
  x.Request().WriteValue(std::uint8_t(1));
  x.Run();
}

std::vector<std::uint8_t> TRemoteCursor::ReadBlobValue(int field) {
  CheckOpen();
  if (!on_record_) Raise(GAVRIX_NOCURRREC);
  if (block_reading_ || current_posted_) {
    // A block brought every stored value of its records; a record this
    // cursor posted has the values it sent (a value it left alone is read
    // from the server).
    const TFieldDescriptor& f = BlobField(field);
    for (TBlockBlob& b : current_blobs_)
      if (b.Field == field) return b.Data;
    // When a block is being read, or the posted record refers to no stored data, a value not among
    // the current ones is empty.
    if (block_reading_ || !BlobRefersToStoredData(current_, f.Offset)) return {};
  }
  // A copy of the current record is opened, so the server's handle lands in the copy and current_
  // stays as read.
  TRecordBuffer record = current_;
  OpenBlob(field, record, TBlobOpenMode::Read);
  std::vector<std::uint8_t> value = BufferOf(field, record).Data;
  CloseBlob(field, record);
  return value;
}

}  // namespace gavrix::remote
