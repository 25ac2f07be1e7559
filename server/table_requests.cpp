/*
 * Serves a logged-in session's directory, transaction, cursor, record and BLOB requests: each
 * request is read in its fixed item order, run on the engine's directories and cursors, and
 * answered into the reply. Directories and cursor objects live in two maps under int32 handles
 * from one counter; DirectoryOf and CursorObjectOf look them up and remember the directory, so
 * that Handle can re-raise an engine error with the table name made relative to it. table_users_
 * counts open cursors per directory and upper-cased table name, so only the first open of a table
 * carries its description. An engine directory is closed once nothing refers to it.
 */
#include "server/table_requests.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/files/table_context.h"
#include "engine/table/data_cursor.h"
#include "engine/table/field_types.h"
#include "engine/table/table_flush.h"
#include "remote/table_messages.h"
#include "server/table_description.h"

namespace gavrix::server {
namespace {

using namespace remote;
using TState = TDataCursor::TState;

// A read-ahead reply stops after about this many bytes of entries (at
// least one entry), whatever count the client asks for.
constexpr std::size_t kReadAheadBudget = std::size_t(1) << 20;

// Unknown handles, out-of-range flags and modes, and codes nothing serves all end here.
[[noreturn]] void RaiseInvalidRequest() { Engine().RaiseError(GAVRIX_REMOTEINVREQUEST); }

// The error names the table (and field); Handle may later strip the directory from the table name.
[[noreturn]] void RaiseFor(std::uint16_t code, std::string_view table, std::string_view field = {}) {
  Engine().RaiseError(
      TErrorInfo{.ErrorCode = code, .ErrorTableName = std::string(table), .ErrorFieldName = std::string(field)});
}

// The table's name within its directory: the data-file extension dropped;
// anything that could name a file elsewhere, or a hidden dot-file ("." or a
// leading "."), refused.
std::string SafeTableName(std::string_view raw) {
  // Blanks are trimmed, then the data-file extension is dropped in any case; a name that is only
  // the extension keeps it, since the name must be longer.
  std::string name = TrimBlanks(raw);
  const std::string& ext = Engine().TableDataExtension();
  if (name.size() > ext.size() && SameNameNoCase(std::string_view(name).substr(name.size() - ext.size()), ext))
    name.resize(name.size() - ext.size());
  // The explicit count of 4 keeps the embedded NUL, where a view built from the plain literal
  // would end.
  constexpr std::string_view kPathChars("/\\:\0", 4);
  // Refused examples: "", ".x", "a/b", "c:x" and "a..b"; the error quotes the raw name.
  if (name.empty() || name.front() == '.' || name.find_first_of(kPathChars) != std::string::npos ||
      name.find("..") != std::string::npos)
    RaiseFor(GAVRIX_OSEACCES, raw);
  return name;
}

// The reply to a record write acknowledges it, so the record must not wait
// in this process's cache, where a killed server would lose it. A shared
// table's write path flushes everything at once; an exclusive one keeps its
// changes cached, and here its BLOB and data files are written (chains
// first, then records, then the header that counts them). The index pages
// and waiting keys stay in memory under the index-write marker, which is on
// disk while they wait, so the next open after a crash rebuilds the
// indexes from the records. No OS flush: this guards against the end of
// the process, not of the machine. A transaction writes at its commit.
void WriteRecordsThrough(TDataTable& table) {
  if (!table.Exclusive() || table.ReadOnly() || table.InTransaction()) return;
  FlushTable(table, table.Data(), nullptr, table.Blobs(), TFlushOptions{});
}

std::string UpperName(std::string_view name) {
  std::string upper(name);
  // The cast to unsigned char keeps std::toupper defined for bytes above 0x7F; names differing
  // only in case get one key.
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The password of an encrypted table as the session knows it, else empty.
std::string PasswordOf(const TDataSession& session, const TDataHeader& header) {
  // Unencrypted tables and passwords the session does not hold both give an empty string.
  if (!header.Encrypted) return {};
  const TDataPassword* p = session.Passwords().FindByCheckValue(header.PasswordCheck);
  return p ? p->Text() : std::string();
}

std::vector<std::uint8_t> PositionKeyOf(const TDataCursor& c) {
  // Natural order: the key is the record number as 4 bytes in host order, 0 when the cursor is
  // neither on nor between records.
  if (c.CurrentIndex() < 0) {
    const std::int32_t n = c.State() == TState::OnRecord || c.State() == TState::Between
                               ? std::int32_t(c.RecordNumber())
                               : 0;
    std::vector<std::uint8_t> key(4);
    std::memcpy(key.data(), &n, 4);
    return key;
  }
  std::vector<std::uint8_t> key = c.PositionKey();
  // Padded with zeros or cut to the index's key length, so a 6-byte position key on a 10-byte
  // index gets 4 zero bytes.
  key.resize(c.Table().Key(std::size_t(c.CurrentIndex())).KeyLength(), 0);
  return key;
}

TCursorState StateOf(TDataCursor& c) {
  TCursorState s;
  s.ViewRecordCount = std::int32_t(c.RecordCount());  // refreshes the header of a shared table
  s.LogicalRecord = std::int32_t(c.Position());
  const TDataHeader& h = c.Data().Header();
  s.PhysicalRecord = c.OnRecord() ? std::int32_t(c.RecordNumber()) : 0;
  s.NextRecordMinusOne = h.NextRecord - 1;
  s.LastAutoIncValue = h.LastAutoIncValue;
  s.LastUpdateDays = h.LastWriteTime + kDateTimeDayOffset;
  s.RecordCount = h.RecordCount;
  s.PositionKey = PositionKeyOf(c);
  // Flag A is the state's number, read back by PositionFromStd; flag B is 1 only at Eof.
  s.PositionFlagA = std::uint8_t(c.State());
  s.PositionFlagB = c.State() == TState::Eof ? 1 : 0;
  return s;
}

// Puts the cursor where the client's Std prefix says, unless it stands
// there already (force: re-read it in any case).
void PositionFromStd(TDataCursor& c, const TStdPrefix& p, bool force = false) {
  // A flag A beyond Between names no state and is refused before the cast.
  if (p.PositionFlagA > std::uint8_t(TState::Between)) RaiseInvalidRequest();
  const TState state{p.PositionFlagA};
  const bool off_record = state == TState::Bof || state == TState::Eof;
  // When the cursor is already in that state and, on or between records, at the same key, nothing
  // is re-read.
  if (!force && c.State() == state && (off_record || PositionKeyOf(c) == p.PositionKey)) return;
  std::int64_t record_number = 0;
  // In natural order the record number comes from the 4-byte key; indexed positions and Bof or Eof
  // pass 0 and go by the key.
  if (c.CurrentIndex() < 0 && !off_record) {
    if (p.PositionKey.size() != 4) RaiseFor(GAVRIX_INVALIDKEY, c.TableName());
    std::int32_t n;
    std::memcpy(&n, p.PositionKey.data(), 4);
    record_number = n;
  }
  c.RestorePosition(state, record_number, p.PositionKey);
}

std::vector<std::uint8_t> ReadRecord(TWireMessage& request, const TDataCursor& c) {
  // The item is read into a buffer from NewRecordBuffer, sized for the open table.
  std::vector<std::uint8_t> record = c.NewRecordBuffer();
  request.ReadItem(record);
  return record;
}

// The values of the BLOB section go into the open BLOBs the record names
// (its fields hold minus their handles); they are written with the record.
void StoreBlobValues(TDataCursor& c, std::span<std::uint8_t> record, std::span<const TBlobValue> values) {
  for (const TBlobValue& v : values) {
    // A value's handle is matched against the handle each BLOB field of the record holds; handles
    // of 0 or below never match and raise GAVRIX_INVALIDBLOBHANDLE.
    int field = 0;
    for (const TFieldDescriptor& f : c.Data().Fields())
      if (IsBlobType(f.Type) && v.Handle > 0 && BlobHandleOf(record, f.Offset) == v.Handle) {
        field = f.FieldNumber;
        break;
      }
    if (field == 0) RaiseFor(GAVRIX_INVALIDBLOBHANDLE, c.TableName());
    // Truncating to 0 before writing at 0 replaces the whole value: a 10-byte BLOB given 4 bytes
    // ends up 4 bytes long.
    c.TruncateBlob(field, record, 0);
    c.WriteBlob(field, record, 0, v.Data);
  }
}

// A key record must be a record of the table: its key fields are read at
// the record's offsets.
void CheckKeyRecord(const TDataCursor& c, std::span<const std::uint8_t> record) {
  // The size must equal the table's record size exactly; the error names the current index.
  if (record.size() == std::size_t(c.RecordSize())) return;
  Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_INVALIDKEY,
                                 .ErrorTableName = c.TableName(),
                                 .ErrorIndexName = c.IndexName(c.CurrentIndex())});
}

// Strips the directory from a table name an engine error carries.
bool MakeRelative(std::string& table, const TDataDirectory& directory) {
  std::string prefix = directory.Path();
  // With path "/db/x" the prefix is "/db/x/", so "/db/x/orders" becomes "orders"; an empty or root
  // prefix, a name no longer than the prefix or one outside it stays as it was and false is
  // returned.
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  if (prefix.size() <= 1 || table.size() <= prefix.size() || table.compare(0, prefix.size(), prefix) != 0)
    return false;
  table.erase(0, prefix.size());
  return true;
}

}  // namespace

