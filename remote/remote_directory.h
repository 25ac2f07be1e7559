// TRemoteDirectory: a database on a Gavrix server, opened through one remote
// session; the remote counterpart of a local TDataDirectory.
//
// Requests (item notation of wire_message.h):
//   REQUEST_OPENDATADIR   [str] database name, [1] KeepTablesOpen (servers
//                         of 4.17 and later) -> [4] directory handle,
//                         [1] read-only
//   REQUEST_CLOSEDATADIR  [4] directory handle -> nothing; failures ignored
//   REQUEST_TABLEEXISTS   [4] directory handle, [str] name -> [1] exists
//   REQUEST_GETTABLENAMES [4] directory handle -> [4] count, count x [str]
//   REQUEST_STARTTRANS    [4] directory handle, [4] count n, n x [str] table
//                         names (n = 0: every table of the database) ->
//                         nothing
//   REQUEST_COMMITTRANS   [4] directory handle, [1] 1, [1] 1 -> nothing
//   REQUEST_ROLLBACKTRANS [4] directory handle -> nothing
//   REQUEST_REPAIRTABLE   [4] directory handle, [str] name -> [8] counted
//                         records, [8] recovered records, [8] left-out
//                         slots, [8] record count, [8] indexes rebuilt,
//                         [8] freed BLOB blocks (TRepairReport's order)
//
// Life cycle and sharing:
//   1. Opening always sends REQUEST_OPENDATADIR. When the session has a
//      directory object of that name already (trimmed, case-insensitive),
//      that object is shared and the reply's items are not read; otherwise a
//      new object keeps the handle and the read-only flag.
//   2. Every user (a database component, a cursor) holds a shared_ptr; the
//      last one to let go sends REQUEST_CLOSEDATADIR.
//   3. Table objects: the description of a table lives while at least one
//      cursor of the session has the table open (the cursors share it); the
//      server sends the description exactly when no such object exists.
// A directory must not outlive its session: the session component closes
// its databases (and with them their datasets) before it frees the session.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_password.h"
#include "engine/table/engine_cursor.h"
#include "remote/table_messages.h"

namespace gavrix::remote {

class TRemoteSession;

// The client's copy of a table that cursors of the session have open. An
// encrypted table carries the password the server's session opened it with
// (from the description); the server deciphers, the client only keeps it
// with the table, checked against the header's check value.
struct TRemoteTable {
  TTableDescription Description;
  TDataPassword Password;
};

class TRemoteDirectory final : public TEngineDatabase, public std::enable_shared_from_this<TRemoteDirectory> {
 public:
  // Opens (or shares) the database `name` of the session's server.
  static std::shared_ptr<TRemoteDirectory> Open(TRemoteSession& session, std::string_view name,
                                                bool keep_tables_open);
  ~TRemoteDirectory() override;

  TRemoteSession& Session() const noexcept { return session_; }
  const std::string& Name() const noexcept { return name_; }
  std::int32_t Handle() const noexcept { return handle_; }
  bool ReadOnly() const noexcept { return read_only_; }

  // A table open in this session exists without asking the server.
  bool TableExists(std::string_view name) const override;
  std::vector<std::string> TableNames() const override;
  // Sends REQUEST_CREATECURSOR.
  std::unique_ptr<TEngineCursor> NewCursor(std::string table_name, bool exclusive, bool read_only) override;
  // Travels with the open request only.
  void SetKeepTablesOpen(bool) noexcept override {}
  // The server repairs the table in its database (REQUEST_REPAIRTABLE).
  TRepairReport RepairTable(std::string_view name) override;

  // --- The session's transaction on the database ---------------------------------------
  // Over every table (none named) or the tables named; the server keeps
  // the writes of the transaction until the commit.
  void StartTransaction(std::span<const std::string> tables = {});
  void Commit();
  void Rollback();
  bool InTransaction() const noexcept { return in_transaction_; }
  // Commits the transaction when one runs (before a table is created or
  // deleted); sends nothing otherwise.
  void CommitActiveTransaction();

  // --- Table objects, by wire name (wire_name: table_messages.h) ----------------------------
  std::shared_ptr<TRemoteTable> FindTable(std::string_view wire_name) const;
  std::shared_ptr<TRemoteTable> RegisterTable(std::string_view wire_name, TTableDescription description);

  TRemoteDirectory(TRemoteSession& session, std::string name, std::int32_t handle, bool read_only);

 private:
  TRemoteSession& session_;
  std::string name_;
  std::int32_t handle_;
  bool read_only_;
  bool in_transaction_ = false;
  mutable std::map<std::string, std::weak_ptr<TRemoteTable>> tables_;  // by upper-cased wire name
};

// The name a table travels under: the file-name part of the component's
// name, without the data-file extension, cut to 60 characters.
std::string WireTableName(std::string_view table_name);

}  // namespace gavrix::remote
