/*
 * Represents one database directory, or the in-memory database, for a local session. It keeps the
 * session's table objects in a case-insensitively sorted registry, the directory's lock-file view
 * and one transaction built on those locks. The constructor must create the locks before the
 * transaction, and the destructor undoes this in reverse order. Transactions open the tables they
 * list through cursors they own. When the transaction ends, they close every table no cursor, lock
 * or keep-open setting still holds.
 */
#include "engine/table/data_directory.h"

#include <algorithm>
#include <filesystem>

#include "engine/core/data_engine.h"
#include "engine/files/file_registry.h"
#include "engine/table/data_cursor.h"
#include "engine/table/local_session.h"
#include "engine/table/table_repair.h"
#include "platform/guid.h"
#include "engine/table/table_definition.h"

namespace gavrix {
namespace {

// Case-insensitive ordering for names. It is the order of the table registry and of TableNames.
bool LessNoCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) < std::toupper(static_cast<unsigned char>(y));
  });
}

// Case-insensitive suffix test. A suffix longer than s never matches, so substr is never called
// with an out-of-range start.
bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && SameNameNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// A directory this process cannot create files in.
bool DirectoryReadOnly(const std::string& path) {
  namespace fs = std::filesystem;
  // Errors are reported through ec so that the probe never throws.
  std::error_code ec;
  // The process id keeps concurrent probes of several processes apart.
  const fs::path probe = fs::path(path) / (".gavrix-probe-" + std::to_string(platform::ProcessId()) + "-" +
                                           std::to_string(Engine().Random(1u << 30)));
  // "x" makes fopen fail if the file already exists, so an existing file is never overwritten. A
  // failed create of an existing directory counts as read-only. A path that is not a directory
  // answers false.
  std::FILE* f = std::fopen(probe.c_str(), "wx");
  if (!f) return fs::is_directory(path, ec);
  std::fclose(f);
  fs::remove(probe, ec);
  return false;
}

}  // namespace

// The in-memory test compares the path given with "Memory", ignoring case.
TDataDirectory::TDataDirectory(TLocalSession& session, std::string path)
    : session_(session), path_(std::move(path)), in_memory_(SameNameNoCase(path_, kMemoryDatabaseName)) {
  prefix_ = path_;
  // prefix_ always ends in '/' unless the path is empty. File names and memory-file filtering are
  // built by plain concatenation with it.
  if (!prefix_.empty() && prefix_.back() != '/') prefix_ += '/';
  if (!in_memory_) read_only_ = DirectoryReadOnly(path_);
  locks_ = std::make_unique<TDataDirectoryLocks>(prefix_, in_memory_,
                                                 in_memory_ ? std::string(kMemoryDatabaseName) : path_, Files());
  // The callback reads the live registry through this object, so the locks object must not outlive
  // the directory.
  locks_->SetTableListSource([this] { return TableNames(); });
  locks_->OpenLockFile();
  // The transaction refers to locks_, which is why locks_ is created first and destroyed last.
  transaction_ = std::make_unique<TDataTransaction>(*locks_);
}

TFileRegistry& TDataDirectory::Files() const noexcept { return session_.Files(); }

// A rollback failure is swallowed because a destructor must not throw. The transaction cursors go
// before the tables are force-closed. The transaction goes before the lock file closes.
TDataDirectory::~TDataDirectory() {
  try {
    if (transaction_->Active()) transaction_->Rollback();
  } catch (...) {
  }
  transaction_cursors_.clear();
  for (auto& t : tables_) t->Close(true);
  tables_.clear();
  transaction_.reset();
  locks_->CloseLockFile();
}

std::string TDataDirectory::FileName(std::string_view table, TDataEngine::TExtension ext) const {
  return prefix_ + TrimBlanks(table) + Engine().Extension(ext);
}

std::string TDataDirectory::DataFileName(std::string_view table, bool temporary) const {
  return FileName(table, temporary ? TDataEngine::TExtension::DataTemp : TDataEngine::TExtension::Data);
}

// A linear search over the registry. Blanks are trimmed from the name and case is ignored.
TDataTable* TDataDirectory::FindTable(std::string_view name) const {
  const std::string key = TrimBlanks(name);
  for (const auto& t : tables_)
    if (SameNameNoCase(t->Name(), key)) return t.get();
  return nullptr;
}

TDataTable& TDataDirectory::RegisterTable(std::unique_ptr<TDataTable> table) {
  // lower_bound keeps tables_ sorted. A second table with an equal name is inserted before the
  // existing one rather than refused.
  auto at = std::lower_bound(tables_.begin(), tables_.end(), table->Name(),
                             [](const auto& t, const std::string& n) { return LessNoCase(t->Name(), n); });
  return **tables_.insert(at, std::move(table));
}

