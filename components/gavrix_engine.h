// TGavrixEngine: the component front of the process-wide engine settings.
//
// Every engine component reads and writes one TGavrixEngineInstance, made
// with the first component and shared by all. Activation hands every
// setting to the engine core (TDataEngine) and starts it; deactivation
// first deactivates the sessions, then stops the engine.
//
// Setter rules:
//   - every setter but Active, FilterRecordCounts and Functions refuses a
//     change while the engine is active ("Cannot perform this operation
//     when the engine is active"); setting the current value does nothing;
//   - buffer sizes and counts are raised to their minimums (data 8192/16,
//     index 32768/8, BLOB 8192/32);
//   - every file extension gets a leading "." when it has none;
//   - TableFilterIndexThreshhold ignores values above 100;
//   - EngineVersion is read-only (a stored value is ignored).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_engine.h"

namespace gavrix {

class TGavrixSession;

// The engine-wide settings (defaults as the engine documents them).
struct TGavrixEngineSettings {
  TEngineType EngineType = TEngineType::etClient;
  std::string EngineSignature{kDefaultEngineSignature};
  bool LargeFileSupport = false;
  bool FilterRecordCounts = true;
  std::string LockFileName = "gavrix.lck";
  std::int32_t MaxTableDataBufferSize = 32768, MaxTableDataBufferCount = 8192;
  std::int32_t MaxTableIndexBufferSize = 65536, MaxTableIndexBufferCount = 8192;
  std::int32_t MaxTableBlobBufferSize = 32768, MaxTableBlobBufferCount = 8192;
  // Indexed by TDataEngine::TExtension.
  std::string Extensions[12] = {".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk",
                                ".dup", ".iup", ".bup", ".dat", ".idx", ".blb"};
  bool CreateTempTablesInDatabase = false;
  std::uint8_t TableFilterIndexThreshhold = 1;
  std::uint16_t TableReadLockWaitTime = 3, TableWriteLockWaitTime = 3, TableTransLockWaitTime = 3;
  std::uint16_t TableReadLockRetryCount = 32768, TableWriteLockRetryCount = 32768, TableTransLockRetryCount = 32768;
  std::uint16_t TableMaxReadLockCount = 100;
  std::vector<std::string> Functions;  // custom SQL functions (kept, not used here)
  // Database server mode (handed to the engine, used only by the server).
  std::string ServerName = "GavrixServer";
  std::string ServerDescription = "Gavrix Database Server";
  std::string ServerMainAddress, ServerAdminAddress;
  std::int32_t ServerMainPort = 12005, ServerAdminPort = 12006;
  std::int32_t ServerMainThreadCacheSize = 10, ServerAdminThreadCacheSize = 1;
  bool ServerEncryptedOnly = false;
  std::string ServerEncryptionPassword = "mossgranite";
  std::string ServerConfigPassword = "mossgranite";
  std::string ServerConfigFileName = "gavrixsrv";
};

class TGavrixEngineInstance {
 public:
  TGavrixEngineSettings Settings;
  bool Active = false;
  std::function<void()> OnStartup, OnShutdown;
  std::recursive_mutex Lock;
};

// The one instance (made on first use).
TGavrixEngineInstance& EngineInstance();

class TGavrixEngine {
 public:
  TGavrixEngine();

  bool Active() const;
  void SetActive(bool on);

  std::string_view EngineVersion() const noexcept { return kEngineVersion; }
  void SetEngineVersion(std::string_view) noexcept {}
  TEngineType EngineType() const;
  void SetEngineType(TEngineType v);
  std::string EngineSignature() const;
  void SetEngineSignature(std::string_view v);
  bool LargeFileSupport() const;
  void SetLargeFileSupport(bool v);
  bool FilterRecordCounts() const;
  void SetFilterRecordCounts(bool v);
  std::string LockFileName() const;
  void SetLockFileName(std::string_view v);

  std::int32_t MaxTableDataBufferSize() const;
  void SetMaxTableDataBufferSize(std::int32_t v);
  std::int32_t MaxTableDataBufferCount() const;
  void SetMaxTableDataBufferCount(std::int32_t v);
  std::int32_t MaxTableIndexBufferSize() const;
  void SetMaxTableIndexBufferSize(std::int32_t v);
  std::int32_t MaxTableIndexBufferCount() const;
  void SetMaxTableIndexBufferCount(std::int32_t v);
  std::int32_t MaxTableBlobBufferSize() const;
  void SetMaxTableBlobBufferSize(std::int32_t v);
  std::int32_t MaxTableBlobBufferCount() const;
  void SetMaxTableBlobBufferCount(std::int32_t v);

  using TExtension = TDataEngine::TExtension;
  std::string Extension(TExtension which) const;
  void SetExtension(TExtension which, std::string_view v);
  std::string TableDataExtension() const { return Extension(TExtension::Data); }
  void SetTableDataExtension(std::string_view v) { SetExtension(TExtension::Data, v); }
  std::string TableIndexExtension() const { return Extension(TExtension::Index); }
  void SetTableIndexExtension(std::string_view v) { SetExtension(TExtension::Index, v); }
  std::string TableBlobExtension() const { return Extension(TExtension::Blob); }
  void SetTableBlobExtension(std::string_view v) { SetExtension(TExtension::Blob, v); }

  bool CreateTempTablesInDatabase() const;
  void SetCreateTempTablesInDatabase(bool v);
  std::uint8_t TableFilterIndexThreshhold() const;
  void SetTableFilterIndexThreshhold(std::uint8_t v);

  enum class TLockKind : std::uint8_t { Read, Write, Trans };
  std::uint16_t LockWaitTime(TLockKind kind) const;
  void SetLockWaitTime(TLockKind kind, std::uint16_t v);
  std::uint16_t LockRetryCount(TLockKind kind) const;
  void SetLockRetryCount(TLockKind kind, std::uint16_t v);
  std::uint16_t TableMaxReadLockCount() const;
  void SetTableMaxReadLockCount(std::uint16_t v);

  std::vector<std::string> Functions() const;
  void SetFunctions(std::vector<std::string> v);

  // Server mode settings, with the same rule as the others.
  TGavrixEngineSettings ServerSettings() const;
  void SetServerMainPort(std::int32_t v);
  void SetServerEncryptionPassword(std::string_view v);

  // --- Locales ----------------------------------------------------------------------------
  // The first locale whose name equals the text (case-insensitive); 0 when none.
  std::int32_t ConvertLocaleNameToID(std::string_view name) const;
  // Empty when the identifier is not in the list.
  std::string ConvertLocaleIDToName(std::int32_t id) const;
  // Cleared, then every locale name in the engine's order ("ANSI Standard" first).
  void GetLocaleNames(std::vector<std::string>& names) const;
  // True for 0 and for every installed locale.
  bool IsLocaleAvailable(std::int32_t id) const;

  // --- Sessions ---------------------------------------------------------------------------
  // Empty name: the default session; otherwise the session of that name
  // (case-insensitive), else "Session name '%s' is not valid".
  TGavrixSession& FindSession(std::string_view name) const;

  // Fire before the engine starts and after it stops.
  void SetOnStartup(std::function<void()> f);
  void SetOnShutdown(std::function<void()> f);

 private:
  template <typename T, typename U>
  void Set(T& slot, const U& value);

  TGavrixEngineInstance& instance_;
};

// The engine component that exists from program start.
TGavrixEngine& DefaultEngine();

}  // namespace gavrix
