// TTableRequests: the database, table, cursor, record and BLOB requests of
// one server session, run on the session's engine session.
//
// Handles. Database handles (REQUEST_OPENDATADIR .. CLOSEDATADIR) and
// cursor handles (REQUEST_CREATECURSOR .. FREECURSOR) are numbers of this
// object, drawn from one counter so that the two kinds never share a
// number. Every request checks the handle it names; an unknown one is the
// engine error GAVRIX_REMOTEINVREQUEST, never a crash. Closing a cursor,
// freeing it and closing a database never fail.
//
// Lifetimes:
//   database handle: OPENDATADIR --> CLOSEDATADIR (or CloseAll)
//   cursor object:   CREATECURSOR --> FREECURSOR; bound to the directory of
//                    its database handle, which it keeps alive
//   cursor table:    closed --OPENCURSOR--> open --CLOSECURSOR--> closed
// The engine's directory object is released when no database handle and no
// cursor object refers to it any more.
//
// Table description. The client keeps one table object per table while at
// least one of its cursors has the table open, and reads the description
// block exactly when it makes that object: the open-cursor reply carries
// the block when no other cursor of this session has the table open.
//
// Positions. Record requests begin with the Std prefix (table_messages.h):
// when it names another position than the cursor's own, the cursor is put
// there first (a key search in the active index, or the record number in
// natural order); a matching position leaves the cursor as it is, so an
// edit begun by GETCURRECORD with its lock flag survives until the modify.
//
// Table names. A name is the table's file name without the data-file
// extension, relative to the database directory. A name that is empty or
// holds "/", "\", ":", "..", or a NUL character (any path, absolute or
// escaping), or that is "." or begins with "." (a hidden dot-file), is
// refused with GAVRIX_OSEACCES ("Access denied to table or backup file")
// and never opened. Error replies name tables relative to the database
// directory.
//
// Item layouts served here (beyond those in table_messages.h):
//   GETCURRECORD   Std, [record] buffer, [1] lock -> [2] result, CursorState, [record]
//   MODIFYRECORD   Std, [record], [1] reposition, BLOB section -> CursorState
//   ADDRECORDBLOCK, READFIRSTRECORDBLOCK, READNEXTRECORDBLOCK, SETINDEXNAME,
//   SETTOBEGIN, SETTOEND, FIND, SETRANGE, RESETRANGE, DELETERECORD, REFRESH
//                  as in table_messages.h; the order, key and range
//                  requests run the open cursor's own calls, so a client
//                  sees what a local cursor on the table does (a key record
//                  of the wrong size is GAVRIX_INVALIDKEY naming the index)
//   STARTTRANS, COMMITTRANS, ROLLBACKTRANS
//                  as in remote_directory.h: the session's transaction on
//                  the database (a commit or rollback without one does
//                  nothing)
//   REPAIRTABLE    as in remote_directory.h (the table must not be open;
//                  the session's cursors on it are refused like others')
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/table/local_session.h"
#include "remote/wire_message.h"

namespace gavrix::server {

struct TTableRequestContext {
  TLocalSession* engine;  // the client's engine session (its passwords, its directories)
  // Database name as the client sends it -> directory; raises the engine
  // error for an unknown name. "Memory" never reaches it: it is the
  // engine's in-memory database.
  std::function<std::string(std::string_view name)> database_directory;
  std::int64_t client_version = 44400;
  // Off: the record-block requests are unknown requests.
  bool serve_record_blocks = true;
};

// One per server session; owns its directory and cursor handles.
class TTableRequests {
 public:
  explicit TTableRequests(TTableRequestContext context);
  ~TTableRequests();  // closes every cursor and directory
  TTableRequests(const TTableRequests&) = delete;
  TTableRequests& operator=(const TTableRequests&) = delete;

  bool Serves(std::uint16_t code) const noexcept;
  // Reads the request's items, runs it on the engine, writes the reply items
  // into `reply` (already begun with code 0 by the caller). Engine errors
  // propagate as EGavrixEngineError with table names relative to the
  // database directory.
  void Handle(std::uint16_t code, remote::TWireMessage& request, remote::TWireMessage& reply);
  void CloseAll() noexcept;

 private:
  struct TCursorObject;

  void Dispatch(std::uint16_t code, remote::TWireMessage& request, remote::TWireMessage& reply);
  TDataDirectory& DirectoryOf(std::int32_t handle);
  TCursorObject& CursorObjectOf(std::int32_t handle);
  TCursorObject& OpenCursorOf(std::int32_t handle);
  std::int32_t NewHandle();
  void CloseCursor(TCursorObject& cursor) noexcept;
  void ReleaseDirectory(TDataDirectory* directory) noexcept;

  void OpenDataDir(remote::TWireMessage& request, remote::TWireMessage& reply);
  void CreateTable(remote::TWireMessage& request);
  void OpenCursor(remote::TWireMessage& request, remote::TWireMessage& reply);
  void WriteRecord(std::uint16_t code, remote::TWireMessage& request, remote::TWireMessage& reply);
  void ReadRecords(std::uint16_t code, remote::TWireMessage& request, remote::TWireMessage& reply);
  void GetCurrentRecord(remote::TWireMessage& request, remote::TWireMessage& reply);
  void AddRecordBlock(remote::TWireMessage& request, remote::TWireMessage& reply);
  void ReadRecordBlock(std::uint16_t code, remote::TWireMessage& request, remote::TWireMessage& reply);
  void SetIndexName(remote::TWireMessage& request, remote::TWireMessage& reply);
  void Refresh(remote::TWireMessage& request, remote::TWireMessage& reply);
  void Find(remote::TWireMessage& request, remote::TWireMessage& reply);
  void SetRange(remote::TWireMessage& request, remote::TWireMessage& reply);
  void OpenBlob(remote::TWireMessage& request, remote::TWireMessage& reply);
  void GetDataHeader(remote::TWireMessage& request, remote::TWireMessage& reply);

  TTableRequestContext context_;
  std::int32_t last_handle_ = 0;
  std::map<std::int32_t, TDataDirectory*> directories_;
  std::map<std::int32_t, std::unique_ptr<TCursorObject>> cursors_;
  // Open cursors of this session per table: (directory, upper-cased name).
  std::map<std::pair<TDataDirectory*, std::string>, int> table_users_;
  // The directory of the request being served (errors name tables relative
  // to it).
  TDataDirectory* request_directory_ = nullptr;
};

}  // namespace gavrix::server
