/*
 * Keeps one session's copy of a directory's lock file in step with the file: it creates the file
 * listing the tables it finds, opens it shared, reads and appends to the length-prefixed table
 * list, and takes or drops the access, transaction and all-table byte ranges. OpenLockFile comes
 * first; it creates the file if absent, opens it with retries and reads the list under the
 * lock-file read guard, or switches to disabled locking. GetTableLocks rereads the list under the
 * write guard and writes it back when it appends a name, so every session gives a name the same
 * number. The flags all_write_, all_trans_, access_write_ and read_slot_ record which directory
 * ranges are held, so CloseLockFile can release exactly those.
 */
#include "engine/locking/data_directory_locks.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/core/data_engine.h"
#include "engine/core/errors.h"
#include "engine/locking/range_lock.h"

namespace gavrix {
namespace {

// Only the ' ' character is stripped; a tab or other whitespace stays part of the name.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Lengths must match first; only ASCII a..z are folded to upper case, so "orders" equals "ORDERS"
// while bytes 128..255 must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto up = [](unsigned char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : char(c); };
           return up(static_cast<unsigned char>(x)) == up(static_cast<unsigned char>(y));
         });
}

// Names are stored with a one-byte length.
std::string ListedName(std::string_view name) { return std::string(Trimmed(name).substr(0, 255)); }

// Little-endian decoding, the byte order of the lock file header; PutLe32 below is its inverse.
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// Never yields 0: a stored value at or above 2147483647 (including anything larger read from the
// file) goes to 1, and every other value is at most 2147483646, so adding one stays in range.
std::uint32_t NextChangeCount(std::uint32_t last) { return last >= 2147483647u ? 1 : last + 1; }

// An empty path stays empty, so the lock file name is then used as it is.
std::string WithDelimiter(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

}  // namespace

// lock_file_ is built from directory_, which is declared (and so initialized) earlier; nothing is
// opened or created here.
TDataDirectoryLocks::TDataDirectoryLocks(std::string directory, bool in_memory, std::string database_name,
                                         TFileRegistry& registry)
    : registry_(registry),
      directory_(WithDelimiter(std::move(directory))),
      in_memory_(in_memory),
      database_name_(std::move(database_name)),
      lock_file_(std::make_unique<TEngineFile>(directory_ + Engine().LockFileName(), in_memory, registry)),
      layout_(Engine().LockRegionTop(), Engine().MaxRecords()),
      open_retry_(in_memory ? TLockRetry{32768, 5} : TLockRetry{10, 100}) {}

TDataDirectoryLocks::~TDataDirectoryLocks() { CloseLockFile(); }

void TDataDirectoryLocks::RaiseDatabase(std::uint16_t code) const {
  Engine().RaiseError(TErrorInfo{.ErrorCode = code, .ErrorDatabaseName = database_name_});
}

void TDataDirectoryLocks::RaiseCorrupt() const {
  Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_HEADERCORRUPT, .ErrorTableName = lock_file_->FileName()});
}

