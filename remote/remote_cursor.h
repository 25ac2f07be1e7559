// TRemoteCursor: a cursor on a table of a server database; the remote
// counterpart of TDataCursor. Each operation is one request (or none) on
// the directory's remote session, under SessionLock from its first item to
// the last reply item read; item layouts are in table_messages.h.
//
//   object made          REQUEST_CREATECURSOR [4] directory -> [4] cursor handle
//   CreateTable          REQUEST_COMMITTRANS (only while the session runs a
//                        transaction on the database), local checks,
//                        REQUEST_TABLEEXISTS, REQUEST_CREATETABLE,
//                        REQUEST_CLOSECURSOR
//   DeleteTable          REQUEST_COMMITTRANS (as for CreateTable),
//                        REQUEST_GETDATAHEADER, REQUEST_DELETETABLE
//   OpenTable            REQUEST_OPENCURSOR [4] cursor, [str] name, [1] exclusive,
//                        [1] read-only -> description block (first cursor of the
//                        table in the session), CursorState, [1] active index
//   First / Next / Prior REQUEST_SETTOBEGIN, then REQUEST_GETNEXTRECORD /
//                        GETPRIORRECORD Std, [4] N -> up to N record entries
//   AppendRecord         REQUEST_APPENDRECORD Std, [record], [1] reposition,
//                        BLOB section -> CursorState; or, with record blocks,
//                        REQUEST_ADDRECORDBLOCK for every RemoteBlockRecords
//                        records (or the byte budget), their BLOB values inline
//   First / Next, read-only with a read-ahead above 1 and record blocks:
//                        REQUEST_READFIRSTRECORDBLOCK / READNEXTRECORDBLOCK
//   SetIndexName, SetIndex
//                        REQUEST_SETINDEXNAME [4] cursor, [str] name
//   Last                 REQUEST_SETTOEND, then GETPRIORRECORD
//   FindKey/FindNearest  REQUEST_FIND; SetRange REQUEST_SETRANGE;
//                        CancelRange REQUEST_RESETRANGE
//   DeleteCurrent        REQUEST_DELETERECORD Std, [record]
//   Refresh              REQUEST_REFRESH Std
//   EditRecord           REQUEST_GETCURRECORD Std, [record], [1] lock
//   ModifyRecord         REQUEST_MODIFYRECORD as APPENDRECORD
//   OpenBlob             REQUEST_OPENBLOB [4] cursor, [2] field, [record], [1] mode,
//                        [1] 0, [1] 0 -> [record] with the BLOB's handle, then for
//                        stored data [4] L and [L] the whole value
//   CloseTable           REQUEST_CLOSECURSOR; the destructor REQUEST_FREECURSOR
//
// State:
//   1. PositionKey and the two position flags are those of the last
//      CursorState; every record request sends them back (Std).
//   2. Read-ahead: a GETNEXT/GETPRIOR reply is parsed whole into the
//      cursor's own entry queue, so later calls take entries without a
//      request and without SessionLock; any other request empties it.
//   3. BLOB values live in client-side buffers, one per opened field:
//      reading gets the whole value with the open; writing changes only the
//      buffer, and the modified buffers travel with the append or modify
//      that posts their record, after which they are freed.
//   4. Closing and freeing never fail: a lost connection leaves only the
//      local clean-up.
//   5. Record blocks (the session's UseRecordBlocks, on an exclusively
//      opened table): appended records wait in the cursor until a block is
//      full; every other operation sends them first. A BLOB written for a record that waits has a handle of
//      the client's own (kLocalBlobHandle and up) and no server buffer: its
//      value travels inline with the record, by field number. A server that
//      answers a block request as unknown gets the waiting records one per
//      REQUEST_APPENDRECORD (each BLOB opened on the server first), and the
//      cursor notes it once.
//      A full block is posted (TRemoteSession::PostRequest): its reply is
//      read when the next block is ready to go (compressed and enciphered
//      meanwhile), or before any other request of the session. A failure
//      reported there ends the appends as at once: the records of the
//      block being made are not sent. Its error names the record that
//      failed by its place among the records appended since the table was
//      opened, and a duplicate key by its value where the key fields are
//      text, numbers or booleans; the count of appended records falls back
//      to the records the server stored.
//   6. Block reads serve forward reading of read-only cursors that asked
//      for a read-ahead above 1 (a dump, a verify): the records of a block
//      carry their BLOB values, so reading one needs no request; the
//      server's cursor stands on the block's last record meanwhile (or
//      after the last record). Block records carry no position: before
//      any other request that starts from the current record, the cursor
//      steps the server's cursor back to it (REQUEST_GETPRIORRECORD over
//      the records still unread) and takes its CursorState.
//   7. The order, the range and the view's record count are the server
//      cursor's: RecordCount is the view count of the last CursorState,
//      Position its logical record number.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/table/engine_cursor.h"
#include "remote/remote_directory.h"
#include "remote/remote_session.h"
#include "remote/table_messages.h"

