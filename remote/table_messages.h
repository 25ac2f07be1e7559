// The items of the table, cursor, record and BLOB requests that client and
// server both write and read. Every function works on a TWireMessage at its
// current write or read position; item notation: [n] an item of n bytes,
// [str] a string item (wire_message.h).
//
// Std, the prefix of record requests:
//   [4] cursor handle, [n] PositionKey, [1] PositionFlagA, [1] PositionFlagB
// PositionKey is the current key of the active index (n = its key length),
// or the 4-byte physical record number in natural order. The flags carry
// the cursor's state:
//   PositionFlagA  0 before the first record, 1 on a record, 2 after the
//                  last record, 3 between two records (after a delete, or a
//                  search that found no equal key)
//   PositionFlagB  1 after the last record (a search ended past the last
//                  key), else 0
//
// CursorState, after every request that moves or changes a cursor:
//   [4] logical record number in the view, [4] physical record number,
//   [4] records in the view, [4] data header's next-record counter - 1,
//   [4] last auto-increment value, [8] last update of the table as a day
//   count (header value + 693594), [4] record count of the table,
//   [n] PositionKey, [1] PositionFlagA, [1] PositionFlagB
//
// Table description block (open-cursor reply, once per table object of the
// client's session):
//   [1] read-only A (the cursor), [1] read-only B (the database),
//   [512] data file header, [str] password (peers of 4.16 and later),
//   field count x [768] field descriptors, [512] index file header,
//   (secondary count + 1) x [768] index descriptors (primary first),
//   [768] text index descriptor (slot 31), [512] BLOB file header (zeros
//   for a table without BLOB fields)
//
// Create-table request (REQUEST_CREATETABLE):
//   [4] cursor handle, [str] table name, [1] table kind (0), [4] locale,
//   [2] user major version, [2] user minor version, [1] encrypted,
//   [str] password, [str] description, [4] index page size, [4] BLOB block
//   size, [4] last auto-increment value, [4] stop-word count (-1: no list
//   given) and that many [str] stop words, [str] space characters,
//   [str] include characters, [1] overwrite, [2] field count, that many
//   [768] field descriptors, [1] secondary index count, (that + 1) x [768]
//   index descriptors (primary first), [768] text index descriptor
//
// Read-ahead entry (REQUEST_GETNEXTRECORD / GETPRIORRECORD replies, and the
// GETCURRECORD reply): [2] result (0 = a record, else an engine code),
//   CursorState, [record size] record
//
// BLOB section (REQUEST_APPENDRECORD, REQUEST_MODIFYRECORD):
//   [4] count, then per value [4] BLOB handle (from the open-BLOB reply),
//   [1] flag, [4] length L, and when L > 0 [L] the bytes (uncompressed)
//
// Record blocks (whole groups of records in one exchange; a block record is
//   [record size] record, [4] BLOB value count, and per value [2] field
//   number, [1] flag, [4] length L, and when L > 0 [L] the bytes
//   (uncompressed); a value sent with a record for appending replaces
//   the field's value, one read with a record is the field's stored value):
//   REQUEST_ADDRECORDBLOCK        [4] cursor, [4] N, N block records
//     -> [4] records appended, CursorState. The records are appended in
//     order and the first failure ends the block: the reply then carries
//     that failure's code and context as an error reply does, followed by
//     [4] records appended (those before it, which stay) and CursorState.
//   REQUEST_READFIRSTRECORDBLOCK  [4] cursor, [4] N
//   REQUEST_READNEXTRECORDBLOCK   Std, [4] N
//     -> [4] K, K block records in the cursor's order, [1] 1 when the
//     cursor passed the last record, CursorState (the cursor stands on the
//     last record sent). K stops short of N when the records reach about
//     1 MiB.
//   REQUEST_SETINDEXNAME          [4] cursor, [str] index name ("" natural
//     order, "Primary" the primary index) -> CursorState before the first
//     record, [1] active index
//
// Order, keys and ranges (a key travels as a record of the table whose key
// fields hold its values; a field count of 0 takes every key field):
//   REQUEST_SETTOBEGIN, SETTOEND  [4] cursor -> CursorState
//   REQUEST_FIND                  [4] cursor, [record] key record, [2] field
//     count, [1] nearest -> record entry: result 0 on the first record with
//     that key (or, nearest, the first at or after it); GAVRIX_EOF when a
//     nearest search passed the last key; GAVRIX_RECNOTFOUND when an exact
//     search found nothing, and the cursor stays where the request found it
//   REQUEST_SETRANGE              [4] cursor, [record] start key record,
//     [2] start field count, [record] end key record, [2] end field count
//     -> CursorState before the first record of the range (its view count
//     is the range's record count)
//   REQUEST_RESETRANGE            [4] cursor -> CursorState
//   REQUEST_DELETERECORD          Std, [record] the version the client
//     holds -> CursorState between the deleted record's neighbours
//   REQUEST_REFRESH               Std -> record entry: result 0 and the
//     record as stored now; GAVRIX_NOCURRREC when the position is on no
//     record; GAVRIX_KEYORRECDELETED when the record is gone (or, in index
//     order, its key changed: the position is the key)
//
// Reading raises GAVRIX_UNCOMPRESS (a damaged message) when an item is
// missing or has the wrong size, and the engine's limit codes when a count
// is out of range, before anything is allocated for it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/blob/blob_file.h"
#include "engine/index/index_file.h"
#include "engine/table/data_file.h"
#include "engine/table/table_definition.h"
#include "remote/wire_message.h"

