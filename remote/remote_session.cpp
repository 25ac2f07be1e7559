/*
 * Implements the client side of a remote session: a nesting session lock, connecting and
 * reconnecting with a first message that travels without the cipher, login, and the parameter and
 * password requests. It also covers sending and framed receiving with progress and trace events,
 * server callbacks, posted requests and a background ping. Three message buffers share the
 * connection: request_ holds the current request and is kept for a resend after a reconnect,
 * reply_ holds what arrived, and side_ carries reconnect and callback answers. Exchanges run under
 * LockSession, and the outermost unlock shrinks the buffers. A timer thread wakes a ping thread,
 * which sends REQUEST_PING without waiting for a reply; trace records made on the ping thread are
 * queued until another thread's next lock.
 */
#include "remote/remote_session.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/core/md5.h"
#include "engine/table/data_cursor.h"
#include "platform/guid.h"

namespace gavrix::remote {
namespace {

using TClock = std::chrono::steady_clock;

// Milliseconds since start, narrowed to 32 bits for the trace record's Duration.
std::int32_t ElapsedMs(TClock::time_point start) {
  return std::int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count());
}

// Cut to TTraceRecord::kMaxText characters; shorter strings pass whole.
std::string Cut(std::string_view s) { return std::string(s.substr(0, TTraceRecord::kMaxText)); }

// Sets a flag for the lifetime of a scope.
class TFlagScope {
 public:
  // Set on construction and cleared on destruction, also when an exception leaves the scope; a
  // previous value is not restored.
  explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~TFlagScope() { flag_ = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

// --- SessionLock -------------------------------------------------------------------------------

TSessionLockGuard::TSessionLockGuard(TRemoteSession& session) : session_(&session) { session.LockSession(); }

TSessionLockGuard::~TSessionLockGuard() {
  if (session_) session_->UnlockSession();
}

void TRemoteSession::LockSession() {
  lock_.lock();
  // Only the outermost lock records the owner thread; a nested lock by the same thread only raises
  // the depth.
  if (lock_depth_++ == 0) lock_owner_ = std::this_thread::get_id();
  // Records queued by the ping thread reach the Trace hook on each lock taken off that thread,
  // nested locks included.
  if (!OnPingThread()) DeliverPendingTraceRecords();
}

void TRemoteSession::UnlockSession() noexcept {
  // Buffers shrink only at the outermost unlock; request_ keeps its size while a posted request is
  // outstanding, since it holds that request for a resend.
  if (--lock_depth_ == 0) {
    if (!posted_owner_) request_.ShrinkBuffer();
    reply_.ShrinkBuffer();
    side_.ShrinkBuffer();
    lock_owner_ = std::thread::id();
  }
  lock_.unlock();
}

// --- Life ----------------------------------------------------------------------------------------

TRemoteSession::TRemoteSession(std::uint32_t id) : TDataSession(id) { SetSessionType(TSessionType::stRemote); }

// The ping threads are stopped first, since they use this session's members and take its lock.
TRemoteSession::~TRemoteSession() {
  StopPing();
  Disconnect();
}

void TRemoteSession::SetCredentials(std::string user, std::string password) {
  user_ = std::move(user);
  password_ = std::move(password);
}

void TRemoteSession::SetSessionParams(const TRemoteSessionParams& params) {
  // Identical parameters send nothing; before login they are only stored.
  if (params == params_) return;
  params_ = params;
  if (logged_in_) SendSessionParams();
}

[[noreturn]] void TRemoteSession::Raise(std::uint16_t code, std::string user) {
  Engine().RaiseError(TErrorInfo{.ErrorCode = code, .ErrorServerName = ServerName(), .ErrorUserName = std::move(user)});
}

std::string TRemoteSession::ClientIdentity() const {
  // Example: computer name "WORKSTATION-ACCOUNTS" and process 4242 give "WORKSTATION-ACC4242": the
  // name is cut to 15 characters and the id appended with no separator.
  return platform::ComputerName().substr(0, 15) + std::to_string(platform::ProcessId());
}

void* TRemoteSession::CipherIfEnciphering() noexcept {
  // While first_message_ is set the cipher is withheld even with encryption on.
  return encryption_ && !first_message_ ? cipher_.Data() : nullptr;
}

// --- Connect and reconnect ------------------------------------------------------------------------

void TRemoteSession::OpenSocket(TTraceEventType event) {
  TClock::time_point start = TClock::now();
  try {
    // connections_ counts successful openings; AwaitPosted compares it to tell whether a posted
    // request went out on the current connection.
    socket_ = TDataSocket::Open(endpoint_.Host, endpoint_.Address, endpoint_.Service, endpoint_.Port);
    ++connections_;
  } catch (const platform::ESocketError&) {
    // A failed open resets the frame state and raises GAVRIX_REMOTECONNECT; the trace record is
    // written only for a successful open.
    Disconnect();
    Raise(GAVRIX_REMOTECONNECT);
  }
  Trace(NewTraceRecord(event, start));
}

void TRemoteSession::ExchangeFirstMessage(TWireMessage& msg) {
  // The flag covers finishing, sending and waiting, so both this message and its reply are coded
  // without the cipher; it clears even when an error is raised.
  TFlagScope first(first_message_);
  FinishMessage(msg);
  SendMessage(msg);
  std::uint16_t kind = 0;
  // False means an unserved callback arrived, which a first message cannot answer; either way the
  // connection is dropped.
  if (!WaitForReply(kind) || ReplyCodeOf() == kReplyCallback) {
    Disconnect();
    Raise(GAVRIX_REMOTECALLBACKERR);
  }
  if (ReplyCodeOf() != kReplyOk) {
    // A refusal carries the server's reason (a reconnect to a session it no
    // longer knows says so); its items are read as far as they are there.
    TErrorInfo info{.ErrorCode = ReplyCodeOf(), .ErrorServerName = ServerName()};
    try {
      info.ErrorUserName = reply_.ReadString();
      for (std::string* name : {&info.ErrorDatabaseName, &info.ErrorTableName, &info.ErrorFieldName,
                                &info.ErrorIndexName, &info.ErrorMessage})
        *name = reply_.ReadString();
    } catch (const EGavrixEngineError&) {
    }
    Disconnect();
    Engine().RaiseError(std::move(info));
  }
}

void TRemoteSession::Connect() {
  if (Connected()) return;
  // Per-connection state is reset before opening: stop_asking_, so the reconnect hook is asked
  // again, and the server's id and key, so a failed connect keeps none of the old ones.
  stop_asking_ = false;
  server_session_id_ = 0;
  session_key_.clear();
  blocks_served_ = true;
  TSessionLockGuard lock(*this);
  OpenSocket(TTraceEventType::teConnect);
  try {
    cipher_.Release();
    // The cipher key is the MD5 digest of the encryption password; the context is rebuilt on each
    // Connect, the old one released first.
    TDigest key = Md5(encryption_password_);
    cipher_ = TCipherContextHolder(Engine().CryptoInit(key));
  } catch (...) {
    Disconnect();
    Raise(GAVRIX_REMOTECONNECT);
  }
  request_.Begin(REQUEST_CONNECTPARAMS);
  // Item order: client version, encryption flag, identity, thread id.
  request_.WriteValue<std::int64_t>(kClientVersion);
  request_.WriteValue<std::uint8_t>(encryption_);
  request_.WriteString(ClientIdentity());
  request_.WriteValue<std::uint32_t>(platform::ThreadId());
  ExchangeFirstMessage(request_);
  try {
    server_session_id_ = reply_.ReadValue<std::uint32_t>();
    server_version_ = reply_.ReadValue<std::int64_t>();
    // Servers from kVersionConnectMarker on send two more items, read only to reach the session
    // key.
    if (server_version_ >= kVersionConnectMarker) {
      reply_.ReadValue<std::int32_t>();
      reply_.ReadString();
    }
    if (server_version_ >= kVersionSessionKey) session_key_ = reply_.ReadString();
  } catch (...) {
    // Any failure while reading the reply leaves the socket closed before the error goes on.
    Disconnect();
    throw;
  }
}

void TRemoteSession::Reconnect() {
  // Reconnect reuses server_session_id_ and session_key_ from Connect and keeps the existing
  // cipher.
  if (Connected()) return;
  TSessionLockGuard lock(*this);
  OpenSocket(TTraceEventType::teReconnect);
  // The finished request waiting to be sent stays in request_: the
  // reconnect travels in a message of its own.
  side_.Begin(REQUEST_RECONNECT);
  side_.WriteValue<std::int64_t>(kClientVersion);
  side_.WriteValue<std::uint32_t>(server_session_id_);
  side_.WriteValue<std::uint8_t>(encryption_);
  side_.WriteString(ClientIdentity());
  side_.WriteValue<std::uint32_t>(platform::ThreadId());
  if (server_version_ >= kVersionSessionKey) side_.WriteString(session_key_);
  ExchangeFirstMessage(side_);
}

void TRemoteSession::ReconnectWithEvent() {
  // A hook that declined and set stop silences later attempts, which abort without asking until
  // Connect clears the flag; going on always clears it.
  if (stop_asking_) throw EAbort();
  // Without a hook the reconnect runs unasked.
  if (Hooks.Reconnect) {
    bool go_on = true;
    bool stop = stop_asking_;
    Hooks.Reconnect(go_on, stop);
    stop_asking_ = stop;
    if (!go_on) throw EAbort();
    stop_asking_ = false;
  }
  Reconnect();
}

void TRemoteSession::EnsureConnected(bool with_event) {
  if (Connected()) return;
  if (with_event) {
    ReconnectWithEvent();
  } else {
    Reconnect();
  }
}

void TRemoteSession::Disconnect() noexcept {
  // Frame state resets even when the socket is already closed, so a half-read reply never carries
  // over; the trace record follows only an actual close, and its failure is swallowed to keep
  // noexcept.
  frames_.Reset();
  if (!socket_.Connected()) return;
  TClock::time_point start = TClock::now();
  socket_.Close();
  try {
    Trace(NewTraceRecord(TTraceEventType::teDisconnect, start));
  } catch (...) {
  }
}

// --- Login, parameters, logout ---------------------------------------------------------------------

void TRemoteSession::BuildLoginRequest() {
  // Each length is capped at 255 to fit its one-byte item; longer parts are truncated.
  const std::size_t user_len = std::min<std::size_t>(user_.size(), 255);
  const std::size_t password_len = std::min<std::size_t>(password_.size(), 255);
  // [1] user length, the user, [1] password length, the password; zero
  // filled to a multiple of 8 and always enciphered with the message key.
  std::vector<std::uint8_t> block((user_.size() + 1 + password_.size() + 1 + 7) / 8 * 8, 0);
  // Example: user "ann" and password "secret" need 1+3+1+6 = 11 bytes, rounded up to a 16-byte
  // block whose last 5 bytes stay zero.
  std::size_t at = 0;
  block[at++] = std::uint8_t(user_len);
  std::memcpy(block.data() + at, user_.data(), user_len);
  at += user_len;
  block[at++] = std::uint8_t(password_len);
  std::memcpy(block.data() + at, password_.data(), password_len);
  Engine().EncryptBuffer(cipher_.Data(), block);
  request_.Begin(REQUEST_LOGIN);
  // The block's length goes first, as a 4-byte item.
  request_.WriteValue<std::int32_t>(std::int32_t(block.size()));
  request_.WriteItem(block);
}

void TRemoteSession::Login() {
  for (int attempts = 0;;) {
    // Missing credentials come from the Login hook; with no hook, or a hook returning false, the
    // session disconnects and aborts.
    if (user_.empty() || password_.empty()) {
      std::string user = user_, password = password_;
      const bool go_on = Hooks.Login && Hooks.Login(user, password);
      if (!go_on) {
        Disconnect();
        throw EAbort();
      }
      user_ = std::move(user);
      password_ = std::move(password);
    }
    std::uint16_t code = 0;
    try {
      TSessionLockGuard lock(*this);
      // The lock covers only the send and one wait; a connection lost before login raises
      // GAVRIX_REMOTECONNECT rather than reconnecting.
      if (!Connected()) Raise(GAVRIX_REMOTECONNECT);
      BuildLoginRequest();
      FinishRequest();
      SendRequest();
      std::uint16_t kind = 0;
      // WaitForReply's result is not used: a callback reply shows as kReplyCallback in the code
      // and is raised below.
      WaitForReply(kind);
      code = ReplyCodeOf();
    } catch (const EGavrixEngineError& e) {
      // With encryption, a reply that fails to decode (GAVRIX_UNCOMPRESS) counts as a rejected
      // login; any other error passes on.
      if (!encryption_ || e.ErrorCode() != GAVRIX_UNCOMPRESS) throw;
      code = GAVRIX_REMOTEINVLOGIN;
    }
    // A server with another encryption password enciphers its refusal with
    // its own key: here it reads as garbage, which is that refusal.
    if (encryption_ && code != kReplyOk && !IsKnownErrorCode(code)) code = GAVRIX_REMOTEINVLOGIN;
    if (code == kReplyOk) {
      logged_in_ = true;
      // logged_in_ is set first because StartPing checks it.
      StartPing();
      return;
    }
    if (code == GAVRIX_REMOTEINVLOGIN) {
      // Credentials are cleared so the next round asks the hook again; after kLoginAttempts
      // rejections, or with no hook, the rejection is raised.
      user_.clear();
      password_.clear();
      // Without a way to ask again the rejection is final: the user learns
      // why instead of seeing nothing happen.
      if (++attempts < kLoginAttempts && Hooks.Login) continue;
      Disconnect();
      Raise(GAVRIX_REMOTEINVLOGIN);
    }
    // The user name is copied before Disconnect so the error carries it; a kReplyCallback code
    // becomes GAVRIX_REMOTECALLBACKERR.
    std::string user = user_;
    Disconnect();
    Raise(code == kReplyCallback ? GAVRIX_REMOTECALLBACKERR : code, std::move(user));
  }
}

void TRemoteSession::SendSessionParams() {
  TSessionLockGuard lock(*this);
  BeginRequest(REQUEST_SESSIONPARAMS);
  // Items in fixed order, widths 1, 1, 1, 2, 1 and 2 bytes.
  WriteValue<std::uint8_t>(params_.ForceBufferFlush);
  WriteValue<std::uint8_t>(params_.StrictChangeDetection);
  WriteValue<std::uint8_t>(params_.LockRetryCount);
  WriteValue<std::uint16_t>(params_.LockWaitTime);
  WriteValue<std::uint8_t>(std::uint8_t(params_.LockProtocol));
  WriteValue<std::uint16_t>(params_.ProgressSteps);
  FinishRequest();
  // Transact may reconnect and resend once on a lost connection.
  Transact();
  CheckReplyError();
}

void TRemoteSession::Logout() noexcept {
  // Does nothing before login or after a completed logout.
  if (!logged_in_) return;
  // The ping stops first so no ping competes for the connection during logout.
  StopPing();
  try {
    TSessionLockGuard lock(*this);
    // An outstanding posted reply is settled first; if that throws, posted_owner_ is still cleared
    // below.
    SettlePosted();
  } catch (...) {
    // The owner learns nothing more of it: the session ends.
  }
  posted_owner_ = nullptr;
  try {
    TSessionLockGuard lock(*this);
    // The logout goes out without awaiting a reply; a failed send reconnects once through the hook
    // and resends, and every failure is swallowed.
    EnsureConnected(true);
    BeginRequest(REQUEST_LOGOUT);
    FinishRequest();
    try {
      SendRequest();
    } catch (const EGavrixEngineError&) {
      ReconnectWithEvent();
      SendRequest();
    }
  } catch (...) {
  }
  // logged_in_ clears and the socket closes on every path.
  logged_in_ = false;
  Disconnect();
}

// --- Passwords and database names --------------------------------------------------------------------

void TRemoteSession::AddPassword(std::string_view password) {
  TSessionLockGuard lock(*this);
  // Connects without the hook if needed, then one Transact; any reply error is raised.
  EnsureConnected();
  BeginRequest(REQUEST_ADDPASSWORD);
  WriteString(password);
  FinishRequest();
  Transact();
  CheckReplyError();
}

void TRemoteSession::RemovePassword(std::string_view password) {
  TSessionLockGuard lock(*this);
  EnsureConnected();
  BeginRequest(REQUEST_DELPASSWORD);
  WriteString(password);
  FinishRequest();
  Transact();
  CheckReplyError();
}

void TRemoteSession::RemoveAllPasswords() {
  TSessionLockGuard lock(*this);
  EnsureConnected();
  BeginRequest(REQUEST_DELALLPASSWORDS);
  FinishRequest();
  Transact();
  CheckReplyError();
}

void TRemoteSession::GetDatabaseNames(std::vector<std::string>& names) {
  names.clear();
  TSessionLockGuard lock(*this);
  EnsureConnected();
  BeginRequest(REQUEST_GETDBNAMES);
  FinishRequest();
  Transact();
  CheckReplyError();
  // Example: a 40-byte payload admits a count up to 10; a count of 11, or a negative one, raises
  // GAVRIX_UNCOMPRESS.
  const std::int32_t count = ReadValue<std::int32_t>();
  // Each name takes at least its 4-byte length: a count beyond what the
  // payload can hold is damage, found before anything is reserved.
  if (count < 0 || std::size_t(count) > std::size_t(reply_.PayloadLength()) / 4) Engine().RaiseError(GAVRIX_UNCOMPRESS);
  names.reserve(std::size_t(count));
  for (std::int32_t i = 0; i < count; ++i) names.push_back(ReadString());
}

// --- Records sent ------------------------------------------------------------------------------------

namespace {
// Digests are stored per upper-cased wire name, so lookups ignore case.
std::string UpperWireName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}
}  // namespace

void TRemoteSession::NoteSentRecord(std::string_view wire_name, const TDigest& digest) {
  // Digests are kept only while keep_sent_ is on; each call appends, duplicates included.
  if (keep_sent_) sent_[UpperWireName(wire_name)].push_back(digest);
}

std::vector<TDigest> TRemoteSession::TakeSentRecordDigests(std::string_view wire_name) {
  const auto it = sent_.find(UpperWireName(wire_name));
  if (it == sent_.end()) return {};
  // Taking removes the entry, so a second call for the same name returns an empty vector until new
  // digests are noted.
  std::vector<TDigest> digests = std::move(it->second);
  sent_.erase(it);
  return digests;
}

// --- Messages ---------------------------------------------------------------------------------------

void TRemoteSession::FinishMessage(TWireMessage& msg) {
  // Finishing depends on the server version and compression setting, and on the cipher once past
  // the first message.
  msg.Finish(Engine().SignatureDigest(), compression_, server_version_, CipherIfEnciphering());
}

void TRemoteSession::SendMessage(TWireMessage& msg) {
  const TClock::time_point start = TClock::now();
  const std::span<const std::uint8_t> bytes = msg.Bytes();
  const std::uint16_t steps = params_.ProgressSteps;
  // Example: ProgressSteps 4 gives a step of 25, so progress is reported after at least 25 more
  // percent each time; 0 gives 100, leaving only the start and end reports.
  const int step = steps == 0 ? 100 : 100 / steps;
  Progress(true, 0, 0);
  std::size_t written = 0;
  int reported = 0;
  try {
    // A socket error ends the loop with written short of the size, as does a socket closed midway;
    // the size check below catches both.
    while (socket_.Connected() && written < bytes.size()) {
      written += socket_.Send(bytes.subspan(written));
      const int percent = int(written * 100 / bytes.size());
      if (percent >= reported + step) {
        Progress(true, std::int64_t(written), percent);
        reported = percent;
      }
    }
  } catch (const platform::ESocketError&) {
  }
  // A partial send disconnects and raises a lost connection; the trace record is made only for a
  // complete send.
  if (written != bytes.size()) {
    Disconnect();
    RaiseCommLost();
  }
  Progress(true, std::int64_t(written), 100);
  TTraceRecord record = NewTraceRecord(TTraceEventType::teRequest, start);
  record.RequestCode = msg.Code();
  record.RequestName = Cut(RequestName(msg.Code()));
  record.RequestSize = msg.MessageLength();
  record.RequestRecords = msg.TraceRecords();
  Trace(std::move(record));
}

namespace {

// The session's socket as the frame reader's byte source: a reply is
// waited for up to RemoteTimeout; one that stopped part-way is given up
// after kStalledSteps quiet periods in a row rather than waited for ever.
class TReplySource : public TByteSource {
 public:
  // The timeout is clamped to int for the wait call; a larger timeout_ms becomes INT_MAX
  // milliseconds.
  TReplySource(TDataSocket& socket, std::int64_t timeout_ms)
      : socket_(socket), wait_ms_(int(std::min<std::int64_t>(timeout_ms, std::numeric_limits<int>::max()))) {}