namespace gavrix::remote {

class TRemoteCursor final : public TEngineCursor, private TPostedReplyOwner {
 public:
  // The dataset's read-ahead size N of the record reads.
  static constexpr std::int32_t kDefaultReadAhead = 1;

  // Sends REQUEST_CREATECURSOR.
  TRemoteCursor(std::shared_ptr<TRemoteDirectory> directory, std::string table_name, bool exclusive, bool read_only);
  // Closes the table and sends REQUEST_FREECURSOR; never fails.
  ~TRemoteCursor() override;

  std::int32_t Handle() const noexcept { return handle_; }
  TRemoteDirectory& Directory() const noexcept { return *directory_; }
  const TTableDescription& Description() const;
  // The last CursorState the server sent.
  const TCursorState& State() const noexcept { return state_; }

  // --- TEngineCursor -------------------------------------------------------------------------
  void CreateTable(TTableDefinition definition) override;
  void OpenTable() override;
  void CloseTable() noexcept override;
  void DeleteTable() override;
  bool Active() const noexcept override { return table_ != nullptr; }
  const std::string& TableName() const noexcept override { return table_name_; }
  bool ReadOnly() const noexcept override { return read_only_; }
  TRecordLayout Layout() const override;

  void AppendRecord(std::span<std::uint8_t> record, const TAppendOptions& options = {}) override;
  void EditRecord() override;
  void CancelEdit() noexcept override { editing_ = false; }
  void ModifyRecord(std::span<std::uint8_t> record, bool position = true, bool skip_uniqueness_check = false,
                    bool reposition = true) override;

  std::int64_t OpenBlob(int field, std::span<std::uint8_t> record, TBlobOpenMode mode) override;
  std::int64_t ReadBlob(int field, std::span<const std::uint8_t> record, std::int64_t offset,
                        std::span<std::uint8_t> destination) override;
  void WriteBlob(int field, std::span<std::uint8_t> record, std::int64_t offset,
                 std::span<const std::uint8_t> source) override;
  void TruncateBlob(int field, std::span<std::uint8_t> record, std::int64_t new_size) override;
  void CloseBlob(int field, std::span<std::uint8_t> record) override;
  std::vector<std::uint8_t> ReadBlobValue(int field) override;

  void First() override;
  bool Next() override;
  bool Prior() override;
  bool OnRecord() const noexcept override { return on_record_; }
  const TRecordBuffer& Current() const noexcept override { return current_; }
  std::int64_t RecordCount() override;
  void SetReadAhead(std::int32_t records) noexcept override { read_ahead_ = records < 1 ? 1 : records; }
  // --- Order, keys and ranges ----------------------------------------------------------------
  std::vector<TIndexDescriptor> Indexes() const override;
  using TEngineCursor::SetIndex;
  void SetIndex(int number) override;
  int CurrentIndex() const noexcept override;
  void Last() override;
  bool Bof() const noexcept override;
  bool Eof() const noexcept override;
  bool FindKey(std::span<const std::uint8_t> key_record, std::size_t field_count = 0) override;
  bool FindNearest(std::span<const std::uint8_t> key_record, std::size_t field_count = 0) override;
  void SetRange(std::span<const std::uint8_t> start_record, std::size_t start_fields,
                std::span<const std::uint8_t> end_record, std::size_t end_fields) override;
  void CancelRange() override;
  // The logical record number of the current record's CursorState.
  std::uint64_t Position() override;
  void DeleteCurrent() override;
  void Refresh() override;

  // --- Appends held back -------------------------------------------------------------------
  void PostHeldRecords() override;
  void DiscardHeldRecords() noexcept override;
  std::vector<std::string> TakeNotices() override { return std::exchange(notices_, {}); }
  std::int64_t HeldRecordCount() const noexcept override {
    return std::int64_t(pending_.size() + in_flight_.size());
  }
  std::span<const std::uint8_t> RefusedRecord() const noexcept override { return refused_; }

  // The order of reading: "" natural order, "Primary" the primary index,
  // else a secondary index by name; the cursor goes before the first record.
  void SetIndexName(std::string_view name);

