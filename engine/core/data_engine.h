// TDataEngine: the one engine object of the process.
//
// It holds the configuration, the limits derived at activation, the session
// list, the hooks that replace the built-in cipher and compressor (and the
// trigger, text-filter and server hooks), and the error machinery. Reach it
// through Engine().
//
// States:
//   inactive --Activate--> active --Deactivate--> inactive
// Invariants:
//   1. Settings change only while inactive (the engine component enforces
//      this; the setters here apply the value rules).
//   2. Sessions exist only while active; Deactivate frees them all.
//   3. The limits are those of LargeFileSupport as it was at Activate.
//
// Locks: the error-information lock serializes RaiseError; the session-list
// lock guards the session list; EngineLock() is the general engine lock.
// The file registries (added with the file layer) carry their own
// multiple-reader/single-writer locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/cipher.h"
#include "engine/core/data_session.h"
#include "engine/core/errors.h"
#include "engine/core/md5.h"

namespace gavrix::platform {
class TNlsLocale;
}

namespace gavrix {

class TDataCursor;

enum class TEngineType : std::uint8_t { etClient, etServer };

inline constexpr std::string_view kEngineVersion = "4.44 Build 1";
inline constexpr std::uint32_t kEngineVersionNumber = 44400;  // version x 10000
inline constexpr std::string_view kDefaultEngineSignature = "ZBBSNR_GYJ";
inline constexpr std::uint8_t kTableFormatVersion = 6;

// "1.00" .. "4.00" for bytes 0..6, empty for any other byte.
std::string_view TableVersionText(std::uint8_t version) noexcept;
bool IsKnownTableVersion(std::uint8_t version) noexcept;

// Hooks. Empty means the engine's own behaviour.
struct TEngineHooks {
  // Cipher: contexts and buffers come from EngineAlloc.
  std::function<TCipherContext(std::span<const std::uint8_t> key)> CryptoInit;
  std::function<void(void* context, std::uint8_t* block)> EncryptBlock;
  std::function<void(void* context, std::uint8_t* block)> DecryptBlock;
  std::function<void(void* context)> CryptoReset;
  // Compression: any exception or failure becomes 15001/15002.
  std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t> in, std::uint8_t level)> Compress;
  std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t> in)> Decompress;
  // Record triggers and error hooks (no default action).
  std::function<void(TDataCursor&)> BeforeInsert, AfterInsert, BeforeUpdate, AfterUpdate, BeforeDelete,
      AfterDelete;
  // Error hooks answer whether to retry the operation.
  std::function<bool(TDataCursor&, std::uint16_t code)> InsertError, UpdateError, DeleteError;
  // Transaction and SQL triggers (no default action).
  std::function<void(TDataSession&)> StartTransaction, CommitTransaction, RollbackTransaction;
  std::function<void(TDataSession&, std::string_view sql)> SqlTrigger;
  // Text index: the text filter rewrites a text before it is split into
  // words, the token filter accepts or rejects a word. Default: the text
  // unchanged, every word accepted.
  std::function<std::string(std::string_view text)> TextIndexFilter;
  std::function<bool(std::string_view word)> TextIndexTokenFilter;
  // Database server notifications.
  std::function<void()> ServerStart, ServerStop;
  std::function<void(std::string_view line)> ServerLog;
  std::function<void(std::uint32_t session_id, bool connected)> ServerSession;
};

class TDataEngine {
 public:
  TDataEngine();
  ~TDataEngine();
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;

  // --- Settings (change only while inactive) ---------------------------------
  const std::string& EngineSignature() const noexcept { return signature_; }
  void SetEngineSignature(std::string_view signature);  // recomputes the digest
  const TDigest& SignatureDigest() const noexcept { return signature_digest_; }
  std::string_view EngineVersion() const noexcept { return kEngineVersion; }

  TEngineType EngineType() const noexcept { return engine_type_; }
  void SetEngineType(TEngineType t) noexcept { engine_type_ = t; }
  bool LargeFileSupport() const noexcept { return large_file_support_; }
  void SetLargeFileSupport(bool on) noexcept { large_file_support_ = on; }
  const std::string& LockFileName() const noexcept { return lock_file_name_; }
  void SetLockFileName(std::string name) { lock_file_name_ = std::move(name); }
  // The ANSI code page in which all text is kept: a Windows code-page number
  // ("1252", the default) or an ICU converter name of a single-byte page.
  // Applied to the process at Activate. False (setting unchanged) for a name
  // that is no single-byte code page.
  const std::string& AnsiCodePage() const noexcept { return ansi_code_page_; }
  bool SetAnsiCodePage(std::string name);