  std::ptrdiff_t Read(std::uint8_t* data, std::size_t size, bool first) override {
    const std::span<std::uint8_t> into(data, size);
    // first marks the start of a message and waits up to the timeout; later reads try ReceiveNow
    // before waiting.
    if (!first) {
      // The rest of a message is usually there already: no wait for it.
      const std::ptrdiff_t now = socket_.ReceiveNow(into);
      if (now != platform::TTcpSocket::kNothingYet) return now;
    }
    // For the first read one quiet period times out; later reads give up after kStalledSteps quiet
    // periods in a row.
    for (int quiet = 0; !socket_.WaitReadable(wait_ms_);)
      if (first || ++quiet >= kStalledSteps) return kReadTimedOut;
    return std::ptrdiff_t(socket_.Receive(into));
  }

 private:
  TDataSocket& socket_;
  int wait_ms_;
};

}  // namespace

TReceiveResult TRemoteSession::ReceiveReply() {
  const TClock::time_point start = TClock::now();
  const std::uint16_t steps = params_.ProgressSteps;
  const int step = steps == 0 ? 100 : 100 / steps;
  if (!socket_.Connected()) return TReceiveResult::rrError;
  TReplySource source(socket_, timeout_ms_);
  bool started = false;
  int reported = 0;
  std::size_t length = 0;
  TFrameResult result = TFrameResult::frClosed;
  try {
    // The first callback reports a 0% start, intermediate reports stay below the total, and 100%
    // is reported only once the frame completes.
    result = frames_.Read(source, reply_, max_message_, [&](std::size_t received, std::size_t total) {
      if (!started) {
        started = true;
        Progress(false, 0, 0);
      }
      length = total;
      const int percent = int(received * 100 / total);
      if (percent >= reported + step && received < total) {
        Progress(false, std::int64_t(received), percent);
        reported = percent;
      }
    });
  } catch (const platform::ESocketError&) {
    return TReceiveResult::rrError;
  }
  // A timeout gets its own result so WaitForReply can offer the Timeout hook for it alone.
  if (result == TFrameResult::frTimedOut) return TReceiveResult::rrTimeout;
  if (result != TFrameResult::frComplete) return TReceiveResult::rrError;
  Progress(false, std::int64_t(length), 100);
  // Decoded without the cipher while the first message's reply is read.
  reply_.Decode(CipherIfEnciphering(), max_message_);
  TTraceRecord record = NewTraceRecord(TTraceEventType::teReply, start);
  record.ReplyCode = reply_.Code();
  record.ReplyName = Cut(ErrorName(reply_.Code()));
  record.ReplySize = reply_.MessageLength();
  Trace(std::move(record));
  return TReceiveResult::rrComplete;
}

bool TRemoteSession::WaitForReply(std::uint16_t& callback_kind) {
  // timed_out_ tells Exchange whether the last wait ended by timeout, which bars a retry.
  timed_out_ = false;
  for (;;) {
    switch (ReceiveReply()) {
      case TReceiveResult::rrError:
        Disconnect();
        RaiseCommLost();
      case TReceiveResult::rrTimeout:
        // The Timeout hook is never called on the ping thread; true keeps waiting for the same
        // reply, false disconnects and aborts.
        if (Hooks.Timeout && !OnPingThread()) {
          if (Hooks.Timeout()) continue;
          Disconnect();
          throw EAbort();
        }
        timed_out_ = true;
        Disconnect();
        RaiseCommLost();
      case TReceiveResult::rrComplete:
        break;
    }
    // Password and procedure-progress callbacks are served here and the wait goes on; any other
    // callback returns false with its kind for the caller to serve.
    if (reply_.Code() != kReplyCallback) return true;
    callback_kind = reply_.ReadValue<std::uint16_t>();
    callback_kind_ = callback_kind;
    if (callback_kind != kCallbackPassword && callback_kind != kCallbackProcedureProgress) return false;
    ServeCallback(callback_kind);
  }
}

void TRemoteSession::ServeCallback(std::uint16_t kind) {
  // A handler may send requests of its own on this session; the request
  // being served is kept for a reconnect's resend.
  const TWireMessage outer = request_;
  std::uint8_t answer = 0;
  if (kind == kCallbackPassword) {
    answer = AskForPassword() ? 1 : 0;
  } else {
    const std::string status = reply_.ReadString();
    const std::uint16_t percent = reply_.ReadValue<std::uint16_t>();
    // The hook may change abort; the answer is 1 to abort, 0 to go on.
    bool abort = reply_.ReadValue<std::uint8_t>() != 0;
    if (Hooks.ProcedureProgress) Hooks.ProcedureProgress(status, percent, abort);
    answer = abort ? 1 : 0;
  }
  request_ = outer;
  SendCallbackResponse([&](TWireMessage& msg) { msg.WriteValue<std::uint8_t>(answer); });
}

void TRemoteSession::SendCallbackResponse(const std::function<void(TWireMessage&)>& write) {
  // Answers travel in side_, leaving request_ untouched for a resend; no reply is awaited for
  // them.
  side_.Begin(REQUEST_CALLBACKRESPONSE);
  write(side_);
  FinishMessage(side_);
  SendMessage(side_);
}

bool TRemoteSession::Transact() { return Exchange(false); }

bool TRemoteSession::Exchange(bool sent) {
  // At most two rounds: a first lost connection reconnects through the hook and resends; any
  // failure in the second round passes on.
  for (bool retried = false;; retried = true) {
    try {
      // With sent true the first round only waits, for a request already on the wire.
      if (!sent || retried) SendRequest();
      std::uint16_t kind = 0;
      return WaitForReply(kind);
    } catch (const EAbort&) {
      // An abort from a hook during the wait is reported as a lost connection.
      Disconnect();
      RaiseCommLost();
    } catch (const EGavrixEngineError& e) {
      // Only a broken connection is worth a second try: a reply that could
      // not be read, or one that is late, may mean the request already ran.
      if (retried || timed_out_ || e.ErrorCode() != GAVRIX_REMOTECOMMLOST || Connected()) throw;
    }
    ReconnectWithEvent();
  }
}

void TRemoteSession::PostRequest(TWireMessage& msg, TPostedReplyOwner& owner) {
  // A previous posted reply is settled before request_ is replaced.
  SettlePosted();
  // After the swap request_ holds the posted message, kept for a resend, and msg holds what
  // request_ had.
  std::swap(request_, msg);
  try {
    SendRequest();
  } catch (const EGavrixEngineError& e) {
    if (e.ErrorCode() != GAVRIX_REMOTECOMMLOST || Connected()) throw;
    ReconnectWithEvent();
    SendRequest();
  }
  posted_owner_ = &owner;
  posted_on_ = connections_;
}

bool TRemoteSession::AwaitPosted() {
  // Example: posted on connection 3, then another request reconnected, making connections_ 4, so
  // sent is false and Exchange resends request_ before waiting.
  posted_owner_ = nullptr;
  // A connection opened since (another request reconnected first) never
  // saw the request.
  return Exchange(socket_.Connected() && posted_on_ == connections_);
}

void TRemoteSession::SettlePosted() {
  // A posted request is left alone on the ping thread.
  if (!posted_owner_ || OnPingThread()) return;
  posted_owner_->SettlePosted();
  // An owner that could not read the reply leaves the connection unusable
  // for another request: its reply would be taken for the next one's.
  if (posted_owner_) {
    posted_owner_ = nullptr;
    Disconnect();
  }
}

void TRemoteSession::DropPosted(TPostedReplyOwner& owner) noexcept {
  // Only the current owner can drop it; dropping disconnects because its reply is still due on
  // that connection.
  if (posted_owner_ != &owner) return;
  posted_owner_ = nullptr;
  Disconnect();
}

void TRemoteSession::RaiseReplyError() { remote::RaiseReplyError(reply_, ServerName(), server_version_); }

void TRemoteSession::CheckReplyError() {
  const std::uint16_t code = reply_.Code();
  if (code == kReplyOk) return;
  if (code == kReplyCallback) {
    // A callback nobody serves leaves the server waiting: the exchange
    // cannot go on.
    Disconnect();
    Raise(GAVRIX_REMOTECALLBACKERR);
  }
  RaiseReplyError();
}

// --- Events ------------------------------------------------------------------------------------------

void TRemoteSession::Progress(bool sending, std::int64_t bytes, int percent) {
  // Progress hooks stay silent while a ping is pending or on the ping thread.
  if (ping_pending_ || OnPingThread()) return;
  const auto& hook = sending ? Hooks.SendProgress : Hooks.ReceiveProgress;
  if (hook) hook(bytes, percent);
}

TTraceRecord TRemoteSession::NewTraceRecord(TTraceEventType type, TClock::time_point start) const {
  TTraceRecord r;
  r.EventDateTime = LocalNow();
  r.EventType = type;
  r.Duration = ElapsedMs(start);
  r.Encrypted = encryption_;
  r.Compression = compression_;
  // Text fields are cut to kMaxText characters.
  r.RemoteHost = Cut(endpoint_.Host);
  r.RemoteAddress = Cut(endpoint_.Address);
  r.RemotePort = endpoint_.Port;
  r.RemoteService = Cut(endpoint_.Service);
  r.RemoteUser = Cut(user_);
  return r;
}

void TRemoteSession::Trace(TTraceRecord record) {
  // Nothing is traced with tracing off or without a hook; exceptions from the hook are swallowed.
  if (!trace_ || !Hooks.Trace) return;
  if (OnPingThread()) {
    // The application's code never runs on the ping thread: the record waits
    // for its next operation. A long idle spell keeps the latest ones.
    std::lock_guard lock(trace_queue_mutex_);
    // Example: with 256 records queued, a new one drops the oldest, keeping the latest 256.
    if (trace_queue_.size() >= 256) trace_queue_.pop_front();
    trace_queue_.push_back(std::move(record));
    return;
  }
  try {
    Hooks.Trace(record);
  } catch (...) {
  }
}

void TRemoteSession::DeliverPendingTraceRecords() {
  std::deque<TTraceRecord> records;
  {
    std::lock_guard lock(trace_queue_mutex_);
    // The queue is swapped out under its mutex and delivered afterwards, so the hook runs without
    // that mutex and new ping records can queue meanwhile.
    records.swap(trace_queue_);
  }
  for (const TTraceRecord& r : records) Trace(r);
}

// --- Ping -----------------------------------------------------------------------------------------------

void TRemoteSession::SetRemotePing(bool on, std::chrono::milliseconds interval) {
  // Unchanged settings do nothing; otherwise the ping restarts with the new interval if it was
  // running or the session is logged in.
  if (on == ping_ && interval == ping_interval_) return;
  const bool running = ping_thread_.joinable();
  StopPing();
  ping_ = on;
  // The interval is at least 1 ms.
  ping_interval_ = std::max(interval, std::chrono::milliseconds(1));
  if (ping_ && (running || logged_in_)) StartPing();
}

void TRemoteSession::StartPing() {
  // Starts only when logged in, enabled and not already running.
  if (!logged_in_ || !ping_ || ping_thread_.joinable()) return;
  {
    std::lock_guard lock(ping_mutex_);
    ping_stop_ = false;
    ping_requested_ = false;
  }
  ping_pending_ = false;
  ping_thread_ = std::thread([this] { PingLoop(); });
  // The timer thread requests a ping each interval; the ping thread sends it.
  timer_thread_ = std::thread([this, interval = ping_interval_] { TimerLoop(interval); });
}

void TRemoteSession::StopPing() noexcept {
  // ping_stop_ is set under the mutex before notifying so neither waiting thread misses it; the
  // ping thread is joined last, since it may be mid-request waiting for the session lock.
  if (!ping_thread_.joinable() && !timer_thread_.joinable()) return;
  {
    std::lock_guard lock(ping_mutex_);
    ping_stop_ = true;
  }
  ping_wake_.notify_all();
  if (timer_thread_.joinable()) timer_thread_.join();
  if (ping_thread_.joinable()) ping_thread_.join();
  ping_pending_ = false;
}

void TRemoteSession::TimerLoop(std::chrono::milliseconds interval) {
  std::unique_lock lock(ping_mutex_);
  for (;;) {
    // With its predicate, wait_for returns true only when stopped; a timeout gives false and a
    // tick.
    if (ping_wake_.wait_for(lock, interval, [this] { return ping_stop_; })) return;
    // A tick never queues a second ping while one is pending.
    if (ping_pending_.exchange(true)) continue;
    ping_requested_ = true;
    ping_wake_.notify_all();
  }
}

void TRemoteSession::PingLoop() {
  ping_thread_id_ = std::this_thread::get_id();
  for (;;) {
    {
      std::unique_lock lock(ping_mutex_);
      ping_wake_.wait(lock, [this] { return ping_stop_ || ping_requested_; });
      if (ping_stop_) break;
      // The request flag is consumed under the mutex, and a stop wins over a pending request.
      ping_requested_ = false;
    }
    try {
      TSessionLockGuard session_lock(*this);
      // A posted request keeps the connection busy (and must stay the one a
      // reconnect resends): no ping is needed, nor wanted, meanwhile.
      if (!posted_owner_) {
        // Reconnects without the hook, keeping the application's code off this thread.
        EnsureConnected(false);
        BeginRequest(REQUEST_PING);
        FinishRequest();
        try {
          // The ping is sent without awaiting a reply; a failed send reconnects once and resends.
          SendRequest();
        } catch (const EGavrixEngineError&) {
          Reconnect();
          SendRequest();
        }
      }
    } catch (...) {
    }
    // ping_pending_ clears even after a failure, so the timer can queue the next ping.
    ping_pending_ = false;
  }
  ping_thread_id_ = std::thread::id();
}

}  // namespace gavrix::remote