// A set source replaces the directory scan. Otherwise a file counts only when its name is longer
// than the data extension and ends with it case-insensitively; in memory, only names directly
// under directory_ (no further '/') count. The sort is byte order, so "B" comes before "a", and
// this order fixes the first table numbers.
std::vector<std::string> TDataDirectoryLocks::FindTables() const {
  if (table_source_) return table_source_();
  const std::string& ext = Engine().TableDataExtension();
  auto table_of = [&](std::string_view file) -> std::string {
    if (file.size() <= ext.size() || !SameName(file.substr(file.size() - ext.size()), ext)) return {};
    return std::string(file.substr(0, file.size() - ext.size()));
  };
  std::vector<std::string> names;
  if (in_memory_) {
    for (const std::string& file : registry_.MemoryFileNames()) {
      if (file.size() <= directory_.size() || !SameName(std::string_view(file).substr(0, directory_.size()),
                                                        directory_))
        continue;
      std::string_view rest = std::string_view(file).substr(directory_.size());
      if (rest.find('/') == std::string_view::npos)
        if (std::string name = table_of(rest); !name.empty()) names.push_back(name);
    }
  } else {
    // With an error code, a directory that cannot be read gives no entries instead of throwing.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(directory_, ec)) {
      if (!entry.is_regular_file(ec)) continue;
      if (std::string name = table_of(entry.path().filename().string()); !name.empty()) names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Header first, then one length byte and the name bytes per table. With tables "A" and "BC" the
// image is 8 + 2 + 3 = 13 bytes and the size field holds 13 - 4 = 9, that is 4 + 2 + 3. Names
// longer than 255 would not fit the length byte; ListedName truncates them before they get here.
std::vector<std::uint8_t> TDataDirectoryLocks::ListImage() const {
  std::vector<std::uint8_t> image(kLockFileHeaderSize);
  for (const auto& t : tables_) {
    image.push_back(std::uint8_t(t->TableName().size()));
    image.insert(image.end(), t->TableName().begin(), t->TableName().end());
  }
  PutLe32(image.data(), change_count_);
  PutLe32(image.data() + 4, std::uint32_t(image.size() - 4));
  return image;
}

void TDataDirectoryLocks::CreateLockFile() {
  // A new lock file lists the tables found in the directory.
  std::vector<std::unique_ptr<TDataTableLocks>> found;
  // Names are truncated to 255 and trimmed; empty names, names equal case-insensitively to one
  // already taken, and any beyond kMaxLockedTables are skipped. Numbers run 1, 2, ... in the
  // sorted order.
  for (const std::string& name : FindTables()) {
    std::string listed = ListedName(name);
    if (listed.empty() || std::int64_t(found.size()) >= kMaxLockedTables) continue;
    if (std::none_of(found.begin(), found.end(), [&](auto& t) { return SameName(t->TableName(), listed); }))
      found.push_back(std::make_unique<TDataTableLocks>(*this, std::int32_t(found.size() + 1), listed));
  }
  // tables_ and change_count_ are filled only so ListImage can build the image, then reset, so
  // this object learns the list from the file like any other session.
  tables_ = std::move(found);
  change_count_ = 1;
  std::vector<std::uint8_t> image = ListImage();
  tables_.clear();
  change_count_ = 0;

  // Stops as soon as the file exists, whoever made it; a failed create closes the file and tries
  // again. Whether it finally succeeded is left to the open that follows in OpenLockFile.
  RetryLock(open_retry_, [&] {
    if (lock_file_->Exists()) return true;  // another process was faster
    try {
      lock_file_->CreateFile();
      lock_file_->WriteAt(0, image.data(), std::int64_t(image.size()));
      lock_file_->Flush();
      lock_file_->Close();
      return true;
    } catch (const EGavrixEngineError&) {
      lock_file_->Close();
      return false;
    }
  });
}

// Opens non-exclusively so other sessions and processes can hold the file at the same time; a
// failure closes it and answers false so the caller can retry.
bool TDataDirectoryLocks::TryOpenShared() {
  try {
    lock_file_->SetExclusive(false);
    lock_file_->Open();
    return true;
  } catch (const EGavrixEngineError&) {
    lock_file_->Close();
    return false;
  }
}

void TDataDirectoryLocks::OpenLockFile() {
  // open_ is also set when locking ends up disabled, so a second call does nothing and
  // CloseLockFile still runs.
  if (open_) return;
  locking_disabled_ = false;
  if (!lock_file_->Exists()) CreateLockFile();
  const bool opened = RetryLock(open_retry_, [&] { return TryOpenShared(); });
  open_ = true;
  if (!opened || lock_file_->ReadOnly()) {
    // Read-only media or no access: work without locks.
    lock_file_->Close();
    locking_disabled_ = true;
    return;
  }
  // tables_ survives CloseLockFile, so after a reopen the list is not read here; the next
  // ReadTableList brings it up to date.
  if (tables_.empty()) {
    try {
      TReadGuard guard(*this);
      ReadTableList();
      guard.Release();
    } catch (...) {
      CloseLockFile();
      throw;
    }
  }
}

void TDataDirectoryLocks::CloseLockFile() noexcept {
  if (!open_) return;
  // Table-level ranges go first; the directory-wide ranges they defer to are released right after.
  for (auto& t : tables_) t->ReleaseAll();
  if (!locking_disabled_) {
    if (all_write_) UnlockRange(*lock_file_, layout_.AllTableRegions());
    if (all_trans_) UnlockRange(*lock_file_, layout_.AllTransactionBytes());
    if (access_write_) UnlockRange(*lock_file_, layout_.AccessRegion());
    if (read_slot_ != 0) UnlockRange(*lock_file_, layout_.AccessReader(read_slot_));
  }
  // Flags are cleared in every case, including disabled locking, and a failed close is swallowed
  // to keep the method noexcept.
  all_write_ = all_trans_ = access_write_ = false;
  read_slot_ = 0;
  try {
    lock_file_->Close();
  } catch (...) {
  }
  open_ = false;
}

void TDataDirectoryLocks::ReadTableList() {
  if (locking_disabled_) return;
  std::uint8_t head[kLockFileHeaderSize];
  const std::int64_t got = lock_file_->ReadAt(0, head, kLockFileHeaderSize, true);
  // A file this object has already seen tables in must not be empty again.
  if (got == 0) {
    // A creator died before writing: nothing is listed yet.
    if (!tables_.empty()) RaiseCorrupt();
    return;
  }
  if (got < kLockFileHeaderSize) RaiseCorrupt();
  const std::uint32_t change = Le32(head);
  // An unchanged count after a first read means nobody appended, so the list is not read again.
  if (list_read_ && change == change_count_) return;
  const std::uint32_t size = Le32(head + 4);
  // 4 is an empty list; the upper bound is 4096 names of 255 bytes plus their length bytes.
  if (size < 4 || size > kMaxTableListBytes) RaiseCorrupt();

  std::vector<std::uint8_t> list(size - 4);
  if (lock_file_->ReadAt(kLockFileHeaderSize, list.data(), std::int64_t(list.size()), true) !=
      std::int64_t(list.size()))
    RaiseCorrupt();
  std::vector<std::string_view> names;
  // Each entry is one length byte and that many name bytes, e.g. 1 'A' 2 'B' 'C' gives "A" then
  // "BC". A zero length, an entry running past the block or more than kMaxLockedTables names is
  // refused.
  for (std::size_t pos = 0; pos < list.size();) {
    const std::size_t length = list[pos];
    if (length == 0 || pos + 1 + length > list.size() || std::int64_t(names.size()) >= kMaxLockedTables)
      RaiseCorrupt();
    names.emplace_back(reinterpret_cast<const char*>(list.data() + pos + 1), length);
    pos += 1 + length;
  }
  // The list only grows: it must still start with the names we know, or
  // the table numbers would no longer agree.
  if (names.size() < tables_.size()) RaiseCorrupt();
  for (std::size_t i = 0; i < tables_.size(); ++i)
    if (names[i] != tables_[i]->TableName()) RaiseCorrupt();
  // New names are appended in file order, so each gets its file position as its number.
  for (std::size_t i = tables_.size(); i < names.size(); ++i) Append(std::string(names[i]));
  change_count_ = change;
  list_read_ = true;
}

// The whole image is rewritten from offset 0 with the next count, and the flush makes it visible
// to other processes. GetTableLocks calls this under the lock-file write lock right after
// rereading, so the image extends the newest list.
void TDataDirectoryLocks::WriteTableList() {
  if (locking_disabled_) return;
  change_count_ = NextChangeCount(change_count_);
  std::vector<std::uint8_t> image = ListImage();
  lock_file_->WriteAt(0, image.data(), std::int64_t(image.size()));
  lock_file_->Flush();
  list_read_ = true;
}

TDataTableLocks& TDataDirectoryLocks::Append(std::string name) {
  tables_.push_back(std::make_unique<TDataTableLocks>(*this, std::int32_t(tables_.size() + 1), std::move(name)));
  TDataTableLocks& t = *tables_.back();
  // A table listed while this session holds every transaction byte is part
  // of that transaction already.
  if (all_trans_) t.flags_ |= kTransLockHeld;
  return t;
}

// The lookup uses the same trimmed, truncated form that is stored, so a name that differs only in
// trailing spaces or case finds the same entry.
TDataTableLocks& TDataDirectoryLocks::GetTableLocks(std::string_view table_name) {
  const std::string name = ListedName(table_name);
  auto find = [&]() -> TDataTableLocks* {
    for (auto& t : tables_)
      if (SameName(t->TableName(), name)) return t.get();
    return nullptr;
  };
  // Without locking the list lives only in memory; nothing is read or written.
  if (locking_disabled_) {
    if (TDataTableLocks* t = find()) return *t;
    if (std::int64_t(tables_.size()) >= kMaxLockedTables) RaiseDatabase(GAVRIX_DATABASEFULL);
    return Append(name);
  }
  TWriteGuard guard(*this);
  // Rereading first lets names appended by other sessions take their numbers before a new one is
  // added.
  ReadTableList();
  TDataTableLocks* t = find();
  if (!t) {
    if (std::int64_t(tables_.size()) >= kMaxLockedTables) RaiseDatabase(GAVRIX_DATABASEFULL);
    t = &Append(name);
    try {
      WriteTableList();
    } catch (...) {
      // If the list could not be written, the entry is dropped again so tables_ still matches the
      // file.
      tables_.pop_back();
      throw;
    }
  }
  guard.Release();
  return *t;
}

void TDataDirectoryLocks::LockFileReadLock() {
  if (locking_disabled_ || read_slot_ != 0) return;
  // Any read slot may do; a new one is drawn between tries. A nonzero read_slot_ means the lock is
  // already held, so nested calls do nothing.
  std::int64_t slot = DrawReaderSlot();
  bool ok = RetryLock(
      access_retry_, [&] { return TryLockRange(*lock_file_, layout_.AccessReader(slot)); },
      [&] { slot = DrawReaderSlot(); });
  if (!ok) RaiseDatabase(GAVRIX_LOCKREADLOCK);
  read_slot_ = slot;
}

void TDataDirectoryLocks::LockFileReadUnlock() {
  if (locking_disabled_ || read_slot_ == 0) return;
  if (!UnlockRange(*lock_file_, layout_.AccessReader(read_slot_))) RaiseDatabase(GAVRIX_LOCKREADUNLOCK);
  read_slot_ = 0;
}

void TDataDirectoryLocks::LockFileWriteLock() {
  if (locking_disabled_ || access_write_) return;
  if (!RetryLock(access_retry_, [&] { return TryLockRange(*lock_file_, layout_.AccessRegion()); }))
    RaiseDatabase(GAVRIX_LOCKWRITELOCK);
  access_write_ = true;
}

void TDataDirectoryLocks::LockFileWriteUnlock() {
  if (locking_disabled_ || !access_write_) return;
  if (!UnlockRange(*lock_file_, layout_.AccessRegion())) RaiseDatabase(GAVRIX_LOCKWRITEUNLOCK);
  access_write_ = false;
}

void TDataDirectoryLocks::TransLockAll() {
  if (all_trans_) return;
  if (!locking_disabled_) {
    // Timing comes from the engine's TableTransLock setting; with locking disabled only the flags
    // change.
    const TLockRetry retry{Engine().TableTransLock.RetryCount, Engine().TableTransLock.WaitTime};
    if (!RetryLock(retry, [&] { return TryLockRange(*lock_file_, layout_.AllTransactionBytes()); }))
      RaiseDatabase(GAVRIX_TRANSLOCK);
  }
  all_trans_ = true;
  // Tables appended later get the flag in Append while all_trans_ is set.
  for (auto& t : tables_) t->flags_ |= kTransLockHeld;
}

void TDataDirectoryLocks::TransUnlockAll() {
  if (!all_trans_) return;
  if (!locking_disabled_ && !UnlockRange(*lock_file_, layout_.AllTransactionBytes()))
    RaiseDatabase(GAVRIX_TRANSUNLOCK);
  all_trans_ = false;
  for (auto& t : tables_) {
    t->flags_ &= std::uint8_t(~kTransLockHeld);
    // trans_by_write_ is cleared too, so a later WriteUnlockTable does not release a byte that was
    // already given up here.
    t->trans_by_write_ = false;
  }
}

void TDataDirectoryLocks::WriteLockAll() {
  if (all_write_) return;
  if (!locking_disabled_) {
    // Uses the engine's TableWriteLock timing; tables appended later are not given kWriteLockHeld.
    const TLockRetry retry{Engine().TableWriteLock.RetryCount, Engine().TableWriteLock.WaitTime};
    if (!RetryLock(retry, [&] { return TryLockRange(*lock_file_, layout_.AllTableRegions()); }))
      RaiseDatabase(GAVRIX_TRANSLOCK);
  }
  all_write_ = true;
  for (auto& t : tables_) t->flags_ |= kWriteLockHeld;
}

void TDataDirectoryLocks::WriteUnlockAll() {
  if (!all_write_) return;
  if (!locking_disabled_ && !UnlockRange(*lock_file_, layout_.AllTableRegions()))
    RaiseDatabase(GAVRIX_TRANSUNLOCK);
  all_write_ = false;
  for (auto& t : tables_) t->flags_ &= std::uint8_t(~kWriteLockHeld);
}

}  // namespace gavrix
