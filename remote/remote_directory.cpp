/*
 * Keeps one shared TRemoteDirectory per session and upper-cased database name, in a process-wide
 * registry of weak pointers guarded by one mutex. Open fills the registry, and the destructor
 * prunes it before asking the server to close the handle. Every other request is a single
 * TRemoteExchange: its constructor takes the session lock and connects, items are written through
 * Request() in wire order, and Run(false) serves only the database-level callbacks and raises the
 * reply's error, after which the reply's items are read in order. Each directory also keeps its
 * table objects in tables_, as weak pointers by upper-cased wire name; cursors own those objects.
 */
#include "remote/remote_directory.h"

#include <cctype>
#include <mutex>
#include <utility>

#include "engine/core/data_engine.h"
#include "remote/remote_cursor.h"
#include "remote/remote_exchange.h"

namespace gavrix::remote {
namespace {

// Upper bound on a wire table name's length; the path and extension are removed first, then the
// rest is cut to this many characters.
constexpr std::size_t kMaxWireTableName = 60;

// Upper-cases byte by byte through std::toupper, casting to unsigned char so negative chars stay
// out of its range; registry and table keys compare case-insensitively through it.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The directory objects of each session, by upper-cased database name. A
// session is known by its address and number together, so that a new
// session at a freed one's address never meets the old entries.
using TSessionKey = std::pair<const TRemoteSession*, std::uint32_t>;
// Function-local statics are built on first use, so the lock and the registry exist before any
// Open whatever the order of static initialization.
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
std::map<TSessionKey, std::map<std::string, std::weak_ptr<TRemoteDirectory>>>& Registry() {
  static std::map<TSessionKey, std::map<std::string, std::weak_ptr<TRemoteDirectory>>> registry;
  return registry;
}
TSessionKey KeyOf(const TRemoteSession& session) { return {&session, session.SessionID()}; }

}  // namespace

// Example with an extension of ".dat": "C:\\data\\Orders.DAT" is cut after the last backslash to
// "Orders.DAT", whose last four characters match ".dat" case-insensitively, leaving "Orders". A
// name no longer than the extension keeps its suffix.
std::string WireTableName(std::string_view table_name) {
  const std::size_t cut = table_name.find_last_of("\\/:");
  if (cut != std::string_view::npos) table_name.remove_prefix(cut + 1);
  const std::string& ext = Engine().TableDataExtension();
  if (!ext.empty() && table_name.size() > ext.size() &&
      Upper(table_name.substr(table_name.size() - ext.size())) == Upper(ext))
    table_name.remove_suffix(ext.size());
  return std::string(table_name.substr(0, kMaxWireTableName));
}

TRemoteDirectory::TRemoteDirectory(TRemoteSession& session, std::string name, std::int32_t handle, bool read_only)
    : session_(session), name_(std::move(name)), handle_(handle), read_only_(read_only) {}

std::shared_ptr<TRemoteDirectory> TRemoteDirectory::Open(TRemoteSession& session, std::string_view name,
                                                         bool keep_tables_open) {
  // The trimmed name is both what is sent and, upper-cased, the registry key, so "  sales " and
  // "SALES" share one object.
  const std::string trimmed = TrimBlanks(name);
  TRemoteExchange x(session, REQUEST_OPENDATADIR);
  x.Request().WriteString(trimmed);
  // Older servers get no KeepTablesOpen item, which is the only place the flag is used.
  if (session.ServerVersion() >= kVersionKeepTablesOpen) x.Request().WriteValue(std::uint8_t(keep_tables_open));
  TWireMessage& reply = x.Run(false);
  // The registry lock is taken after the round trip, while x still holds the session lock until
  // return. The destructor releases the registry lock before taking the session lock, so the two
  // are never held in opposite order. Lookup and insertion happen in one hold, so two threads
  // opening the same name end with one object.
  std::lock_guard lock(RegistryLock());
  std::weak_ptr<TRemoteDirectory>& slot = Registry()[KeyOf(session)][Upper(trimmed)];
  // A live object wins: the reply's handle and read-only items are left unread.
  if (std::shared_ptr<TRemoteDirectory> shared = slot.lock()) return shared;
  const auto handle = reply.ReadValue<std::int32_t>();
  const bool read_only = reply.ReadValue<std::uint8_t>() != 0;
  auto directory = std::make_shared<TRemoteDirectory>(session, trimmed, handle, read_only);
  // The slot holds only a weak reference, so the registry never keeps a directory alive.
  slot = directory;
  return directory;
}

TRemoteDirectory::~TRemoteDirectory() {
  {
    // By the time the destructor runs, this object's own entry is expired, so this sweep removes
    // it along with any other dead entries of the session; a session left with no entries is
    // dropped from the registry.
    std::lock_guard lock(RegistryLock());
    const auto it = Registry().find(KeyOf(session_));
    if (it != Registry().end()) {
      std::erase_if(it->second, [](const auto& entry) { return entry.second.expired(); });
      if (it->second.empty()) Registry().erase(it);
    }
  }
  // The close request runs under the session lock only, after the registry lock is released; any
  // exception, a failed reconnect included, is swallowed so destruction never throws.
  try {
    TRemoteExchange x(session_, REQUEST_CLOSEDATADIR);
    x.Request().WriteValue(handle_);
    x.Run(false);
  } catch (...) {
    // The server forgets the handle with the session; nothing to repair here.
  }
}

bool TRemoteDirectory::TableExists(std::string_view name) const {
  // The local table object is looked up under the wire name; the server is asked with the name as
  // given.
  if (FindTable(WireTableName(name))) return true;
  TRemoteExchange x(session_, REQUEST_TABLEEXISTS);
  x.Request().WriteValue(handle_);
  x.Request().WriteString(name);
  return x.Run(false).ReadValue<std::uint8_t>() != 0;
}

TRepairReport TRemoteDirectory::RepairTable(std::string_view name) {
  TRemoteExchange x(session_, REQUEST_REPAIRTABLE);
  x.Request().WriteValue(handle_);
  x.Request().WriteString(name);
  TWireMessage& reply = x.Run(false);
  TRepairReport r;
  // Six 8-byte values are read in the order of this pointer list, which must match the reply's
  // item order.
  for (std::int64_t* field : {&r.CountedRecords, &r.RecoveredRecords, &r.LeftOutSlots, &r.RecordCount,
                              &r.IndexesRebuilt, &r.FreedBlobBlocks})
    *field = reply.ReadValue<std::int64_t>();
  return r;
}

void TRemoteDirectory::StartTransaction(std::span<const std::string> tables) {
  TRemoteExchange x(session_, REQUEST_STARTTRANS);
  x.Request().WriteValue(handle_);
  // A count of zero stands for every table of the database.
  x.Request().WriteValue(std::int32_t(tables.size()));
  for (const std::string& name : tables) x.Request().WriteString(name);
  x.Run(false);
  // The flag is set only after Run returns; a raised error leaves it unchanged.
  in_transaction_ = true;
}

void TRemoteDirectory::Commit() {
  TRemoteExchange x(session_, REQUEST_COMMITTRANS);
  x.Request().WriteValue(handle_);
  // Two fixed one-byte items of value 1 follow the handle.
  x.Request().WriteValue(std::uint8_t(1));
  x.Request().WriteValue(std::uint8_t(1));
  x.Run(false);
  in_transaction_ = false;
}

void TRemoteDirectory::Rollback() {
  TRemoteExchange x(session_, REQUEST_ROLLBACKTRANS);
  x.Request().WriteValue(handle_);
  x.Run(false);
  in_transaction_ = false;
}

void TRemoteDirectory::CommitActiveTransaction() {
  if (in_transaction_) Commit();
}

std::vector<std::string> TRemoteDirectory::TableNames() const {
  TRemoteExchange x(session_, REQUEST_GETTABLENAMES);
  x.Request().WriteValue(handle_);
  TWireMessage& reply = x.Run(false);
  // A negative count leaves the loop unrun and yields an empty list.
  const auto count = reply.ReadValue<std::int32_t>();
  std::vector<std::string> names;
  // Each name is an item of its own: a count the reply cannot hold fails at
  // the first missing item, before anything is reserved for it.
  for (std::int32_t i = 0; i < count; ++i) names.push_back(reply.ReadString());
  return names;
}

std::unique_ptr<TEngineCursor> TRemoteDirectory::NewCursor(std::string table_name, bool exclusive, bool read_only) {
  // shared_from_this needs the directory to be owned by a shared_ptr, as Open gives it; the cursor
  // holds that pointer, keeping the directory and its handle alive.
  return std::make_unique<TRemoteCursor>(shared_from_this(), std::move(table_name), exclusive, read_only);
}

std::shared_ptr<TRemoteTable> TRemoteDirectory::FindTable(std::string_view wire_name) const {
  // A registered but expired entry also gives nullptr, since lock() on an expired weak pointer is
  // empty.
  const auto it = tables_.find(Upper(wire_name));
  return it == tables_.end() ? nullptr : it->second.lock();
}

std::shared_ptr<TRemoteTable> TRemoteDirectory::RegisterTable(std::string_view wire_name,
                                                              TTableDescription description) {
  // Expired entries are swept on each registration, so the map grows only with names whose tables
  // were live at some registration.
  std::erase_if(tables_, [](const auto& entry) { return entry.second.expired(); });
  auto table = std::make_shared<TRemoteTable>();
  table->Description = std::move(description);
  // Any entry under that name is replaced, live or not; the returned shared_ptr is the table's
  // only owner until someone else takes a copy.
  tables_[Upper(wire_name)] = table;
  return table;
}

}  // namespace gavrix::remote
