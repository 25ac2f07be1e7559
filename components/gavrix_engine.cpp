/*
 * Backs every TGavrixEngine component with one process-wide TGavrixEngineInstance, whose recursive
 * lock guards each read and write of the settings. Most setters go through Set, which ignores an
 * unchanged value and otherwise throws while the engine is active; some clamp or filter the value
 * first. SetActive(true) runs OnStartup, copies the settings into the engine core, installs the
 * local sessions and activates the core. SetActive(false) deactivates the sessions before the core
 * and then runs OnShutdown. Locale queries forward to the platform NLS layer.
 */
#include "components/gavrix_engine.h"

#include <algorithm>

#include "components/gavrix_session.h"
#include "engine/core/errors.h"
#include "engine/table/local_session.h"
#include "platform/nls/nls_locale.h"

namespace gavrix {
namespace {

// Callers hold instance Lock, so Active cannot change between this check and the assignment that
// follows.
void CheckEngineInactive(const TGavrixEngineInstance& e) {
  if (e.Active) throw EDatabaseError("Cannot perform this operation when the engine is active");
}

std::string WithDot(std::string_view ext) {
  // Example: "db" becomes ".db", ".db" is kept, and an empty string becomes ".".
  return (!ext.empty() && ext.front() == '.') ? std::string(ext) : "." + std::string(ext);
}

// Hands every setting to the engine core.
void ApplySettings(const TGavrixEngineSettings& s) {
  // This is called only from SetActive with the lock held and before Engine().Activate(), so the
  // core starts with these values.
  TDataEngine& e = Engine();
  e.SetEngineType(s.EngineType);
  e.SetEngineSignature(s.EngineSignature);
  e.SetLargeFileSupport(s.LargeFileSupport);
  e.SetLockFileName(s.LockFileName);
  e.SetMaxTableDataBufferSize(s.MaxTableDataBufferSize);
  e.SetMaxTableDataBufferCount(s.MaxTableDataBufferCount);
  e.SetMaxTableIndexBufferSize(s.MaxTableIndexBufferSize);
  e.SetMaxTableIndexBufferCount(s.MaxTableIndexBufferCount);
  e.SetMaxTableBlobBufferSize(s.MaxTableBlobBufferSize);
  e.SetMaxTableBlobBufferCount(s.MaxTableBlobBufferCount);
  // The count 12 matches the size of Settings.Extensions, and each index is cast to
  // TDataEngine::TExtension.
  for (std::size_t i = 0; i < 12; ++i) e.SetExtension(TDataEngine::TExtension(i), s.Extensions[i]);
  e.SetCreateTempTablesInDatabase(s.CreateTempTablesInDatabase);
  e.SetTableFilterIndexThreshhold(s.TableFilterIndexThreshhold);
  // Each lock kind is handed its wait time and retry count as one pair.
  e.TableReadLock = {s.TableReadLockWaitTime, s.TableReadLockRetryCount};
  e.TableWriteLock = {s.TableWriteLockWaitTime, s.TableWriteLockRetryCount};
  e.TableTransLock = {s.TableTransLockWaitTime, s.TableTransLockRetryCount};
  e.SetTableMaxReadLockCount(s.TableMaxReadLockCount);
}

}  // namespace

TGavrixEngineInstance& EngineInstance() {
  // The instance is allocated with new and never deleted, so components destroyed at program exit
  // can still reach it.
  static TGavrixEngineInstance* instance = [] {
    Engine();  // the engine core outlives the components
    return new TGavrixEngineInstance();
  }();
  return *instance;
}

TGavrixEngine& DefaultEngine() {
  static TGavrixEngine engine;
  return engine;
}

// Every component binds the same instance, so a setting changed through one is seen through all of
// them.
TGavrixEngine::TGavrixEngine() : instance_(EngineInstance()) {}

template <typename T, typename U>
void TGavrixEngine::Set(T& slot, const U& value) {
  // The lock is taken before the compare, so the check and the assignment cannot interleave with
  // SetActive. Example: while active, setting the current value returns quietly, but any other
  // value throws.
  std::lock_guard lock(instance_.Lock);
  if (slot == value) return;
  CheckEngineInactive(instance_);
  slot = value;
}

bool TGavrixEngine::Active() const {
  std::lock_guard lock(instance_.Lock);
  return instance_.Active;
}

void TGavrixEngine::SetActive(bool on) {
  std::lock_guard lock(instance_.Lock);
  // The lock is held across the callbacks and ApplySettings; because it is recursive, OnStartup
  // and OnShutdown can still call getters on the same thread.
  if (on == instance_.Active) return;
  if (on) {
    if (instance_.OnStartup) instance_.OnStartup();
    ApplySettings(instance_.Settings);
    InstallLocalSessions();
    Engine().Activate();
    instance_.Active = true;
  } else {
    // Sessions are deactivated before the core is stopped.
    DeactivateAllSessions();
    Engine().Deactivate();
    instance_.Active = false;
    if (instance_.OnShutdown) instance_.OnShutdown();
  }
}

// Each expansion defines a getter that returns a copy of the setting under the lock.
#define GAVRIX_ENGINE_SETTING(Type, Name)                                                \
  Type TGavrixEngine::Name() const {                                                     \
    std::lock_guard lock(instance_.Lock);                                                \
    return instance_.Settings.Name;                                                      \
  }

GAVRIX_ENGINE_SETTING(TEngineType, EngineType)
GAVRIX_ENGINE_SETTING(std::string, EngineSignature)
GAVRIX_ENGINE_SETTING(bool, LargeFileSupport)
GAVRIX_ENGINE_SETTING(bool, FilterRecordCounts)
GAVRIX_ENGINE_SETTING(std::string, LockFileName)
GAVRIX_ENGINE_SETTING(std::int32_t, MaxTableDataBufferSize)
GAVRIX_ENGINE_SETTING(std::int32_t, MaxTableDataBufferCount)
GAVRIX_ENGINE_SETTING(std::int32_t, MaxTableIndexBufferSize)
GAVRIX_ENGINE_SETTING(std::int32_t, MaxTableIndexBufferCount)
GAVRIX_ENGINE_SETTING(std::int32_t, MaxTableBlobBufferSize)
GAVRIX_ENGINE_SETTING(std::int32_t, MaxTableBlobBufferCount)
GAVRIX_ENGINE_SETTING(bool, CreateTempTablesInDatabase)
GAVRIX_ENGINE_SETTING(std::uint8_t, TableFilterIndexThreshhold)
GAVRIX_ENGINE_SETTING(std::uint16_t, TableMaxReadLockCount)
GAVRIX_ENGINE_SETTING(std::vector<std::string>, Functions)
#undef GAVRIX_ENGINE_SETTING

void TGavrixEngine::SetEngineType(TEngineType v) { Set(instance_.Settings.EngineType, v); }
void TGavrixEngine::SetEngineSignature(std::string_view v) { Set(instance_.Settings.EngineSignature, v); }
void TGavrixEngine::SetLargeFileSupport(bool v) { Set(instance_.Settings.LargeFileSupport, v); }
void TGavrixEngine::SetFilterRecordCounts(bool v) {
  std::lock_guard lock(instance_.Lock);
  // This bypasses Set, so it works while the engine is active and never throws.
  instance_.Settings.FilterRecordCounts = v;  // may change at any time
}
void TGavrixEngine::SetLockFileName(std::string_view v) { Set(instance_.Settings.LockFileName, v); }
void TGavrixEngine::SetMaxTableDataBufferSize(std::int32_t v) {
  // std::max is applied before Set compares the values. Example: 4096 becomes 8192, and if 8192 is
  // already stored, the call is a no-op even while the engine is active.
  Set(instance_.Settings.MaxTableDataBufferSize, std::max(v, 8192));
}
void TGavrixEngine::SetMaxTableDataBufferCount(std::int32_t v) {
  Set(instance_.Settings.MaxTableDataBufferCount, std::max(v, 16));
}
void TGavrixEngine::SetMaxTableIndexBufferSize(std::int32_t v) {
  Set(instance_.Settings.MaxTableIndexBufferSize, std::max(v, 32768));
}
void TGavrixEngine::SetMaxTableIndexBufferCount(std::int32_t v) {
  Set(instance_.Settings.MaxTableIndexBufferCount, std::max(v, 8));
}
void TGavrixEngine::SetMaxTableBlobBufferSize(std::int32_t v) {
  Set(instance_.Settings.MaxTableBlobBufferSize, std::max(v, 8192));
}
void TGavrixEngine::SetMaxTableBlobBufferCount(std::int32_t v) {
  Set(instance_.Settings.MaxTableBlobBufferCount, std::max(v, 32));
}

std::string TGavrixEngine::Extension(TExtension which) const {
  std::lock_guard lock(instance_.Lock);
  return instance_.Settings.Extensions[std::size_t(which)];
}
void TGavrixEngine::SetExtension(TExtension which, std::string_view v) {
  Set(instance_.Settings.Extensions[std::size_t(which)], WithDot(v));
}

void TGavrixEngine::SetCreateTempTablesInDatabase(bool v) { Set(instance_.Settings.CreateTempTablesInDatabase, v); }
void TGavrixEngine::SetTableFilterIndexThreshhold(std::uint8_t v) {
  // Values above 100 are dropped silently; 0 through 100 go through Set.
  if (v > 100) return;
  Set(instance_.Settings.TableFilterIndexThreshhold, v);
}

std::uint16_t TGavrixEngine::LockWaitTime(TLockKind kind) const {
  std::lock_guard lock(instance_.Lock);
  const auto& s = instance_.Settings;
  // Any kind other than Read or Write selects the Trans field.
  return kind == TLockKind::Read ? s.TableReadLockWaitTime
         : kind == TLockKind::Write ? s.TableWriteLockWaitTime : s.TableTransLockWaitTime;
}
void TGavrixEngine::SetLockWaitTime(TLockKind kind, std::uint16_t v) {
  auto& s = instance_.Settings;
  // A reference to the chosen field is passed into Set, which reads and writes it under the lock.
  Set(kind == TLockKind::Read ? s.TableReadLockWaitTime
      : kind == TLockKind::Write ? s.TableWriteLockWaitTime : s.TableTransLockWaitTime, v);
}
std::uint16_t TGavrixEngine::LockRetryCount(TLockKind kind) const {
  std::lock_guard lock(instance_.Lock);
  const auto& s = instance_.Settings;
  return kind == TLockKind::Read ? s.TableReadLockRetryCount
         : kind == TLockKind::Write ? s.TableWriteLockRetryCount : s.TableTransLockRetryCount;
}
void TGavrixEngine::SetLockRetryCount(TLockKind kind, std::uint16_t v) {
  auto& s = instance_.Settings;
  Set(kind == TLockKind::Read ? s.TableReadLockRetryCount
      : kind == TLockKind::Write ? s.TableWriteLockRetryCount : s.TableTransLockRetryCount, v);
}
void TGavrixEngine::SetTableMaxReadLockCount(std::uint16_t v) {
  // 0 is not a count of records: ignored, as the engine ignores it.
  if (v == 0) return;
  Set(instance_.Settings.TableMaxReadLockCount, v);
}

void TGavrixEngine::SetFunctions(std::vector<std::string> v) {
  std::lock_guard lock(instance_.Lock);
  // Like FilterRecordCounts, this skips the active check.
  instance_.Settings.Functions = std::move(v);  // may change at any time
}

TGavrixEngineSettings TGavrixEngine::ServerSettings() const {
  std::lock_guard lock(instance_.Lock);
  // This returns a copy of the whole settings struct, not just the server fields.
  return instance_.Settings;
}
void TGavrixEngine::SetServerMainPort(std::int32_t v) { Set(instance_.Settings.ServerMainPort, v); }
void TGavrixEngine::SetServerEncryptionPassword(std::string_view v) {
  Set(instance_.Settings.ServerEncryptionPassword, v);
}

// --- Locales ---------------------------------------------------------------------------------

std::int32_t TGavrixEngine::ConvertLocaleNameToID(std::string_view name) const {
  // The platform identifier is cast to the signed type used by this component's API.
  return std::int32_t(platform::LocaleNameToID(name));
}

std::string TGavrixEngine::ConvertLocaleIDToName(std::int32_t id) const {
  return platform::LocaleIDToName(std::uint32_t(id));
}

void TGavrixEngine::GetLocaleNames(std::vector<std::string>& names) const {
  names.clear();
  // The names come in the order that platform::SystemLocales returns them.
  for (const platform::TNlsLocale* l : platform::SystemLocales()) names.push_back(l->LocaleName());
}

bool TGavrixEngine::IsLocaleAvailable(std::int32_t id) const {
  return platform::IsLocaleAvailable(std::uint32_t(id));
}

// The lookup is delegated to SessionByName, which also resolves an empty name.
TGavrixSession& TGavrixEngine::FindSession(std::string_view name) const { return SessionByName(name); }

void TGavrixEngine::SetOnStartup(std::function<void()> f) {
  std::lock_guard lock(instance_.Lock);
  // Handlers are stored under the same lock that SetActive holds while calling them.
  instance_.OnStartup = std::move(f);
}
void TGavrixEngine::SetOnShutdown(std::function<void()> f) {
  std::lock_guard lock(instance_.Lock);
  instance_.OnShutdown = std::move(f);
}

}  // namespace gavrix