// directory is set when the object is made; cursor is null until OPENCURSOR and again after
// CLOSECURSOR; table_key pairs with directory as the table_users_ key.
struct TTableRequests::TCursorObject {
  TDataDirectory* directory = nullptr;
  std::unique_ptr<TDataCursor> cursor;  // while a table is open
  std::string table_key;                // upper-cased name of the open table
};

TTableRequests::TTableRequests(TTableRequestContext context) : context_(std::move(context)) {}

TTableRequests::~TTableRequests() { CloseAll(); }

// The record-block codes are served only when the configuration allows them; every other listed
// code is served.
bool TTableRequests::Serves(std::uint16_t code) const noexcept {
  switch (code) {
    case REQUEST_ADDRECORDBLOCK:
    case REQUEST_READFIRSTRECORDBLOCK:
    case REQUEST_READNEXTRECORDBLOCK:
      return context_.serve_record_blocks;
    case REQUEST_SETINDEXNAME:
    case REQUEST_GETTABLENAMES:
    case REQUEST_OPENDATADIR:
    case REQUEST_CLOSEDATADIR:
    case REQUEST_STARTTRANS:
    case REQUEST_COMMITTRANS:
    case REQUEST_ROLLBACKTRANS:
    case REQUEST_CREATECURSOR:
    case REQUEST_OPENCURSOR:
    case REQUEST_CLOSECURSOR:
    case REQUEST_FREECURSOR:
    case REQUEST_SETTOBEGIN:
    case REQUEST_SETTOEND:
    case REQUEST_GETCURRECORD:
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD:
    case REQUEST_APPENDRECORD:
    case REQUEST_MODIFYRECORD:
    case REQUEST_DELETERECORD:
    case REQUEST_REFRESH:
    case REQUEST_FIND:
    case REQUEST_SETRANGE:
    case REQUEST_RESETRANGE:
    case REQUEST_GETDATAHEADER:
    case REQUEST_TABLEEXISTS:
    case REQUEST_REPAIRTABLE:
    case REQUEST_CREATETABLE:
    case REQUEST_DELETETABLE:
    case REQUEST_OPENBLOB:
    case REQUEST_FREEALLBLOBS:
      return true;
    default:
      return false;
  }
}