  std::int32_t MaxTableDataBufferSize() const noexcept { return max_data_buffer_size_; }
  void SetMaxTableDataBufferSize(std::int32_t v) noexcept { max_data_buffer_size_ = std::max(v, 8192); }
  std::int32_t MaxTableDataBufferCount() const noexcept { return max_data_buffer_count_; }
  void SetMaxTableDataBufferCount(std::int32_t v) noexcept { max_data_buffer_count_ = std::max(v, 16); }
  std::int32_t MaxTableIndexBufferSize() const noexcept { return max_index_buffer_size_; }
  void SetMaxTableIndexBufferSize(std::int32_t v) noexcept { max_index_buffer_size_ = std::max(v, 32768); }
  std::int32_t MaxTableIndexBufferCount() const noexcept { return max_index_buffer_count_; }
  void SetMaxTableIndexBufferCount(std::int32_t v) noexcept { max_index_buffer_count_ = std::max(v, 8); }
  std::int32_t MaxTableBlobBufferSize() const noexcept { return max_blob_buffer_size_; }
  void SetMaxTableBlobBufferSize(std::int32_t v) noexcept { max_blob_buffer_size_ = std::max(v, 8192); }
  std::int32_t MaxTableBlobBufferCount() const noexcept { return max_blob_buffer_count_; }
  void SetMaxTableBlobBufferCount(std::int32_t v) noexcept { max_blob_buffer_count_ = std::max(v, 32); }

  // The twelve file extensions; a value without a leading '.' gets one.
  enum class TExtension : std::uint8_t {
    Data, Index, Blob, DataBackup, IndexBackup, BlobBackup, DataUpgrade, IndexUpgrade, BlobUpgrade,
    DataTemp, IndexTemp, BlobTemp
  };
  const std::string& Extension(TExtension which) const noexcept { return extensions_[std::size_t(which)]; }
  void SetExtension(TExtension which, std::string_view ext);
  const std::string& TableDataExtension() const noexcept { return Extension(TExtension::Data); }
  const std::string& TableIndexExtension() const noexcept { return Extension(TExtension::Index); }
  const std::string& TableBlobExtension() const noexcept { return Extension(TExtension::Blob); }
  void SetTableDataExtension(std::string_view ext) { SetExtension(TExtension::Data, ext); }
  void SetTableIndexExtension(std::string_view ext) { SetExtension(TExtension::Index, ext); }
  void SetTableBlobExtension(std::string_view ext) { SetExtension(TExtension::Blob, ext); }

  bool CreateTempTablesInDatabase() const noexcept { return create_temp_in_database_; }
  void SetCreateTempTablesInDatabase(bool on) noexcept { create_temp_in_database_ = on; }
  std::uint8_t TableFilterIndexThreshhold() const noexcept { return filter_index_threshold_; }
  void SetTableFilterIndexThreshhold(std::uint8_t v) noexcept {
    if (v <= 100) filter_index_threshold_ = v;
  }

  struct TLockTiming {
    std::uint16_t WaitTime = 3;        // milliseconds between tries
    std::uint16_t RetryCount = 32768;  // tries = RetryCount + 1
  };
  TLockTiming TableReadLock, TableWriteLock, TableTransLock;
  std::uint16_t TableMaxReadLockCount() const noexcept { return max_read_lock_count_; }
  void SetTableMaxReadLockCount(std::uint16_t v) noexcept {
    if (v != 0) max_read_lock_count_ = v;
  }

  // --- Limits derived at activation -------------------------------------------
  std::int64_t MaxFileSize() const noexcept { return max_file_size_; }
  std::int64_t MaxRecords() const noexcept { return max_records_; }
  std::int64_t LockRegionTop() const noexcept { return lock_region_top_; }

  // --- Life cycle --------------------------------------------------------------
  void Activate();
  void Deactivate();
  bool Active() const noexcept { return active_; }

  // --- Locales -------------------------------------------------------------------
  // The locale list (built at the first activation and kept for the process,
  // since keys and tables hold its locales): entry 0 "ANSI Standard"
  // (identifier 0), then by name.
  const std::vector<const platform::TNlsLocale*>& Locales() const;
  // True for 0 and every identifier of the list.
  bool IsLocaleAvailable(std::uint32_t id) const;
  // The first locale whose name matches case-insensitively; 0 when none does.
  std::uint32_t LocaleNameToID(std::string_view name) const;
  // The name of an identifier; empty when the list has none.
  std::string LocaleIDToName(std::uint32_t id) const;