namespace gavrix::remote {

// The requests whose items live here.
inline constexpr std::uint16_t REQUEST_GETTABLENAMES = 50;
inline constexpr std::uint16_t REQUEST_OPENDATADIR = 60;
inline constexpr std::uint16_t REQUEST_CLOSEDATADIR = 70;
inline constexpr std::uint16_t REQUEST_STARTTRANS = 110;
inline constexpr std::uint16_t REQUEST_COMMITTRANS = 120;
inline constexpr std::uint16_t REQUEST_ROLLBACKTRANS = 130;
inline constexpr std::uint16_t REQUEST_CREATECURSOR = 140;
inline constexpr std::uint16_t REQUEST_OPENCURSOR = 150;
inline constexpr std::uint16_t REQUEST_CLOSECURSOR = 160;
inline constexpr std::uint16_t REQUEST_FREECURSOR = 170;
inline constexpr std::uint16_t REQUEST_SETINDEXNAME = 180;
inline constexpr std::uint16_t REQUEST_SETTOBEGIN = 190;
inline constexpr std::uint16_t REQUEST_SETTOEND = 200;
inline constexpr std::uint16_t REQUEST_GETCURRECORD = 230;
inline constexpr std::uint16_t REQUEST_GETNEXTRECORD = 250;
inline constexpr std::uint16_t REQUEST_GETPRIORRECORD = 260;
inline constexpr std::uint16_t REQUEST_APPENDRECORD = 270;
inline constexpr std::uint16_t REQUEST_MODIFYRECORD = 280;
inline constexpr std::uint16_t REQUEST_DELETERECORD = 290;
inline constexpr std::uint16_t REQUEST_REFRESH = 330;
inline constexpr std::uint16_t REQUEST_FIND = 350;
inline constexpr std::uint16_t REQUEST_SETRANGE = 370;
inline constexpr std::uint16_t REQUEST_RESETRANGE = 380;
inline constexpr std::uint16_t REQUEST_GETDATAHEADER = 440;
inline constexpr std::uint16_t REQUEST_TABLEEXISTS = 450;
inline constexpr std::uint16_t REQUEST_CREATETABLE = 470;
inline constexpr std::uint16_t REQUEST_REPAIRTABLE = 490;
inline constexpr std::uint16_t REQUEST_DELETETABLE = 520;
inline constexpr std::uint16_t REQUEST_OPENBLOB = 640;
inline constexpr std::uint16_t REQUEST_FREEALLBLOBS = 660;
inline constexpr std::uint16_t REQUEST_READNEXTRECORDBLOCK = 1270;
inline constexpr std::uint16_t REQUEST_READFIRSTRECORDBLOCK = 1290;
inline constexpr std::uint16_t REQUEST_ADDRECORDBLOCK = 1340;

// The bytes of records and BLOB values one block request or reply carries,
// at most (a single record larger than this travels alone).
inline constexpr std::size_t kRecordBlockBudget = std::size_t(1) << 20;

// Protocol versions at which items were added.
inline constexpr std::int64_t kVersionTablePassword = 41600;   // 4.16: password in the description
inline constexpr std::int64_t kVersionKeepTablesOpen = 41700;  // 4.17: KeepTablesOpen in OPENDATADIR

// Day count of the date-time value 0 (1899-12-30): the wire adds it to the
// header's stored last-update value.
inline constexpr double kDateTimeDayOffset = 693594.0;

// The active index number of the open-cursor reply for natural order.
inline constexpr std::uint8_t kNaturalOrderIndex = 255;

enum class TPositionFlag : std::uint8_t { Bof = 0, OnRecord = 1, Eof = 2, Between = 3 };

// --- Std prefix -----------------------------------------------------------------------------
struct TStdPrefix {
  std::int32_t CursorHandle = 0;
  std::vector<std::uint8_t> PositionKey;
  std::uint8_t PositionFlagA = 0;
  std::uint8_t PositionFlagB = 0;
};
void WriteStdPrefix(TWireMessage& msg, const TStdPrefix& std_prefix);
// The key is taken at the size it has; the receiver checks it.
TStdPrefix ReadStdPrefix(TWireMessage& msg);

// --- CursorState ------------------------------------------------------------------------------
struct TCursorState {
  std::int32_t LogicalRecord = 0;
  std::int32_t PhysicalRecord = 0;
  std::int32_t ViewRecordCount = 0;
  std::int32_t NextRecordMinusOne = 0;
  std::int32_t LastAutoIncValue = 0;
  double LastUpdateDays = 0;
  std::int32_t RecordCount = 0;
  std::vector<std::uint8_t> PositionKey;
  std::uint8_t PositionFlagA = 0;
  std::uint8_t PositionFlagB = 0;