void TTableRequests::Handle(std::uint16_t code, TWireMessage& request, TWireMessage& reply) {
  // Cleared for each request so that an error of a request that looked up no handle is not
  // rewritten with an earlier request's directory.
  request_directory_ = nullptr;
  try {
    Dispatch(code, request, reply);
  } catch (const EGavrixEngineError& e) {
    TErrorInfo info = e.Info();
    // When a prefix was stripped the error is raised anew with the shorter name; otherwise the
    // original exception propagates unchanged.
    if (request_directory_ && MakeRelative(info.ErrorTableName, *request_directory_)) Engine().RaiseError(info);
    throw;
  }
}

void TTableRequests::Dispatch(std::uint16_t code, TWireMessage& request, TWireMessage& reply) {
  switch (code) {
    case REQUEST_OPENDATADIR:
      return OpenDataDir(request, reply);
    case REQUEST_CLOSEDATADIR: {
      // An unknown handle is ignored. The handle is erased before ReleaseDirectory so that it no
      // longer counts as a use.
      const auto it = directories_.find(request.ReadValue<std::int32_t>());
      if (it == directories_.end()) return;
      TDataDirectory* directory = it->second;
      directories_.erase(it);
      return ReleaseDirectory(directory);
    }
    case REQUEST_GETTABLENAMES: {
      // Reply: the count as int32, then each name.
      const std::vector<std::string> names = DirectoryOf(request.ReadValue<std::int32_t>()).TableNames();
      reply.WriteValue(std::int32_t(names.size()));
      for (const std::string& name : names) reply.WriteString(name);
      return;
    }
    case REQUEST_TABLEEXISTS: {
      TDataDirectory& directory = DirectoryOf(request.ReadValue<std::int32_t>());
      // Reply: one byte, 1 when the table exists.
      reply.WriteValue(std::uint8_t(directory.TableExists(SafeTableName(request.ReadString()))));
      return;
    }
    case REQUEST_REPAIRTABLE: {
      TDataDirectory& directory = DirectoryOf(request.ReadValue<std::int32_t>());
      const TRepairReport r = directory.RepairTable(SafeTableName(request.ReadString()));
      // Six int64 items in this fixed order.
      for (std::int64_t value : {r.CountedRecords, r.RecoveredRecords, r.LeftOutSlots, r.RecordCount,
                                 r.IndexesRebuilt, r.FreedBlobBlocks})
        reply.WriteValue(value);
      return;
    }
    case REQUEST_STARTTRANS: {
      TDataDirectory& directory = DirectoryOf(request.ReadValue<std::int32_t>());
      // A count of 0 or below reads no names and starts the transaction with an empty list.
      const auto count = request.ReadValue<std::int32_t>();
      std::vector<std::string> tables;
      for (std::int32_t i = 0; i < count; ++i) tables.push_back(SafeTableName(request.ReadString()));
      directory.StartTransaction(tables);
      return;
    }
    case REQUEST_COMMITTRANS: {
      TDataDirectory& directory = DirectoryOf(request.ReadValue<std::int32_t>());
      // Two flag bytes are consumed and not used.
      request.ReadValue<std::uint8_t>();
      request.ReadValue<std::uint8_t>();
      directory.CommitActiveTransaction();
      return;
    }
    case REQUEST_ROLLBACKTRANS: {
      TDataDirectory& directory = DirectoryOf(request.ReadValue<std::int32_t>());
      // Rolling back with no transaction active does nothing.
      if (directory.InTransaction()) directory.Rollback();
      return;
    }
    case REQUEST_CREATECURSOR: {
      TDataDirectory& directory = DirectoryOf(request.ReadValue<std::int32_t>());
      // The cursor object shares the handle counter with directories and has no table until
      // OPENCURSOR.
      const std::int32_t handle = NewHandle();
      cursors_[handle] = std::make_unique<TCursorObject>(TCursorObject{.directory = &directory});
      reply.WriteValue(handle);
      return;
    }
    case REQUEST_OPENCURSOR:
      return OpenCursor(request, reply);
    case REQUEST_CLOSECURSOR: {
      const auto it = cursors_.find(request.ReadValue<std::int32_t>());
      // Unknown handles are ignored; the object and its handle stay, so the same handle can open
      // another table.
      if (it != cursors_.end()) CloseCursor(*it->second);
      return;
    }
    case REQUEST_FREECURSOR: {
      const auto it = cursors_.find(request.ReadValue<std::int32_t>());
      if (it == cursors_.end()) return;
      CloseCursor(*it->second);
      // The directory is taken before erase frees the object, then released if nothing else uses
      // it.
      TDataDirectory* directory = it->second->directory;
      cursors_.erase(it);
      return ReleaseDirectory(directory);
    }
    case REQUEST_SETTOBEGIN:
    case REQUEST_SETTOEND:
    case REQUEST_RESETRANGE: {
      TDataCursor& c = *OpenCursorOf(request.ReadValue<std::int32_t>()).cursor;
      // Begin and end are set through RestorePosition with no key; the reply is the new cursor
      // state.
      if (code == REQUEST_SETTOBEGIN) c.RestorePosition(TState::Bof, 0, {});
      if (code == REQUEST_SETTOEND) c.RestorePosition(TState::Eof, 0, {});
      if (code == REQUEST_RESETRANGE) c.CancelRange();
      WriteCursorState(reply, StateOf(c));
      return;
    }
    case REQUEST_REFRESH:
      return Refresh(request, reply);
    case REQUEST_FIND:
      return Find(request, reply);
    case REQUEST_SETRANGE:
      return SetRange(request, reply);
    case REQUEST_GETCURRECORD:
      return GetCurrentRecord(request, reply);
    case REQUEST_ADDRECORDBLOCK:
      return AddRecordBlock(request, reply);
    case REQUEST_READFIRSTRECORDBLOCK:
    case REQUEST_READNEXTRECORDBLOCK:
      return ReadRecordBlock(code, request, reply);
    case REQUEST_SETINDEXNAME:
      return SetIndexName(request, reply);
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD:
      return ReadRecords(code, request, reply);
    case REQUEST_APPENDRECORD:
    case REQUEST_MODIFYRECORD:
    case REQUEST_DELETERECORD:
      return WriteRecord(code, request, reply);
    case REQUEST_GETDATAHEADER:
      return GetDataHeader(request, reply);
    case REQUEST_DELETETABLE: {
      TCursorObject& object = CursorObjectOf(request.ReadValue<std::int32_t>());
      const std::string raw = request.ReadString();
      const std::string name = SafeTableName(raw);
      // A table open on this cursor object blocks deleting through it; the deletion runs on a
      // temporary cursor.
      if (object.cursor) RaiseFor(GAVRIX_TABLEOPEN, raw);
      TDataCursor(*object.directory, name).DeleteTable();
      return;
    }
    case REQUEST_CREATETABLE:
      return CreateTable(request);
    case REQUEST_OPENBLOB:
      return OpenBlob(request, reply);
    case REQUEST_FREEALLBLOBS: {
      TDataCursor& c = *OpenCursorOf(request.ReadValue<std::int32_t>()).cursor;
      request.ReadValue<std::uint8_t>();
      c.FreeBlobs();
      return;
    }
    default:
      RaiseInvalidRequest();
  }
}

