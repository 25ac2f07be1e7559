// TDataTransaction: a session's transaction over the tables of one database
// directory, either over all tables (one range: every transaction byte) or
// over a list of tables (their transaction bytes one by one, in ascending
// table-number order, so that two such transactions never deadlock).
//
// States:
//   idle --StartAll/StartList--> active --Commit/Rollback--> idle
// A start that fails releases what it took and stays idle. A commit that
// cannot take its write locks raises and stays active (commit again or roll
// back). With the directory's LockingDisabled no transaction starts: the
// start answers false and every write goes straight to the files.
//
// Inside a transaction record writes take no table write lock, changes stay
// in the tables' buffer caches, and record and table unlocks are deferred
// (TOpenTableLocks).
//
// Commit over all tables: WriteLockAll; flush every table; WriteUnlockAll;
// TransUnlockAll. Over a list: per table WriteLockTable without the
// transaction byte, flush, WriteUnlockTable; then every TransUnlockTable.
// Then every table releases its deferred locks. Rollback discards the
// buffered changes, releases the transaction locks and the deferred locks.
#pragma once

#include <span>
#include <vector>

#include "engine/locking/data_directory_locks.h"
#include "engine/locking/open_table_locks.h"

namespace gavrix {

class TDataTransaction {
 public:
  explicit TDataTransaction(TDataDirectoryLocks& directory) : directory_(directory) {}
  ~TDataTransaction();
  TDataTransaction(const TDataTransaction&) = delete;
  TDataTransaction& operator=(const TDataTransaction&) = delete;

  // open_tables: every open table of the database. Answers whether the
  // transaction started.
  bool StartAll(std::span<TOpenTableLocks* const> open_tables);
  // tables: the tables of the list, all open. Answers whether it started.
  bool StartList(std::span<TOpenTableLocks* const> tables);
  // A table opened while a transaction over all tables runs joins it.
  void Join(TOpenTableLocks& table);
  // A table closed inside the transaction leaves it (its changes are the
  // table's own affair by then).
  void Leave(TOpenTableLocks& table) noexcept;
  void Commit();
  void Rollback();

  bool Active() const noexcept { return active_; }
  bool OverAllTables() const noexcept { return all_; }
  const std::vector<TOpenTableLocks*>& Tables() const noexcept { return tables_; }

 private:
  void Enter(TOpenTableLocks& table);
  void Finish();

  TDataDirectoryLocks& directory_;
  bool active_ = false;
  bool all_ = false;
  std::vector<TOpenTableLocks*> tables_;  // in ascending table-number order for a list
};

}  // namespace gavrix
