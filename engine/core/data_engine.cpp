/*
 * Implements the process-wide engine object: settings and their value rules, activation, the
 * session list, the cipher and compression entry points, and per-thread error recording. Activate
 * applies the code page, runs the installed lifecycle steps, reseeds the random source and fixes
 * the file limits. Deactivate undoes this in reverse. Cipher and compression calls go to the
 * matching hook when one is installed and to the built-in Blowfish or zlib code otherwise.
 * Compression failures, like other errors, leave through RaiseError, which takes in the OS or
 * socket code recorded earlier on the same thread.
 */
#include "engine/core/data_engine.h"

#include "platform/code_page.h"
#include "platform/nls/nls_locale.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "engine/core/blowfish.h"
#include "engine/core/compression.h"
#include "platform/os_error.h"

namespace gavrix {
namespace {

constexpr std::string_view kVersionTexts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};

constexpr std::string_view kDefaultExtensions[12] = {".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk",
                                                     ".dup", ".iup", ".bup", ".dat", ".idx", ".blb"};

// The OS and socket error of the last failed operation, waiting to be taken
// into the next error raised. Kept per thread so that one session's failure
// never lends its OS code to another thread's error.
thread_local std::uint32_t t_pending_os_error = 0;
thread_local std::int32_t t_pending_socket_error = 0;

}  // namespace

// calloc zero-fills the block, and a request for 0 bytes asks for 1. A failed allocation throws
// instead of returning null. The built-in CryptoInit gets its contexts here, and they are released
// through EngineFree.
void* EngineAlloc(std::size_t bytes) {
  void* p = std::calloc(1, bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void EngineFree(void* p) noexcept { std::free(p); }

// Indexed by the format byte: 3 gives "1.08", and 7 or above gives an empty view.
std::string_view TableVersionText(std::uint8_t version) noexcept {
  return version < std::size(kVersionTexts) ? kVersionTexts[version] : std::string_view{};
}

bool IsKnownTableVersion(std::uint8_t version) noexcept { return version < std::size(kVersionTexts); }

// The extension slots follow TExtension order, so the three temporary slots (9..11) start with the
// same extensions as data, index and blob.
TDataEngine::TDataEngine() {
  SetEngineSignature(kDefaultEngineSignature);
  for (std::size_t i = 0; i < 12; ++i) extensions_[i] = std::string(kDefaultExtensions[i]);
}

// Runs when the static object from Engine() is destroyed at exit. A destructor must not throw, so
// every failure in Deactivate is dropped.
TDataEngine::~TDataEngine() {
  if (active_) {
    try {
      Deactivate();
    } catch (...) {
      // Process exit: nothing left to report to.
    }
  }
}

void TDataEngine::SetEngineSignature(std::string_view signature) {
  signature_ = std::string(signature);
  signature_digest_ = Md5(signature_);
}

// "dat" becomes ".dat", ".dat" stays as it is, and an empty value becomes ".".
void TDataEngine::SetExtension(TExtension which, std::string_view ext) {
  std::string value(ext);
  if (value.empty() || value.front() != '.') value.insert(value.begin(), '.');
  extensions_[std::size_t(which)] = std::move(value);
}

void TDataEngine::AddLifecycleStep(std::function<void()> on_activate, std::function<void()> on_deactivate) {
  lifecycle_.emplace_back(std::move(on_activate), std::move(on_deactivate));
}

// Only checks and stores the name. The page reaches the process at the next Activate.
bool TDataEngine::SetAnsiCodePage(std::string name) {
  const platform::TCodePage* page = platform::TCodePage::Find(name);
  if (!page || !page->IsSingleByte()) return false;
  ansi_code_page_ = std::move(name);
  return true;
}

const std::vector<const platform::TNlsLocale*>& TDataEngine::Locales() const { return platform::SystemLocales(); }

bool TDataEngine::IsLocaleAvailable(std::uint32_t id) const { return platform::IsLocaleAvailable(id); }

std::uint32_t TDataEngine::LocaleNameToID(std::string_view name) const { return platform::LocaleNameToID(name); }

std::string TDataEngine::LocaleIDToName(std::uint32_t id) const { return platform::LocaleIDToName(id); }

// active_ is set last, so if a step or hook throws, the engine is still reported inactive. A name
// that no longer resolves leaves the process code page untouched.
void TDataEngine::Activate() {
  if (active_) return;
  // The ANSI code page first (the collation tables follow it), then the
  // locale list.
  if (const platform::TCodePage* page = platform::TCodePage::Find(ansi_code_page_)) platform::SetAnsiCodePage(*page);
  platform::SystemLocales();
  for (auto& step : lifecycle_)
    if (step.first) step.first();
  {
    std::lock_guard lock(random_lock_);
    random_.seed(std::random_device{}());
  }
  active_lock_file_name_ = lock_file_name_;
  // The limits depend on large_file_support_ as it is now, not on later changes. The lock-region
  // tops are the largest signed 64-bit and unsigned 32-bit values.
  if (large_file_support_) {
    max_file_size_ = 128'000'000'000;
    max_records_ = 1'000'000'000;
    lock_region_top_ = 9'223'372'036'854'775'807;
  } else {
    max_file_size_ = 4'000'000'000;
    max_records_ = 200'000'000;
    lock_region_top_ = 4'294'967'295;
  }
  // A server engine starts its database server from the server program,
  // which installs itself through the ServerStart hook.
  if (engine_type_ == TEngineType::etServer && Hooks.ServerStart) Hooks.ServerStart();
  active_ = true;
}

// The server stops before any session is freed.
void TDataEngine::Deactivate() {
  if (!active_) return;
  if (engine_type_ == TEngineType::etServer && Hooks.ServerStop) Hooks.ServerStop();
  {
    // Sessions are moved out under the lock and destroyed after it is released, so a session
    // destructor that calls FreeSession or SessionCount does not block on the non-recursive
    // session_lock_.
    std::vector<std::unique_ptr<TDataSession>> doomed;
    {
      std::lock_guard lock(session_lock_);
      doomed.swap(sessions_);
    }
    // Newest first, so that sessions created later (which may use earlier
    // ones' objects) go first.
    while (!doomed.empty()) doomed.pop_back();
  }
  for (auto it = lifecycle_.rbegin(); it != lifecycle_.rend(); ++it)
    if (it->second) it->second();
  active_ = false;
}

// The installed factory is read when each session is created, so changing it affects only later
// sessions.
TDataSession& TDataEngine::CreateSession() {
  return CreateSession([this](std::uint32_t id) {
    return session_factory_ ? session_factory_(id) : std::make_unique<TDataSession>(id);
  });
}

// Identifiers start at 1 and are taken before the factory runs. If the factory throws, that
// identifier is used up and no session is added.
TDataSession& TDataEngine::CreateSession(const TSessionFactory& factory) {
  std::lock_guard lock(session_lock_);
  std::uint32_t id = next_session_id_++;
  sessions_.push_back(factory(id));
  return *sessions_.back();
}

// An unknown session is ignored. The found session is destroyed when doomed leaves scope, after
// the lock is gone.
void TDataEngine::FreeSession(TDataSession& session) {
  std::unique_ptr<TDataSession> doomed;
  {
    std::lock_guard lock(session_lock_);
    auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](auto& s) { return s.get() == &session; });
    if (it == sessions_.end()) return;
    doomed = std::move(*it);
    sessions_.erase(it);
  }
}