// --- Handles ----------------------------------------------------------------------------------

std::int32_t TTableRequests::NewHandle() {
  // Wraps from INT32_MAX to 1, so handles stay positive, and skips any handle in either map: last
  // 5 with 6 in use gives 7.
  do {
    last_handle_ = last_handle_ == INT32_MAX ? 1 : last_handle_ + 1;
  } while (directories_.contains(last_handle_) || cursors_.contains(last_handle_));
  return last_handle_;
}

TDataDirectory& TTableRequests::DirectoryOf(std::int32_t handle) {
  const auto it = directories_.find(handle);
  if (it == directories_.end()) RaiseInvalidRequest();
  // Remembered so that Handle can make an engine error's table name relative to this directory.
  request_directory_ = it->second;
  return *it->second;
}

TTableRequests::TCursorObject& TTableRequests::CursorObjectOf(std::int32_t handle) {
  const auto it = cursors_.find(handle);
  if (it == cursors_.end()) RaiseInvalidRequest();
  request_directory_ = it->second->directory;
  return *it->second;
}

TTableRequests::TCursorObject& TTableRequests::OpenCursorOf(std::int32_t handle) {
  TCursorObject& object = CursorObjectOf(handle);
  // A created but unopened cursor object serves no record request.
  if (!object.cursor) RaiseInvalidRequest();
  return object;
}

