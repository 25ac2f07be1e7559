/*
 * Runs a transaction over open tables. StartAll takes every transaction byte through the directory
 * and lets tables join later; StartList takes the byte of each listed table in table-number order.
 * Commit write-locks and flushes each table's changes while Rollback discards them; both then
 * release the transaction bytes, and Finish clears the transaction and calls ReleaseLocks(true) on
 * every table. A transaction still active when destroyed is rolled back, with errors swallowed.
 */
#include "engine/locking/data_transaction.h"

#include <algorithm>

namespace gavrix {
namespace {

// Tables without a lock entry first, then by table number.
std::int64_t OrderOf(const TOpenTableLocks* t) {
  // Table numbers start at 1, so 0 puts tables without an entry first; sorting by number makes
  // sessions locking overlapping lists take the bytes in the same order.
  return t->TableLocks() ? t->TableLocks()->TableNumber() : 0;
}

}  // namespace

TDataTransaction::~TDataTransaction() {
  if (!active_) return;
  try {
    Rollback();
  } catch (...) {
  }
}

void TDataTransaction::Enter(TOpenTableLocks& table) {
  // An exclusive table (no lock entry) writes what it has pending, so that
  // a rollback only discards the transaction's own changes.
  if (!table.TableLocks()) table.Table().FlushChanges();
  // The flag is set before the refresh, so a refresh that throws still leaves the table marked;
  // the Start methods' catch blocks clear it.
  table.SetInTransaction(true);
  // The transaction byte keeps writers out, so the headers cannot move
  // under us while they are compared.
  table.Table().RefreshIfChanged();
}

bool TDataTransaction::StartAll(std::span<TOpenTableLocks* const> open_tables) {
  // Answers false, doing nothing, when already active or without locking.
  if (active_ || directory_.LockingDisabled()) return false;
  directory_.TransLockAll();
  try {
    for (TOpenTableLocks* t : open_tables) {
      Enter(*t);
      tables_.push_back(t);
    }
  } catch (...) {
    // Undo on failure: only the tables already entered are unmarked, then every transaction byte
    // is dropped.
    for (TOpenTableLocks* t : tables_) t->SetInTransaction(false);
    tables_.clear();
    directory_.TransUnlockAll();
    throw;
  }
  active_ = all_ = true;
  return true;
}

bool TDataTransaction::StartList(std::span<TOpenTableLocks* const> tables) {
  if (active_ || directory_.LockingDisabled()) return false;
  std::vector<TOpenTableLocks*> ordered(tables.begin(), tables.end());
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const TOpenTableLocks* a, const TOpenTableLocks* b) { return OrderOf(a) < OrderOf(b); });
  // After the stable sort, std::unique drops a pointer repeated next to itself.
  ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
  std::vector<TDataTableLocks*> taken;
  try {
    for (TOpenTableLocks* t : ordered) {
      if (TDataTableLocks* locks = t->TableLocks(); locks && !locks->Holds(kTransLockHeld)) {
        locks->TransLockTable();
        taken.push_back(locks);
      }
      Enter(*t);
      tables_.push_back(t);
    }
  } catch (...) {
    for (TOpenTableLocks* t : tables_) t->SetInTransaction(false);
    tables_.clear();
    // Only bytes this call took are released, each failure swallowed, so the first error is the
    // one rethrown.
    for (TDataTableLocks* locks : taken) {
      try {
        locks->TransUnlockTable();
      } catch (...) {
      }
    }
    throw;
  }
  active_ = true;
  all_ = false;
  return true;
}

void TDataTransaction::Join(TOpenTableLocks& table) {
  // Only an all-table transaction can take tables later, since the directory already holds every
  // byte; a table already in it is ignored.
  if (!active_ || !all_ || std::find(tables_.begin(), tables_.end(), &table) != tables_.end()) return;
  Enter(table);
  tables_.push_back(&table);
}

void TDataTransaction::Leave(TOpenTableLocks& table) noexcept {
  auto it = std::find(tables_.begin(), tables_.end(), &table);
  if (it == tables_.end()) return;
  table.SetInTransaction(false);
  tables_.erase(it);
}

void TDataTransaction::Commit() {
  if (!active_) return;
  if (all_) {
    // If a flush fails, the tables are marked in-transaction again and the write ranges dropped,
    // but the transaction stays active so it can be retried or rolled back.
    directory_.WriteLockAll();
    try {
      for (TOpenTableLocks* t : tables_) {
        t->SetInTransaction(false);
        t->Table().FlushChanges();
      }
    } catch (...) {
      for (TOpenTableLocks* t : tables_) t->SetInTransaction(true);
      directory_.WriteUnlockAll();
      throw;
    }
    directory_.WriteUnlockAll();
    directory_.TransUnlockAll();
  } else {
    // One table at a time: region locked without the transaction byte, changes flushed, region
    // unlocked; a failure stops the loop with the transaction still active.
    for (TOpenTableLocks* t : tables_) {
      TDataTableLocks* locks = t->TableLocks();
      if (locks) locks->WriteLockTable(false);
      try {
        t->SetInTransaction(false);
        t->Table().FlushChanges();
      } catch (...) {
        t->SetInTransaction(true);
        if (locks) locks->WriteUnlockTable(false);
        throw;
      }
      if (locks) locks->WriteUnlockTable(false);
    }
    for (TOpenTableLocks* t : tables_)
      if (TDataTableLocks* locks = t->TableLocks()) locks->TransUnlockTable();
  }
  Finish();
}

void TDataTransaction::Rollback() {
  if (!active_) return;
  for (TOpenTableLocks* t : tables_) {
    t->SetInTransaction(false);
    t->Table().DiscardChanges();
  }
  if (all_) directory_.TransUnlockAll();
  else
    for (TOpenTableLocks* t : tables_)
      if (TDataTableLocks* locks = t->TableLocks()) locks->TransUnlockTable();
  Finish();
}

void TDataTransaction::Finish() {
  // State is cleared before the tables are released, so the transaction is already inactive while
  // each ReleaseLocks(true) runs.
  std::vector<TOpenTableLocks*> tables = std::move(tables_);
  tables_.clear();
  active_ = all_ = false;
  for (TOpenTableLocks* t : tables) {
    t->SetInTransaction(false);
    t->ReleaseLocks(true);
  }
}

}  // namespace gavrix