std::size_t TDataEngine::SessionCount() const {
  std::lock_guard lock(session_lock_);
  return sessions_.size();
}

// The built-in path returns a non-zero Size. TDataPassword frees a context only when Size is
// non-zero.
TCipherContext TDataEngine::CryptoInit(std::span<const std::uint8_t> key) {
  if (Hooks.CryptoInit) return Hooks.CryptoInit(key);
  auto* ctx = static_cast<TBlowfishContext*>(EngineAlloc(sizeof(TBlowfishContext)));
  BlowfishInit(*ctx, key);
  return {ctx, kBlowfishContextSize};
}

void TDataEngine::EncryptBlock(void* context, std::uint8_t* block) {
  if (Hooks.EncryptBlock) return Hooks.EncryptBlock(context, block);
  BlowfishEncryptBlockCbc(*static_cast<TBlowfishContext*>(context), block);
}

void TDataEngine::DecryptBlock(void* context, std::uint8_t* block) {
  if (Hooks.DecryptBlock) return Hooks.DecryptBlock(context, block);
  BlowfishDecryptBlockCbc(*static_cast<TBlowfishContext*>(context), block);
}

void TDataEngine::CryptoReset(void* context) {
  if (Hooks.CryptoReset) return Hooks.CryptoReset(context);
  BlowfishReset(*static_cast<TBlowfishContext*>(context));
}

namespace {

// Runs the block steps over whole blocks and always resets the chain after.
template <typename Step>
void TransformBuffer(TDataEngine& engine, void* context, std::span<std::uint8_t> buffer, Step step) {
  // With 8-byte blocks, 20 bytes give 2 blocks and the last 4 bytes are left untouched. Resetting
  // before rethrowing means the next buffer never continues a broken chain.
  std::size_t blocks = buffer.size() / kCipherBlockSize;
  try {
    for (std::size_t i = 0; i < blocks; ++i) step(buffer.data() + i * kCipherBlockSize);
  } catch (...) {
    engine.CryptoReset(context);
    throw;
  }
  engine.CryptoReset(context);
}

}  // namespace

