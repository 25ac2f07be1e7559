// Fixtures for lock tests: a directory with data files, one "session"
// (its own registry when it lives in a forked child) with a directory lock
// object and open tables whose lock bookkeeping is real and whose table
// side (flush, discard, change check) is counted.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/files/engine_file.h"
#include "engine/locking/data_directory_locks.h"
#include "engine/locking/open_table_locks.h"
#include "tests/support/temp_dir.h"

namespace gavrix::test {

inline void TouchFile(const std::string& path) { std::ofstream(path, std::ios::binary) << "x"; }

class TTestTable : public TLockedTable {
 public:
  TTestTable(const std::string& path, std::string name, TFileRegistry& registry)
      : name_(std::move(name)), data_(path, false, registry) {
    data_.Open();
  }
  std::string LockTableName() const override { return name_; }
  TEngineFile& LockDataFile() override { return data_; }
  TSessionLockSettings SessionLockSettings() const override { return settings; }
  bool RefreshIfChanged() override {
    ++refreshes;
    return report_change;
  }
  void FlushChanges() override { ++flushes; }
  void DiscardChanges() override { ++discards; }

  TSessionLockSettings settings{.LockRetryCount = 0, .LockWaitTime = 1};
  bool report_change = false;
  int refreshes = 0, flushes = 0, discards = 0;

 private:
  std::string name_;
  TEngineFile data_;
};

// One session's view of the directory; tables are opened by name.
class TTestSession {
 public:
  TTestSession(const TTempDir& dir, TFileRegistry& registry = FileRegistry())
      : dir_(dir), registry_(registry), locks_(dir.Path().string(), false, "testdb", registry) {
    locks_.SetOpenRetry({0, 1});
    locks_.OpenLockFile();
  }
  struct TOpen {
    std::unique_ptr<TTestTable> table;
    std::unique_ptr<TOpenTableLocks> locks;
    TOpenTableLocks* operator->() const { return locks.get(); }
  };
  TOpen Open(const std::string& name, bool exclusive = false) {
    TOpen t;
    t.table = std::make_unique<TTestTable>(dir_.File(name + ".dat"), name, registry_);
    TDataTableLocks* entry = exclusive ? nullptr : &locks_.GetTableLocks(name);
    t.locks = std::make_unique<TOpenTableLocks>(*t.table, entry, locks_.Layout());
    return t;
  }
  TDataDirectoryLocks& Locks() { return locks_; }

 private:
  const TTempDir& dir_;
  TFileRegistry& registry_;
  TDataDirectoryLocks locks_;
};

// Small retry budgets so that refusals come at once.
inline void QuickTableRetries(std::uint16_t retries = 0, std::uint16_t wait = 1) {
  Engine().TableReadLock = {wait, retries};
  Engine().TableWriteLock = {wait, retries};
  Engine().TableTransLock = {wait, retries};
}

}  // namespace gavrix::test