  // Steps the layers above add to activation and deactivation (the locale
  // list, the file registries). Called in the order installed.
  void AddLifecycleStep(std::function<void()> on_activate, std::function<void()> on_deactivate);

  // --- Sessions ----------------------------------------------------------------
  using TSessionFactory = std::function<std::unique_ptr<TDataSession>(std::uint32_t id)>;
  void SetSessionFactory(TSessionFactory factory) { session_factory_ = std::move(factory); }
  TDataSession& CreateSession();
  // A session of a kind the installed factory does not make (a remote one).
  TDataSession& CreateSession(const TSessionFactory& factory);
  void FreeSession(TDataSession& session);
  std::size_t SessionCount() const;

  // --- Hooks, digest, cipher, compression --------------------------------------
  TEngineHooks Hooks;

  TDigest Digest(std::span<const std::uint8_t> data) const noexcept { return Md5(data); }
  TDigest Digest(std::string_view text) const noexcept { return Md5(text); }

  TCipherContext CryptoInit(std::span<const std::uint8_t> key);
  void EncryptBlock(void* context, std::uint8_t* block);
  void DecryptBlock(void* context, std::uint8_t* block);
  void CryptoReset(void* context);
  // Whole 8-byte blocks in place, the tail left as is, then the chaining
  // value reset (also when a block step fails).
  void EncryptBuffer(void* context, std::span<std::uint8_t> buffer);
  void DecryptBuffer(void* context, std::span<std::uint8_t> buffer);

  // Raise 15001 / 15002 on any failure.
  std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> in, std::uint8_t level);
  std::vector<std::uint8_t> Decompress(std::span<const std::uint8_t> in,
                                       std::size_t max_output = std::numeric_limits<std::size_t>::max());

  // --- Errors ------------------------------------------------------------------
  // Records the error information and throws EGavrixEngineError. The pending
  // OS and socket error codes are taken into it and reset.
  [[noreturn]] void RaiseError(TErrorInfo info);
  [[noreturn]] void RaiseError(std::uint16_t code) { RaiseError(TErrorInfo{.ErrorCode = code}); }
  // The last raised error's information (overwritten by each RaiseError).
  TErrorInfo LastError() const;
  std::string_view ErrorName(std::uint16_t code) const noexcept { return gavrix::ErrorName(code); }
  std::string ErrorText(std::uint16_t code) const;
  // Maps an errno value to its engine code and keeps it as the pending
  // OSErrorCode of the next error raised.
  std::uint16_t RecordOSError(int err);
  void SetPendingSocketError(std::int32_t code) noexcept;
  std::uint32_t PendingOSError() const noexcept;

  // --- Misc ----------------------------------------------------------------------
  std::recursive_mutex& EngineLock() noexcept { return engine_lock_; }
  // Seeded at activation.
  std::uint32_t Random(std::uint32_t bound);

 private:
  std::string signature_;
  TDigest signature_digest_{};
  TEngineType engine_type_ = TEngineType::etClient;
  bool large_file_support_ = false;
  std::string lock_file_name_ = "gavrix.lck";
  std::string ansi_code_page_ = "1252";
  std::string active_lock_file_name_;
  std::int32_t max_data_buffer_size_ = 32768, max_data_buffer_count_ = 8192;
  std::int32_t max_index_buffer_size_ = 65536, max_index_buffer_count_ = 8192;
  std::int32_t max_blob_buffer_size_ = 32768, max_blob_buffer_count_ = 8192;
  std::string extensions_[12];
  bool create_temp_in_database_ = false;
  std::uint8_t filter_index_threshold_ = 1;
  std::uint16_t max_read_lock_count_ = 100;

  std::int64_t max_file_size_ = 4'000'000'000;
  std::int64_t max_records_ = 200'000'000;
  std::int64_t lock_region_top_ = 4'294'967'295;
  bool active_ = false;

  std::vector<std::pair<std::function<void()>, std::function<void()>>> lifecycle_;

  mutable std::mutex session_lock_;
  std::vector<std::unique_ptr<TDataSession>> sessions_;
  std::uint32_t next_session_id_ = 1;
  TSessionFactory session_factory_;

  mutable std::mutex error_lock_;
  TErrorInfo last_error_;

  std::recursive_mutex engine_lock_;
  std::mutex random_lock_;
  // Seeded per process: processes must not draw the same lock slots or names.
  std::mt19937 random_{std::random_device{}()};
};

// The engine object of the process.
TDataEngine& Engine();

}  // namespace gavrix