void TDataDirectory::UnregisterTable(TDataTable& table) {
  std::erase_if(tables_, [&](const auto& t) { return t.get() == &table; });
}

std::unique_ptr<TEngineCursor> TDataDirectory::NewCursor(std::string table_name, bool exclusive, bool read_only) {
  return std::make_unique<TDataCursor>(*this, std::move(table_name), exclusive, read_only);
}

TRepairReport TDataDirectory::RepairTable(std::string_view name) { return ::gavrix::RepairTable(*this, name); }

// A registered table counts even before its file exists. Otherwise the data file (or its temporary
// variant) is looked up in the shared file layer.
bool TDataDirectory::TableExists(std::string_view name, bool temporary) const {
  if (FindTable(name)) return true;
  return Files().SharedFileExists(DataFileName(name, temporary), in_memory_);
}

std::vector<std::string> TDataDirectory::TableNames() const {
  const std::string& ext = Engine().TableDataExtension();
  std::vector<std::string> names;
  if (in_memory_) {
    // Memory files carry the full prefixed name. Only those under this prefix that end in the data
    // extension count, and the prefix and extension are cut off.
    for (const std::string& file : Files().MemoryFileNames())
      if (file.size() > prefix_.size() && SameNameNoCase(file.substr(0, prefix_.size()), prefix_) &&
          EndsWithNoCase(file, ext))
        names.push_back(file.substr(prefix_.size(), file.size() - prefix_.size() - ext.size()));
  } else {
    std::error_code ec;
    // With an error_code, a missing or unreadable directory yields an empty list instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
      const std::string file = entry.path().filename().string();
      // The length test skips a file named exactly the extension, which would give an empty table
      // name.
      if (entry.is_regular_file(ec) && file.size() > ext.size() && EndsWithNoCase(file, ext))
        names.push_back(file.substr(0, file.size() - ext.size()));
    }
  }
  std::sort(names.begin(), names.end(), LessNoCase);
  return names;
}

void TDataDirectory::CommitActiveTransaction() {
  if (transaction_->Active()) Commit();
}

bool TDataDirectory::StartTransaction(std::span<const std::string> tables) {
  if (transaction_->Active()) throw EDatabaseError("The database '" + path_ + "' is already in a transaction");
  // Keys still waiting to be inserted belong to the changes before the
  // transaction: they go in and are written now, not with its commit.
  for (const auto& t : tables_)
    if (t->Opened() && t->HasPendingKeys()) t->Flush(TFlushOptions{});
  // With no table list, only tables already open that have locks take part. Tables opened later
  // join through JoinTransaction.
  std::vector<TOpenTableLocks*> locks;
  if (tables.empty()) {
    for (const auto& t : tables_)
      if (t->Opened() && t->Locks()) locks.push_back(t->Locks());
    return transaction_->StartAll(locks);
  }
  std::vector<std::unique_ptr<TDataCursor>> opened;
  for (const std::string& name : tables) {
    TDataTable* t = FindTable(name);
    if (!t || !t->Opened()) {
      // A table that is not open is opened by a cursor owned here. If the start fails, these
      // cursors are destroyed on return, which releases the tables again.
      opened.push_back(std::make_unique<TDataCursor>(*this, name));
      opened.back()->OpenTable();
      t = &opened.back()->Table();
    }
    if (t->Locks()) locks.push_back(t->Locks());
  }
  if (!transaction_->StartList(locks)) return false;
  // On success the cursors live until EndTransaction clears them.
  for (auto& c : opened) transaction_cursors_.push_back(std::move(c));
  return true;
}

void TDataDirectory::JoinTransaction(TDataTable& table) {
  if (transaction_->Active() && transaction_->OverAllTables() && table.Locks()) transaction_->Join(*table.Locks());
}

void TDataDirectory::Commit() {
  transaction_->Commit();
  EndTransaction();
}

void TDataDirectory::Rollback() {
  transaction_->Rollback();
  EndTransaction();
}

void TDataDirectory::EndTransaction() noexcept {
  transaction_cursors_.clear();
  // Tables whose cursors all closed inside the transaction.
  std::vector<TDataTable*> idle;
  // Idle tables are collected first and closed afterwards, because UnregisterTable erases from
  // tables_. With keep-open on, an opened non-exclusive table stays registered.
  for (const auto& t : tables_)
    if (t->OpenCount() == 0 && !t->Locked() && !(keep_tables_open_ && !t->Exclusive() && t->Opened()))
      idle.push_back(t.get());
  for (TDataTable* t : idle) {
    t->Close(true);
    UnregisterTable(*t);
  }
}

}  // namespace gavrix