  // The Std prefix a client sends back for this position.
  TStdPrefix Std(std::int32_t cursor_handle) const {
    return TStdPrefix{cursor_handle, PositionKey, PositionFlagA, PositionFlagB};
  }
  bool operator==(const TCursorState&) const = default;
};
void WriteCursorState(TWireMessage& msg, const TCursorState& state);
// key_length: the active index's key length, 4 in natural order;
// kAnyKeyLength takes the key at the size it has (the open-cursor reply,
// where the active index follows the state: the caller checks it then).
inline constexpr std::size_t kAnyKeyLength = SIZE_MAX;
TCursorState ReadCursorState(TWireMessage& msg, std::size_t key_length);

// --- Table description block ---------------------------------------------------------------
struct TTableDescription {
  bool ReadOnlyA = false;
  bool ReadOnlyB = false;
  TDataHeader DataHeader{};
  std::string Password;
  std::vector<TFieldDescriptor> Fields;
  TIndexFileHeader IndexHeader;
  std::vector<TIndexDescriptor> Indexes;  // primary first, then the secondary ones
  TIndexDescriptor TextIndex;
  TBlobFileHeader BlobHeader;

  bool ReadOnly() const noexcept { return ReadOnlyA || ReadOnlyB; }
  std::int32_t RecordSize() const noexcept { return DataHeader.RecordSize; }
  // The key length of an active index number (0 primary, 1.. secondary,
  // kNaturalOrderIndex: 4); GAVRIX_OUTOFRANGE for another number.
  std::size_t PositionKeyLength(std::uint8_t active_index) const;
  // Fields, indexes and table properties as a definition (what a client
  // rebuilds the table's field and index definitions from).
  TTableDefinition Definition() const;
};
// The server writes it from an open table (server/table_description.h).
TTableDescription ReadTableDescription(TWireMessage& msg, std::int64_t peer_version);

// Items the description and the create request share: a structure as its
// image, an index descriptor in its stored form.
template <typename T>
void WriteImage(TWireMessage& msg, const T& value) {
  msg.WriteItem(&value, std::int32_t(sizeof value));
}
void WriteIndexDescriptor(TWireMessage& msg, const TIndexDescriptor& d);

// --- Create table ---------------------------------------------------------------------------------
struct TCreateTableRequest {
  std::int32_t CursorHandle = 0;
  std::string TableName;
  std::uint8_t TableKind = 0;
  bool Overwrite = false;
  TTableDefinition Definition;
};
void WriteCreateTable(TWireMessage& msg, const TCreateTableRequest& request);
TCreateTableRequest ReadCreateTable(TWireMessage& msg);

// --- Record entries ---------------------------------------------------------------------------------
struct TRecordEntry {
  std::uint16_t Result = 0;
  TCursorState State;
  std::vector<std::uint8_t> Record;
};
void WriteRecordEntry(TWireMessage& msg, std::uint16_t result, const TCursorState& state,
                      std::span<const std::uint8_t> record);
TRecordEntry ReadRecordEntry(TWireMessage& msg, std::size_t key_length, std::size_t record_size);

// --- Keys and ranges -------------------------------------------------------------------------------
// Key records are taken at the size they have; the server checks them
// against the table's record size.
struct TFindRequest {
  std::int32_t CursorHandle = 0;
  std::vector<std::uint8_t> KeyRecord;
  std::uint16_t FieldCount = 0;
  bool Nearest = false;
};
void WriteFind(TWireMessage& msg, const TFindRequest& request);
TFindRequest ReadFind(TWireMessage& msg);

struct TRangeRequest {
  std::int32_t CursorHandle = 0;
  std::vector<std::uint8_t> StartRecord;
  std::uint16_t StartFields = 0;
  std::vector<std::uint8_t> EndRecord;
  std::uint16_t EndFields = 0;
};
void WriteRange(TWireMessage& msg, const TRangeRequest& request);
TRangeRequest ReadRange(TWireMessage& msg);

// --- BLOBs --------------------------------------------------------------------------------------------
struct TBlobValue {
  std::int32_t Handle = 0;
  std::uint8_t Flag = 0;
  std::vector<std::uint8_t> Data;
  bool operator==(const TBlobValue&) const = default;
};
void WriteBlobSection(TWireMessage& msg, std::span<const TBlobValue> values);
std::vector<TBlobValue> ReadBlobSection(TWireMessage& msg);

// --- Record blocks -------------------------------------------------------------------------------
struct TBlockBlob {
  std::uint16_t Field = 0;
  std::uint8_t Flag = 0;
  std::vector<std::uint8_t> Data;
  bool operator==(const TBlockBlob&) const = default;
};
struct TBlockRecord {
  std::vector<std::uint8_t> Record;
  std::vector<TBlockBlob> Blobs;
  // Bytes the record takes in a block.
  std::size_t WireSize() const noexcept;
};
void WriteBlockRecord(TWireMessage& msg, std::span<const std::uint8_t> record, std::span<const TBlockBlob> blobs);
// field_count bounds the field numbers of the values.
TBlockRecord ReadBlockRecord(TWireMessage& msg, std::size_t record_size, std::size_t field_count);

// A BLOB field of a record (null byte at field_offset, then the first block
// and the stamp): whether it refers to stored data (a chain), which is when
// the open-BLOB reply carries the value; and the handle of an open BLOB
// (the field holds minus the handle), 0 when it holds none.
bool BlobRefersToStoredData(std::span<const std::uint8_t> record, std::size_t field_offset) noexcept;
std::int32_t BlobHandleOf(std::span<const std::uint8_t> record, std::size_t field_offset) noexcept;

}  // namespace gavrix::remote