  // Local handles of BLOBs written for records that wait for their block.
  static constexpr std::int32_t kLocalBlobHandle = 0x40000000;

 private:
  struct TBlobBuffer {
    int Field = 0;
    std::int32_t Handle = 0;
    std::uint8_t Flag = 0;
    bool Modified = false;
    bool Local = false;  // a handle of the client's own (no server buffer)
    std::vector<std::uint8_t> Data;
  };

  [[noreturn]] void Raise(std::uint16_t code) const;
  // REQUEST_CLOSECURSOR; every failure is ignored.
  void SendClose() noexcept;
  void CheckOpen() const;
  void CheckWritable() const;
  std::size_t KeyLength() const;
  void TakeState(TCursorState state);
  // A record read from the server becomes the current one.
  void TakeRecord(TRecordBuffer record);
  // Before a request that moves the cursor from where it is: held appends
  // go out, read-ahead entries are dropped and a block read ends with the
  // server's cursor back on the current record.
  void LeaveReading();
  void EndBlockReading();
  // A key record as it travels: the table's record size, its key fields
  // read from the caller's record.
  std::vector<std::uint8_t> KeyRecord(std::span<const std::uint8_t> record) const;
  bool Find(std::span<const std::uint8_t> key_record, std::size_t field_count, bool nearest);
  // A positioning reply (CursorState only): no record of the view is
  // current unless the state says the cursor stands on one.
  void TakePosition(TCursorState state);
  // Reads the next record entry in `direction` (REQUEST_GETNEXTRECORD or
  // GETPRIORRECORD), from the read-ahead queue or the server.
  bool Step(std::uint16_t direction);
  void PostRecord(std::uint16_t code, std::span<std::uint8_t> record, bool reposition);
  const TFieldDescriptor& BlobField(int field) const;
  // Appends wait for their block only on a table this cursor has alone: no
  // other cursor could miss the records held back.
  bool HoldsAppends() const noexcept;
  bool BlockReads() const noexcept;
  bool StepBlock(bool first);
  void SendBlock();
  // Reads the reply of the block posted last, if any; raises its failure.
  void SettlePosted() override;
  void AppendOneByOne(std::vector<TBlockRecord> records);
  void NoteBlocksRefused();
  // The place and key of a record a block append refused, for its error.
  std::string RefusedRecordText(std::int64_t place, std::string_view index, std::span<const std::uint8_t> record) const;
  // Keeps the digest of a record being appended (the session's sent log).
  void NoteSent(std::span<const std::uint8_t> record);
  // The buffer of an open BLOB that the record refers to; GAVRIX_INVALIDBLOBHANDLE when none.
  TBlobBuffer& BufferOf(int field, std::span<const std::uint8_t> record);

  std::shared_ptr<TRemoteDirectory> directory_;
  std::string table_name_;
  std::string wire_name_;
  bool exclusive_;
  bool read_only_;
  bool requested_read_only_;
  std::int32_t handle_ = 0;

  std::shared_ptr<TRemoteTable> table_;  // while open
  TCursorState state_;
  std::uint8_t active_index_ = kNaturalOrderIndex;
  bool on_record_ = false;
  bool editing_ = false;
  TRecordBuffer current_;

  std::int32_t read_ahead_ = kDefaultReadAhead;
  std::uint16_t read_ahead_kind_ = 0;
  std::deque<TRecordEntry> read_ahead_entries_;

  std::vector<TBlobBuffer> blobs_;
  bool server_blobs_ = false;  // a BLOB of this cursor is open on the server
  std::int32_t last_local_blob_ = 0;

  // Appended records waiting for their block, and their bytes on the wire.
  std::vector<TBlockRecord> pending_;
  std::size_t pending_bytes_ = 0;
  // The block posted whose reply is unread, and the message the next one
  // is made in.
  std::vector<TBlockRecord> in_flight_;
  bool block_posted_ = false;
  // Records appended since the table was opened (held ones included), the
  // place of the posted block's first record among them, and the record a
  // block refused last.
  std::int64_t appends_ = 0;
  std::int64_t in_flight_first_ = 0;
  TRecordBuffer refused_;
  TWireMessage next_block_;

  // Block reads: the records still to hand out, and whether the last block
  // reached the end.
  std::deque<TBlockRecord> block_entries_;
  bool block_end_ = false;
  bool block_reading_ = false;
  // The BLOB values of a record read by block, or of the record this
  // cursor posted last (current_posted_).
  std::vector<TBlockBlob> current_blobs_;
  bool current_posted_ = false;

  std::vector<std::string> notices_;
};

}  // namespace gavrix::remote