void TTableRequests::CloseCursor(TCursorObject& object) noexcept {
  // An object with no open table changes no count.
  if (!object.cursor) return;
  object.cursor.reset();
  const auto it = table_users_.find({object.directory, object.table_key});
  // At zero the entry is erased, so the next open of that table in that directory sends its
  // description again.
  if (it != table_users_.end() && --it->second <= 0) table_users_.erase(it);
}

void TTableRequests::ReleaseDirectory(TDataDirectory* directory) noexcept {
  // Callers remove their own reference first; the directory is closed in the engine only when no
  // directory handle and no cursor object still points at it.
  const bool in_use =
      std::any_of(directories_.begin(), directories_.end(), [&](const auto& d) { return d.second == directory; }) ||
      std::any_of(cursors_.begin(), cursors_.end(), [&](const auto& c) { return c.second->directory == directory; });
  if (!in_use) context_.engine->CloseDirectory(*directory);
}

void TTableRequests::CloseAll() noexcept {
  // Cursors close first, before any directory they use is closed.
  for (auto& [handle, object] : cursors_) CloseCursor(*object);
  std::vector<TDataDirectory*> used;
  for (const auto& [handle, object] : cursors_) used.push_back(object->directory);
  for (const auto& [handle, directory] : directories_) used.push_back(directory);
  cursors_.clear();
  directories_.clear();
  table_users_.clear();
  // Sorting and unique leave each directory once, so two cursors and a handle on one directory
  // close it once.
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  for (TDataDirectory* directory : used) context_.engine->CloseDirectory(*directory);
}

// --- Requests ---------------------------------------------------------------------------------

void TTableRequests::OpenDataDir(TWireMessage& request, TWireMessage& reply) {
  const std::string name = TrimBlanks(request.ReadString());
  // Only clients at kVersionKeepTablesOpen or later send the keep byte; for older ones it is not
  // read and the directory's setting is left alone.
  const bool has_keep = context_.client_version >= kVersionKeepTablesOpen;
  const bool keep = has_keep && request.ReadValue<std::uint8_t>() != 0;
  // The memory database name matches in any case; any other name goes through database_directory,
  // which raises GAVRIX_REMOTENODB for names not configured.
  const std::string path = SameNameNoCase(name, kMemoryDatabaseName) ? std::string(kMemoryDatabaseName)
                                                                       : context_.database_directory(name);
  TDataDirectory& directory = context_.engine->OpenDirectory(path);
  if (has_keep) directory.SetKeepTablesOpen(keep);
  const std::int32_t handle = NewHandle();
  directories_[handle] = &directory;
  // Reply: the handle, then the directory's read-only flag.
  reply.WriteValue(handle);
  reply.WriteValue(std::uint8_t(directory.ReadOnly()));
}

void TTableRequests::CreateTable(TWireMessage& request) {
  TCreateTableRequest r = ReadCreateTable(request);
  // The cursor object supplies the directory; one with a table already open is refused below.
  TCursorObject& object = CursorObjectOf(r.CursorHandle);
  const std::string name = SafeTableName(r.TableName);
  if (object.cursor) RaiseFor(GAVRIX_TABLEOPEN, r.TableName);
  TDataDirectory& directory = *object.directory;
  if (r.Overwrite && directory.TableExists(name)) {
    // A definition that cannot be created must not cost the old table.
    TTableDefinition check = r.Definition;
    ValidateTableDefinition(check, name);
    TDataCursor(directory, name, true).DeleteTable();
  }
  TDataCursor(directory, name, true).CreateTable(std::move(r.Definition));
}

void TTableRequests::OpenCursor(TWireMessage& request, TWireMessage& reply) {
  TCursorObject& object = CursorObjectOf(request.ReadValue<std::int32_t>());
  const std::string name = SafeTableName(request.ReadString());
  const bool exclusive = request.ReadValue<std::uint8_t>() != 0;
  const bool read_only = request.ReadValue<std::uint8_t>() != 0;
  // Any table open on this object is closed first; if the new open then fails, the object is left
  // with none.
  CloseCursor(object);
  auto cursor = std::make_unique<TDataCursor>(*object.directory, name, exclusive, read_only);
  // If OpenTable raises, the local unique_ptr frees the cursor before any count changes.
  cursor->OpenTable();
  // The state is taken right after the open, before the description is written.
  const TCursorState state = StateOf(*cursor);
  std::string key = UpperName(cursor->Table().Name());
  // operator[] starts an unseen table at 0, so only its first cursor in this directory gets the
  // description; the reply is the description (first only), the state and the index byte.
  int& users = table_users_[{object.directory, key}];
  if (users == 0) {
    const std::string password = PasswordOf(*context_.engine, cursor->Data().Header());
    WriteTableDescription(reply, cursor->Table(), cursor->ReadOnly(), password, context_.client_version);
  }
  WriteCursorState(reply, state);
  // kNaturalOrderIndex stands for no index.
  reply.WriteValue(cursor->CurrentIndex() < 0 ? kNaturalOrderIndex : std::uint8_t(cursor->CurrentIndex()));
  // Counted and stored only after the reply is written.
  ++users;
  object.cursor = std::move(cursor);
  object.table_key = std::move(key);
}

