// TDataDirectory: one database directory (or the in-memory database
// "Memory") of one local session. It keeps the session's TDataTable objects
// for the directory, sorted by name, and the directory's lock file view.
//
// A table object is registered from its first open (or creation) until its
// last cursor closes it and it is neither locked nor kept open.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/locking/data_directory_locks.h"
#include "engine/locking/data_transaction.h"
#include "engine/table/data_table.h"
#include "engine/table/engine_cursor.h"

namespace gavrix {

class TDataCursor;
class TLocalSession;

// The name of the in-memory database.
inline constexpr std::string_view kMemoryDatabaseName = "Memory";

class TDataDirectory : public TEngineDatabase {
 public:
  // path: a directory path, or "Memory" for the in-memory database.
  TDataDirectory(TLocalSession& session, std::string path);
  ~TDataDirectory() override;

  TLocalSession& Session() const noexcept { return session_; }
  // As given (compared by the session to find the directory again).
  const std::string& Path() const noexcept { return path_; }
  bool InMemory() const noexcept { return in_memory_; }
  // A directory that cannot be written refuses create, delete, rename and
  // every record change (11013).
  bool ReadOnly() const noexcept { return read_only_; }
  // The file layer of the directory's tables (the session's).
  TFileRegistry& Files() const noexcept;
  bool KeepTablesOpen() const noexcept { return keep_tables_open_; }
  void SetKeepTablesOpen(bool on) noexcept override { keep_tables_open_ = on; }

  // Path + name + extension (the temp extensions for temporary tables).
  std::string FileName(std::string_view table, TDataEngine::TExtension ext) const;
  std::string DataFileName(std::string_view table, bool temporary = false) const;

  // --- Table registry -------------------------------------------------------------
  TDataTable* FindTable(std::string_view name) const;
  TDataTable& RegisterTable(std::unique_ptr<TDataTable> table);
  void UnregisterTable(TDataTable& table);
  const std::vector<std::unique_ptr<TDataTable>>& Tables() const noexcept { return tables_; }

  bool TableExists(std::string_view name) const override { return TableExists(name, false); }
  bool TableExists(std::string_view name, bool temporary) const;
  // Names of the tables (data files) of the directory, sorted.
  std::vector<std::string> TableNames() const override;
  // A TDataCursor on the table.
  std::unique_ptr<TEngineCursor> NewCursor(std::string table_name, bool exclusive, bool read_only) override;
  // RepairTable of table_repair.h on this directory.
  TRepairReport RepairTable(std::string_view name) override;

  TDataDirectoryLocks& Locks() noexcept { return *locks_; }
  // --- Transactions ------------------------------------------------------------------
  // Starts the session's transaction over every table of the database
  // (tables empty: the open ones now, and each one opened while it runs) or
  // over the tables named (opened when not open yet; their transaction
  // bytes are taken in ascending table number, so that two transactions
  // over lists never deadlock). Inside it record writes stay in the tables'
  // caches and record and table unlocks are deferred; a table whose last
  // cursor closes stays open until the transaction ends. Answers false when
  // the directory takes no locks (read-only media): writes then go to the
  // files at once. A failed start leaves no transaction.
  bool StartTransaction(std::span<const std::string> tables = {});
  // Writes every table's changes (each table's flush under its write lock)
  // and releases the transaction locks and the deferred unlocks.
  void Commit();
  // Discards every table's buffered changes and releases the locks.
  void Rollback();
  bool InTransaction() const noexcept { return transaction_->Active(); }
  TDataTransaction& Transaction() noexcept { return *transaction_; }
  // Commits an active transaction (before create, delete and rename).
  void CommitActiveTransaction();
  // A table opened while a transaction over all tables runs joins it.
  void JoinTransaction(TDataTable& table);

 private:
  TLocalSession& session_;
  std::string path_;
  std::string prefix_;
  bool in_memory_;
  bool read_only_ = false;
  bool keep_tables_open_ = false;
  std::vector<std::unique_ptr<TDataTable>> tables_;  // sorted by name, case-insensitively
  std::unique_ptr<TDataDirectoryLocks> locks_;
  // After a commit or rollback: the tables the transaction kept open close.
  void EndTransaction() noexcept;

  std::unique_ptr<TDataTransaction> transaction_;
  // Cursors that opened the listed tables of a transaction for it.
  std::vector<std::unique_ptr<TDataCursor>> transaction_cursors_;
};

}  // namespace gavrix