void TDataEngine::EncryptBuffer(void* context, std::span<std::uint8_t> buffer) {
  // The direct loop runs only when neither the block hook nor the reset hook is installed.
  // Otherwise every step and the final reset go through the hook-aware methods.
  if (!Hooks.EncryptBlock && !Hooks.CryptoReset) {
    // Built-in cipher: no indirection per block.
    auto& ctx = *static_cast<TBlowfishContext*>(context);
    std::size_t blocks = buffer.size() / kCipherBlockSize;
    for (std::size_t i = 0; i < blocks; ++i) BlowfishEncryptBlockCbc(ctx, buffer.data() + i * kCipherBlockSize);
    BlowfishReset(ctx);
    return;
  }
  TransformBuffer(*this, context, buffer, [&](std::uint8_t* b) { EncryptBlock(context, b); });
}

void TDataEngine::DecryptBuffer(void* context, std::span<std::uint8_t> buffer) {
  if (!Hooks.DecryptBlock && !Hooks.CryptoReset) {
    auto& ctx = *static_cast<TBlowfishContext*>(context);
    std::size_t blocks = buffer.size() / kCipherBlockSize;
    for (std::size_t i = 0; i < blocks; ++i) BlowfishDecryptBlockCbc(ctx, buffer.data() + i * kCipherBlockSize);
    BlowfishReset(ctx);
    return;
  }
  TransformBuffer(*this, context, buffer, [&](std::uint8_t* b) { DecryptBlock(context, b); });
}

// RaiseError throws, so the return is reached only on success. A hook's output is taken as it is.
std::vector<std::uint8_t> TDataEngine::Compress(std::span<const std::uint8_t> in, std::uint8_t level) {
  std::vector<std::uint8_t> out;
  bool ok = false;
  try {
    if (Hooks.Compress) {
      out = Hooks.Compress(in, level);
      ok = true;
    } else {
      ok = ZlibCompress(in, level, out);
    }
  } catch (...) {
    ok = false;  // whatever failed inside is reported as the compression error
  }
  if (!ok) RaiseError(GAVRIX_COMPRESS);
  return out;
}

// The hook receives no limit, so its output size is checked after it returns. The built-in decoder
// enforces max_output while it inflates.
std::vector<std::uint8_t> TDataEngine::Decompress(std::span<const std::uint8_t> in, std::size_t max_output) {
  std::vector<std::uint8_t> out;
  bool ok = false;
  try {
    if (Hooks.Decompress) {
      out = Hooks.Decompress(in);
      ok = out.size() <= max_output;
    } else {
      ok = ZlibDecompress(in, out, max_output);
    }
  } catch (...) {
    ok = false;
  }
  if (!ok) RaiseError(GAVRIX_UNCOMPRESS);
  return out;
}

// A code the caller already set takes priority over the pending one. Both pending codes are
// cleared either way, so a stale OS code cannot attach itself to a later error on this thread.
void TDataEngine::RaiseError(TErrorInfo info) {
  std::unique_lock lock(error_lock_);
  if (info.OSErrorCode == 0) info.OSErrorCode = t_pending_os_error;
  if (info.SocketErrorCode == 0) info.SocketErrorCode = t_pending_socket_error;
  t_pending_os_error = 0;
  t_pending_socket_error = 0;
  last_error_ = info;
  EGavrixEngineError error(info);
  // The lock is released before the throw, so a handler that calls LastError or ErrorText does not
  // wait on error_lock_.
  lock.unlock();
  throw error;
}

TErrorInfo TDataEngine::LastError() const {
  std::lock_guard lock(error_lock_);
  return last_error_;
}

std::string TDataEngine::ErrorText(std::uint16_t code) const {
  std::lock_guard lock(error_lock_);
  return gavrix::ErrorText(code, last_error_);
}

// The raw errno stays pending until the next RaiseError on this thread. The caller gets the mapped
// engine code.
std::uint16_t TDataEngine::RecordOSError(int err) {
  t_pending_os_error = static_cast<std::uint32_t>(err);
  return platform::EngineCodeOfErrno(err);
}

void TDataEngine::SetPendingSocketError(std::int32_t code) noexcept { t_pending_socket_error = code; }

std::uint32_t TDataEngine::PendingOSError() const noexcept { return t_pending_os_error; }

// A bound of 0 returns 0. A bound of 10 gives 0..9. The lock is needed because mt19937 keeps
// shared state.
std::uint32_t TDataEngine::Random(std::uint32_t bound) {
  if (bound == 0) return 0;
  std::lock_guard lock(random_lock_);
  return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random_);
}

// Built on the first call (initialization is thread-safe) and destroyed at process exit.
TDataEngine& Engine() {
  static TDataEngine engine;
  return engine;
}

}  // namespace gavrix