void TTableRequests::WriteRecord(std::uint16_t code, TWireMessage& request, TWireMessage& reply) {
  // Items: prefix, record, and for append and modify a reposition byte and the BLOB section.
  const TStdPrefix p = ReadStdPrefix(request);
  TDataCursor& c = *OpenCursorOf(p.CursorHandle).cursor;
  std::vector<std::uint8_t> record = ReadRecord(request, c);
  if (code == REQUEST_DELETERECORD) {
    // Delete acts at the client's position, restored first.
    PositionFromStd(c, p);
    c.DeleteRecord(record);
  } else {
    const bool reposition = request.ReadValue<std::uint8_t>() != 0;
    const std::vector<TBlobValue> blobs = ReadBlobSection(request);
    // Modify restores the position before the BLOBs are stored; append needs none.
    if (code == REQUEST_MODIFYRECORD) PositionFromStd(c, p);
    StoreBlobValues(c, record, blobs);
    if (code == REQUEST_APPENDRECORD) {
      c.AppendRecord(record, TAppendOptions{.PositionOnIt = reposition});
      // Append moved the cursor; without reposition it is forced back to the client's position and
      // that record is re-read.
      if (!reposition) PositionFromStd(c, p, true);
    } else {
      c.ModifyRecord(record, true, false, reposition);
    }
    // The client frees its BLOB buffers after a successful post.
    c.FreeBlobs();
  }
  // Reached only after the write succeeded, and before the state for the reply is taken.
  WriteRecordsThrough(c.Table());
  WriteCursorState(reply, StateOf(c));
}

void TTableRequests::ReadRecords(std::uint16_t code, TWireMessage& request, TWireMessage& reply) {
  const TStdPrefix p = ReadStdPrefix(request);
  const std::int32_t wanted = request.ReadValue<std::int32_t>();
  TDataCursor& c = *OpenCursorOf(p.CursorHandle).cursor;
  PositionFromStd(c, p);
  const bool forward = code == REQUEST_GETNEXTRECORD;
  // Example: 1000-byte records and an 8-byte key make 1072-byte entries; the budget then allows
  // 978, so a request for 5000 gets at most 978 and one for 0 gets 1.
  const std::size_t entry_size = std::size_t(c.RecordSize()) + p.PositionKey.size() + 64;
  const std::int32_t limit =
      std::clamp<std::int32_t>(wanted, 1, std::int32_t(std::max<std::size_t>(1, kReadAheadBudget / entry_size)));
  for (std::int32_t i = 0; i < limit; ++i) {
    bool found = false;
    TCursorState state;
    try {
      found = forward ? c.Next() : c.Prior();
      // The state is taken inside the try, so its errors count as the fetch's.
      state = StateOf(c);
    } catch (const EGavrixEngineError&) {
      // The first fetch reports its error; a later one ends the entries,
      // and the client's next request meets the error with its context.
      if (i == 0) throw;
      break;
    }
    if (!found) {
      // End reached: one entry with GAVRIX_EOF or GAVRIX_BOF and an empty record closes the list.
      WriteRecordEntry(reply, forward ? GAVRIX_EOF : GAVRIX_BOF, state, c.NewRecordBuffer());
      break;
    }
    WriteRecordEntry(reply, 0, state, c.Current());
  }
}

void TTableRequests::AddRecordBlock(TWireMessage& request, TWireMessage& reply) {
  TDataCursor& c = *OpenCursorOf(request.ReadValue<std::int32_t>()).cursor;
  const std::int32_t count = request.ReadValue<std::int32_t>();
  // A count of 0 appends nothing yet still answers with the count and state.
  if (count < 0) RaiseInvalidRequest();
  const std::size_t record_size = std::size_t(c.RecordSize());
  const std::size_t field_count = c.Data().Fields().size();
  std::int32_t appended = 0;
  try {
    for (; appended < count; ++appended) {
      TBlockRecord r = ReadBlockRecord(request, record_size, field_count);
      // Each BLOB value of the record goes into a fresh BLOB opened for writing before the record
      // is appended.
      for (const TBlockBlob& b : r.Blobs) {
        const TFieldDescriptor* f = c.Data().FieldByNumber(b.Field);
        // The field named must exist and be a BLOB; an unknown field is reported with an empty
        // name.
        if (!f || !IsBlobType(f->Type)) RaiseFor(GAVRIX_NOTABLOB, c.TableName(), f ? f->Name.Get() : "");
        // The field refers to nothing yet: the value goes into a new BLOB.
        std::memset(r.Record.data() + f->Offset + 1, 0, 4);
        c.OpenBlob(b.Field, r.Record, TBlobOpenMode::ReadWrite);
        c.WriteBlob(b.Field, r.Record, 0, b.Data);
      }
      // Each record's BLOBs are freed once it is appended, so none carry into the next record.
      c.AppendRecord(r.Record);
      c.FreeBlobs();
    }
  } catch (const EGavrixEngineError& e) {
    // The records before this one stay; the reply says how many they are
    // and why this one failed, in the error reply's own items.
    c.FreeBlobs();
    TErrorInfo info = e.Info();
    if (request_directory_) MakeRelative(info.ErrorTableName, *request_directory_);
    // The reply then holds the error items, followed by the count and state as on success.
    WriteErrorReply(reply, info, context_.client_version);
  }
  // The count acknowledges the records appended: once per block, as the
  // per-record path does once per record.
  WriteRecordsThrough(c.Table());
  reply.WriteValue(appended);
  WriteCursorState(reply, StateOf(c));
}

void TTableRequests::ReadRecordBlock(std::uint16_t code, TWireMessage& request, TWireMessage& reply) {
  TStdPrefix p;
  // The first block starts at Bof from only a handle; a next block reads the full Std prefix and
  // continues from the client's position.
  if (code == REQUEST_READNEXTRECORDBLOCK) {
    p = ReadStdPrefix(request);
  } else {
    p.CursorHandle = request.ReadValue<std::int32_t>();
    p.PositionFlagA = std::uint8_t(TState::Bof);
  }
  const std::int32_t wanted = request.ReadValue<std::int32_t>();
  TDataCursor& c = *OpenCursorOf(p.CursorHandle).cursor;
  PositionFromStd(c, p);
  // The count goes first: its item is filled in once the records are in.
  reply.WriteValue(std::int32_t(0));
  // Offset of the 4-byte placeholder just written.
  const std::size_t count_at = reply.WritePosition() - 4;
  std::int32_t sent = 0;
  std::size_t bytes = 0;
  bool end = false;
  std::vector<TBlockBlob> blobs;
  // At least one record, even for a count of 0 or below; the budget is checked before each record,
  // so the record that crosses kRecordBlockBudget is still sent with its BLOBs.
  while (sent < std::max(wanted, 1) && bytes < kRecordBlockBudget) {
    if (!c.Next()) {
      end = true;
      break;
    }
    blobs.clear();
    std::vector<std::uint8_t> record = c.Current();
    for (const TFieldDescriptor& f : c.Data().Fields()) {
      // Only BLOB fields that refer to stored data get a BLOB item; their values are read whole
      // and closed at once.
      if (!IsBlobType(f.Type) || !BlobRefersToStoredData(record, f.Offset)) continue;
      TBlockBlob b{.Field = std::uint16_t(f.FieldNumber)};
      b.Data.resize(std::size_t(c.OpenBlob(f.FieldNumber, record, TBlobOpenMode::Read)));
      c.ReadBlob(f.FieldNumber, record, 0, b.Data);
      c.CloseBlob(f.FieldNumber, record);
      bytes += b.Data.size();
      blobs.push_back(std::move(b));
    }
    WriteBlockRecord(reply, c.Current(), blobs);
    bytes += record.size();
    ++sent;
  }
  // The placeholder gets the number of records actually sent.
  reply.Patch(count_at, &sent, sizeof sent);
  // 1 only when Next found no more records.
  reply.WriteValue(std::uint8_t(end));
  WriteCursorState(reply, StateOf(c));
}

void TTableRequests::SetIndexName(TWireMessage& request, TWireMessage& reply) {
  TDataCursor& c = *OpenCursorOf(request.ReadValue<std::int32_t>()).cursor;
  const std::string name = TrimBlanks(request.ReadString());
  // A blank name selects natural order; either way the cursor restarts at Bof.
  if (name.empty()) {
    c.SetIndex(TDataCursor::kNaturalOrder);
  } else {
    c.SetIndex(std::string_view(name));
  }
  c.RestorePosition(TState::Bof, 0, {});
  WriteCursorState(reply, StateOf(c));
  reply.WriteValue(c.CurrentIndex() < 0 ? kNaturalOrderIndex : std::uint8_t(c.CurrentIndex()));
}

void TTableRequests::Refresh(TWireMessage& request, TWireMessage& reply) {
  const TStdPrefix p = ReadStdPrefix(request);
  TDataCursor& c = *OpenCursorOf(p.CursorHandle).cursor;
  // Read from the files again, whatever the cursor holds.
  PositionFromStd(c, p, true);
  std::uint16_t result = 0;
  // Only a deleted record is reported in the entry; any other engine error propagates.
  if (c.OnRecord()) {
    try {
      c.Refresh();
    } catch (const EGavrixEngineError& e) {
      if (e.ErrorCode() != GAVRIX_KEYORRECDELETED) throw;
      result = e.ErrorCode();
    }
  } else {
    // The client stood on a record that is no longer where it was.
    result = p.PositionFlagA == std::uint8_t(TState::OnRecord) ? GAVRIX_KEYORRECDELETED : GAVRIX_NOCURRREC;
  }
  // A non-zero result sends an empty record buffer.
  WriteRecordEntry(reply, result, StateOf(c), result == 0 ? c.Current() : c.NewRecordBuffer());
}

void TTableRequests::Find(TWireMessage& request, TWireMessage& reply) {
  const TFindRequest r = ReadFind(request);
  TDataCursor& c = *OpenCursorOf(r.CursorHandle).cursor;
  CheckKeyRecord(c, r.KeyRecord);
  TEngineCursor& seam = c;
  std::uint16_t result = 0;
  // Nearest misses with GAVRIX_EOF, exact with GAVRIX_RECNOTFOUND; the record is sent only when
  // the cursor stands on one.
  if (r.Nearest) {
    if (!seam.FindNearest(r.KeyRecord, r.FieldCount)) result = GAVRIX_EOF;
  } else if (!seam.FindKey(r.KeyRecord, r.FieldCount)) {
    result = GAVRIX_RECNOTFOUND;
  }
  WriteRecordEntry(reply, result, StateOf(c), c.OnRecord() ? c.Current() : c.NewRecordBuffer());
}

void TTableRequests::SetRange(TWireMessage& request, TWireMessage& reply) {
  const TRangeRequest r = ReadRange(request);
  TDataCursor& c = *OpenCursorOf(r.CursorHandle).cursor;
  // Both bounds are checked before the range is set.
  CheckKeyRecord(c, r.StartRecord);
  CheckKeyRecord(c, r.EndRecord);
  c.SetRange(r.StartRecord, r.StartFields, r.EndRecord, r.EndFields);
  WriteCursorState(reply, StateOf(c));
}

void TTableRequests::GetCurrentRecord(TWireMessage& request, TWireMessage& reply) {
  const TStdPrefix p = ReadStdPrefix(request);
  TDataCursor& c = *OpenCursorOf(p.CursorHandle).cursor;
  ReadRecord(request, c);  // the client's buffer: the record comes back whole
  // With the byte set EditRecord runs, else Refresh; a deleted record becomes the result, other
  // errors propagate.
  const bool lock = request.ReadValue<std::uint8_t>() != 0;
  PositionFromStd(c, p);
  std::uint16_t result = 0;
  // Restoring the position may leave the cursor off any record, answered GAVRIX_NOCURRREC.
  if (!c.OnRecord()) {
    result = GAVRIX_NOCURRREC;
  } else {
    try {
      lock ? c.EditRecord() : c.Refresh();
    } catch (const EGavrixEngineError& e) {
      if (e.ErrorCode() != GAVRIX_KEYORRECDELETED) throw;
      result = e.ErrorCode();
    }
  }
  WriteRecordEntry(reply, result, StateOf(c), result == 0 ? c.Current() : c.NewRecordBuffer());
}

void TTableRequests::OpenBlob(TWireMessage& request, TWireMessage& reply) {
  TDataCursor& c = *OpenCursorOf(request.ReadValue<std::int32_t>()).cursor;
  const std::uint16_t field = request.ReadValue<std::uint16_t>();
  std::vector<std::uint8_t> record = ReadRecord(request, c);
  const std::uint8_t mode = request.ReadValue<std::uint8_t>();
  // Two more bytes are consumed and not used; only the Read and ReadWrite modes are accepted.
  request.ReadValue<std::uint8_t>();
  request.ReadValue<std::uint8_t>();
  if (mode != std::uint8_t(TBlobOpenMode::Read) && mode != std::uint8_t(TBlobOpenMode::ReadWrite))
    RaiseInvalidRequest();
  const TFieldDescriptor* f = c.Data().FieldByNumber(field);
  // Field 0 or a non-BLOB field is refused; an unknown number is reported as its digits.
  if (!f || field == 0 || !IsBlobType(f->Type))
    RaiseFor(GAVRIX_NOTABLOB, c.TableName(), f ? f->Name.Get() : std::to_string(field));
  // Checked on the record as the client sent it, before OpenBlob; the record is then echoed as it
  // stands after the open.
  const bool stored = BlobRefersToStoredData(record, f->Offset);
  const std::int64_t size = c.OpenBlob(field, record, TBlobOpenMode(mode));
  reply.WriteItem(record);
  // Without stored data the reply is the record alone; else the int32 size and, when above 0, the
  // bytes.
  if (!stored) return;
  std::vector<std::uint8_t> value(static_cast<std::size_t>(size));
  // The value is read whole from offset 0.
  c.ReadBlob(field, record, 0, value);
  reply.WriteValue(std::int32_t(size));
  if (size > 0) reply.WriteItem(value);
}

void TTableRequests::GetDataHeader(TWireMessage& request, TWireMessage& reply) {
  TCursorObject& object = CursorObjectOf(request.ReadValue<std::int32_t>());
  const std::string name = SafeTableName(request.ReadString());
  TDataDirectory& directory = *object.directory;
  TDataHeader header{};
  // An open table's header comes from memory; otherwise the data file's header is read directly,
  // read-only, without opening the table in the directory.
  if (const TDataTable* table = directory.FindTable(name); table && table->Opened()) {
    header = table->Data().Header();
  } else {
    TSimpleTableContext context;
    TDataFile file(directory.DataFileName(name), name, directory.InMemory(), context);
    file.SetReadOnly(true);
    file.Open();
    file.ReadHeader();
    header = file.Header();
  }
  // The header goes as raw bytes of its in-memory size, then the password if the session holds it.
  reply.WriteItem(&header, std::int32_t(sizeof header));
  reply.WriteString(PasswordOf(*context_.engine, header));
}

}  // namespace gavrix::server
