// TRemoteSession: an engine session whose work is done by a Gavrix database
// server over one TCP connection.
//
// It owns the connection and what keeps it usable: the connect handshake,
// the message key, login, the session parameters, the single reconnect of a
// broken exchange, the reply time-out, the keep-alive ping, trace records,
// the session's table passwords (kept on the server) and logout. Database,
// table and cursor requests are built on the message operations below:
//
//   auto lock = session.SessionLock();
//   session.EnsureConnected();
//   session.BeginRequest(code);  session.WriteValue(...);  session.WriteString(...);
//   session.FinishRequest();
//   session.Transact();          // send, wait, one reconnect
//   session.CheckReplyError();
//   ... session.Reply().ReadValue<T>() ...
//
// States:
//
//   Closed --Connect--> Connected --Login--> LoggedIn <--Reconnect-- LoggedIn, connection lost
//     ^                     |                   |  \                  ^
//     +----- any error -----+                   |   +-- send/receive/time-out failure (Disconnect)
//     +----------------- Logout ----------------+
//
// Invariants:
//   1. The connection's first message (REQUEST_CONNECTPARAMS or
//      REQUEST_RECONNECT) and its reply travel in clear; with encryption on
//      every later message is enciphered from byte 20.
//   2. LoggedIn, the server's session number and the session key survive a
//      lost connection so that the next operation can resume the server
//      session; Connect clears them, Logout clears LoggedIn.
//   3. Every exchange runs under SessionLock (reentrant), also the ping's;
//      when the outermost hold ends the message buffers are cut back to
//      65,536 bytes.
//   4. At most one ping is pending; StopPing runs without SessionLock.
//   5. Hooks run on the thread of the operation. The ping thread raises no
//      event: its progress is not reported and its trace records wait until
//      the application's next operation (or DeliverPendingTraceRecords).
//   6. At most one request waits for its reply: a posted request (PostRequest)
//      is the session's request until its owner has read the reply, so a
//      reconnect resends it, and the buffers keep their size meanwhile. Every
//      other request (BeginRequest) has the owner settle it first; the ping
//      is skipped while one is posted.
//
// A received message must announce a length between 27 bytes and
// MaxMessageSize (64 MiB unless set); the reply buffer grows only as bytes
// arrive. A message that stops arriving part-way fails the exchange once no
// byte came for kStalledSteps consecutive RemoteTimeout steps.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/core/cipher.h"
#include "engine/core/data_session.h"
#include "engine/core/errors.h"
#include "remote/data_socket.h"
#include "remote/frame_reader.h"
#include "remote/trace_record.h"
#include "remote/wire_message.h"

namespace gavrix::remote {

enum class TReceiveResult : std::uint8_t { rrTimeout, rrComplete, rrError };

// Request codes of the session itself.
inline constexpr std::uint16_t REQUEST_CONNECTPARAMS = 0;
inline constexpr std::uint16_t REQUEST_PING = 1;
inline constexpr std::uint16_t REQUEST_RECONNECT = 10;
inline constexpr std::uint16_t REQUEST_LOGIN = 20;
inline constexpr std::uint16_t REQUEST_LOGOUT = 30;
inline constexpr std::uint16_t REQUEST_SESSIONPARAMS = 40;
inline constexpr std::uint16_t REQUEST_ADDPASSWORD = 80;
inline constexpr std::uint16_t REQUEST_DELPASSWORD = 90;
inline constexpr std::uint16_t REQUEST_DELALLPASSWORDS = 100;
inline constexpr std::uint16_t REQUEST_CALLBACKRESPONSE = 780;
inline constexpr std::uint16_t REQUEST_GETDBNAMES = 900;

// Callback kinds the session serves itself.
inline constexpr std::uint16_t kCallbackPassword = 0;
inline constexpr std::uint16_t kCallbackProcedureProgress = 7;

inline constexpr std::int64_t kClientVersion = 44400;
inline constexpr std::int64_t kVersionConnectMarker = 42300;  // 4.23: connect reply marker items
inline constexpr std::int64_t kVersionSessionKey = 43800;     // 4.38: session key
inline constexpr int kLoginAttempts = 3;
inline constexpr int kStalledSteps = 2;
inline constexpr std::size_t kDefaultMaxMessageSize = std::size_t(64) << 20;
// Records per record-block request unless set (the byte budget of
// table_messages.h bounds a block too).
inline constexpr std::int32_t kDefaultBlockRecords = 1000;

// The application's side of a remote session. Unset hooks take the
// defaults named with each.
struct TRemoteHooks {
  // Credentials missing or rejected: fill them in and answer whether to go
  // on. Unset: no way to ask.
  std::function<bool(std::string& user, std::string& password)> Login;
  // No reply within RemoteTimeout: answer whether to wait another period.
  // Unset: the exchange fails with GAVRIX_REMOTECOMMLOST.
  std::function<bool()> Timeout;
  std::function<void(std::int64_t bytes, int percent)> SendProgress, ReceiveProgress;
  std::function<void(const TTraceRecord&)> Trace;  // exceptions are swallowed
  // A broken exchange: continue_ (in: true) whether to reconnect;
  // stop_asking to refuse every later reconnect without asking.
  std::function<void(bool& continue_, bool& stop_asking)> Reconnect;
  std::function<void(std::string_view status, int percent, bool& abort)> ProcedureProgress;
  // What the server reports while it runs a request: the running
  // operation's progress (with a step name, or none) and its log lines.
  std::function<void(std::string_view step, int percent)> OperationProgress;
  std::function<void(std::string_view message)> OperationLog;
  // A record write the server ran failed: the error made from what the
  // server sent and the kind of write; answers what the server does.
  // Unset: fail.
  std::function<TErrorAction(const EGavrixEngineError& error, TErrorKind change)> WriteError;
};

struct TRemoteEndpoint {
  std::string Host;
  std::string Address = "127.0.0.1";
  std::int32_t Port = 12005;
  std::string Service;
};

// The six values REQUEST_SESSIONPARAMS carries.
struct TRemoteSessionParams {
  bool ForceBufferFlush = false;
  bool StrictChangeDetection = false;
  std::uint8_t LockRetryCount = 15;
  std::uint16_t LockWaitTime = 100;
  TLockProtocol LockProtocol = TLockProtocol::lpPessimistic;
  std::uint16_t ProgressSteps = 20;
  bool operator==(const TRemoteSessionParams&) const = default;
};

class TRemoteSession;

// The owner of a posted request: settles it (reads its reply, raises its
// error) when the session needs the connection for another request.
class TPostedReplyOwner {
 public:
  virtual void SettlePosted() = 0;

 protected:
  ~TPostedReplyOwner() = default;
};

// Holds SessionLock; move-only. The outermost release cuts the buffers back.
class TSessionLockGuard {
 public:
  explicit TSessionLockGuard(TRemoteSession& session);
  TSessionLockGuard(TSessionLockGuard&& other) noexcept : session_(std::exchange(other.session_, nullptr)) {}
  TSessionLockGuard(const TSessionLockGuard&) = delete;
  TSessionLockGuard& operator=(const TSessionLockGuard&) = delete;
  TSessionLockGuard& operator=(TSessionLockGuard&&) = delete;
  ~TSessionLockGuard();

 private:
  TRemoteSession* session_;
};

class TRemoteSession : public TDataSession {
 public:
  explicit TRemoteSession(std::uint32_t id);
  ~TRemoteSession() override;

  // --- Settings (connection settings change only while closed) ---------------------------------
  const TRemoteEndpoint& Endpoint() const noexcept { return endpoint_; }
  void SetEndpoint(TRemoteEndpoint endpoint) { endpoint_ = std::move(endpoint); }
  // RemoteHost when set, else RemoteAddress: the server in every error message.
  const std::string& ServerName() const noexcept {
    return endpoint_.Host.empty() ? endpoint_.Address : endpoint_.Host;
  }
  bool RemoteEncryption() const noexcept { return encryption_; }
  void SetRemoteEncryption(bool on) noexcept { encryption_ = on; }
  void SetRemoteEncryptionPassword(std::string password) { encryption_password_ = std::move(password); }
  const std::string& RemoteUser() const noexcept { return user_; }
  const std::string& RemotePassword() const noexcept { return password_; }
  void SetCredentials(std::string user, std::string password);
  // Read for every message.
  std::uint8_t RemoteCompression() const noexcept { return compression_; }
  void SetRemoteCompression(std::uint8_t level) noexcept { compression_ = level > 9 ? 9 : level; }
  bool RemoteTrace() const noexcept { return trace_; }
  void SetRemoteTrace(bool on) noexcept { trace_ = on; }
  // The reply time-out; the readability waits use it directly.
  std::chrono::milliseconds RemoteTimeout() const noexcept { return std::chrono::milliseconds(timeout_ms_.load()); }
  void SetRemoteTimeout(std::chrono::milliseconds t) noexcept { timeout_ms_ = std::max<std::int64_t>(t.count(), 1); }
  // Switching pinging on while logged in starts it; off stops it; a new
  // interval restarts a running ping. Call without SessionLock.
  void SetRemotePing(bool on, std::chrono::milliseconds interval);
  bool RemotePing() const noexcept { return ping_; }
  // Largest message accepted from the server, also the cap on a reply's
  // uncompressed payload.
  void SetMaxMessageSize(std::size_t bytes) noexcept { max_message_ = std::max<std::size_t>(bytes, 64); }
  // Records a cursor appends (or reads ahead) per record-block request; 1
  // sends one REQUEST_APPENDRECORD per record and reads no blocks.
  std::int32_t RemoteBlockRecords() const noexcept { return block_records_; }
  void SetRemoteBlockRecords(std::int32_t n) noexcept { block_records_ = std::max<std::int32_t>(n, 1); }
  // False once the server answered a block request as an unknown request
  // (a server from before them): every cursor then goes one record per
  // request. A new connection asks again.
  bool RecordBlocksServed() const noexcept { return blocks_served_; }
  void NoteRecordBlocksRefused() noexcept { blocks_served_ = false; }
  bool UseRecordBlocks() const noexcept { return block_records_ > 1 && blocks_served_; }
  // On: the digest (TRecordDigest) of every record the session's cursors
  // append is kept per table (by upper-cased wire name) until taken.
  void KeepSentRecordDigests(bool on) {
    keep_sent_ = on;
    if (!on) sent_.clear();
  }
  bool KeepsSentRecordDigests() const noexcept { return keep_sent_; }
  void NoteSentRecord(std::string_view wire_name, const TDigest& digest);
  std::vector<TDigest> TakeSentRecordDigests(std::string_view wire_name);
  const TRemoteSessionParams& SessionParams() const noexcept { return params_; }
  // Sent to the server at once when logged in and changed.
  void SetSessionParams(const TRemoteSessionParams& params);

  TRemoteHooks Hooks;

  // --- State -------------------------------------------------------------------------------------
  bool Connected() const noexcept { return socket_.Connected(); }
  bool LoggedIn() const noexcept { return logged_in_; }
  std::uint32_t ServerSessionID() const noexcept { return server_session_id_; }
  std::int64_t ServerVersion() const noexcept { return server_version_; }
  const std::string& SessionKey() const noexcept { return session_key_; }

  // --- Session operations -------------------------------------------------------------------------
  // Opens the socket, derives the message key and exchanges
  // REQUEST_CONNECTPARAMS; nothing when already connected.
  void Connect();
  // REQUEST_LOGIN with up to three attempts; on success starts pinging.
  // A declined login hook: silent abort (EAbort) with the connection closed.
  void Login();
  void SendSessionParams();
  // Logs out and disconnects; never fails.
  void Logout() noexcept;
  // Closes the socket (teDisconnect when it was open).
  void Disconnect() noexcept;
  // Reopens a closed connection: asking Hooks.Reconnect when with_event.
  void EnsureConnected(bool with_event = true);
  void ReconnectWithEvent();
  void Reconnect();
  void StartPing();
  void StopPing() noexcept;

  void AddPassword(std::string_view password) override;
  void RemovePassword(std::string_view password) override;
  void RemoveAllPasswords() override;
  // The database names on the server, in its order.
  void GetDatabaseNames(std::vector<std::string>& names);

  // --- Message operations (under SessionLock) ---------------------------------------------------
  [[nodiscard]] TSessionLockGuard SessionLock() { return TSessionLockGuard(*this); }
  // Settles a posted request first.
  void BeginRequest(std::uint16_t code) {
    SettlePosted();
    request_.Begin(code);
  }
  void WriteItem(const void* data, std::int32_t size) { request_.WriteItem(data, size); }
  void WriteString(std::string_view s) { request_.WriteString(s); }
  template <typename T>
  void WriteValue(T value) {
    request_.WriteValue(value);
  }
  // Compresses, frames, pads and (encryption on, not a first message)
  // enciphers the request.
  void FinishRequest() { FinishMessage(request_); }
  // Writes the finished request; a failure closes the connection and raises
  // GAVRIX_REMOTECOMMLOST.
  void SendRequest() { SendMessage(request_); }
  TReceiveResult ReceiveReply();
  // The reply loop: serves callbacks of kinds 0 (password) and 7 (procedure
  // progress). True: a final reply has arrived. False: a callback the caller
  // serves; its kind is in callback_kind (the caller answers with
  // REQUEST_CALLBACKRESPONSE through SendCallbackResponse, then waits again).
  bool WaitForReply(std::uint16_t& callback_kind);
  // Sends the finished request and waits for the final reply (or a callback
  // for the caller, as WaitForReply), reconnecting once when the exchange
  // broke. A declined time-out or an aborting hook becomes
  // GAVRIX_REMOTECOMMLOST.
  bool Transact();
  std::uint16_t CallbackKind() const noexcept { return callback_kind_; }
  // Answers a callback: `write` adds the items to the response.
  void SendCallbackResponse(const std::function<void(TWireMessage&)>& write);
  std::uint16_t ReplyCodeOf() const noexcept { return reply_.Code(); }
  TWireMessage& Reply() noexcept { return reply_; }
  const TWireMessage& Request() const noexcept { return request_; }
  // The request being built, for writers of whole item groups.
  TWireMessage& Request() noexcept { return request_; }
  std::int32_t ReadItem(std::span<std::uint8_t> dest) { return reply_.ReadItem(dest); }
  std::string ReadString() { return reply_.ReadString(); }
  template <typename T>
  T ReadValue() {
    return reply_.template ReadValue<T>();
  }
  [[noreturn]] void RaiseReplyError();
  void CheckReplyError();

  // --- Posted requests (under SessionLock) -------------------------------------------------------
  // A request sent before the reply of the one posted before it is read
  // lets the client make its next request while the server works on this
  // one: the next is built and finished (FinishSpare: compressed and
  // enciphered) in a message of the caller's, the posted reply is read
  // (AwaitPosted), and only then the next is posted.
  void FinishSpare(TWireMessage& msg) { FinishMessage(msg); }
  // Makes the finished `msg` the session's request (msg gets the old one's
  // buffer), sends it, reconnecting once when the connection broke, and
  // leaves its reply for `owner`.
  void PostRequest(TWireMessage& msg, TPostedReplyOwner& owner);
  // Waits for the posted request's reply as Transact does (a broken
  // connection is reopened once and the request sent again); the request is
  // no longer posted afterwards. Only for a request that is posted
  // (PostedBy its owner).
  bool AwaitPosted();
  bool PostedBy(const TPostedReplyOwner& owner) const noexcept { return posted_owner_ == &owner; }
  // Has the owner of a posted request settle it; nothing when none is.
  void SettlePosted();
  // Forgets a posted request of `owner` whose reply will never be read (a
  // cursor going away); the connection is closed, as its reply is unread.
  void DropPosted(TPostedReplyOwner& owner) noexcept;

  // Hands the trace records the ping thread made to Hooks.Trace (every
  // operation of the application's thread does so first).
  void DeliverPendingTraceRecords();

 private:
  friend class TSessionLockGuard;
  void LockSession();
  void UnlockSession() noexcept;
  bool OwnsLock() const noexcept { return lock_owner_.load() == std::this_thread::get_id(); }

  [[noreturn]] void Raise(std::uint16_t code, std::string user = {});
  [[noreturn]] void RaiseCommLost() { Raise(GAVRIX_REMOTECOMMLOST); }
  void OpenSocket(TTraceEventType event);
  void FinishMessage(TWireMessage& msg);
  void SendMessage(TWireMessage& msg);
  // Sends the request unless `sent`, then waits for its reply; Transact's
  // single reconnect.
  bool Exchange(bool sent);
  void* CipherIfEnciphering() noexcept;
  std::string ClientIdentity() const;
  void ExchangeFirstMessage(TWireMessage& msg);
  void ServeCallback(std::uint16_t kind);
  void BuildLoginRequest();

  void Progress(bool sending, std::int64_t bytes, int percent);
  TTraceRecord NewTraceRecord(TTraceEventType type, std::chrono::steady_clock::time_point start) const;
  void Trace(TTraceRecord record);

  void PingLoop();
  void TimerLoop(std::chrono::milliseconds interval);
  bool OnPingThread() const noexcept { return ping_thread_id_.load() == std::this_thread::get_id(); }

  // Settings.
  TRemoteEndpoint endpoint_;
  bool encryption_ = false;
  std::string encryption_password_ = "mossgranite";
  std::string user_, password_;
  std::atomic<std::uint8_t> compression_ = 0;
  std::atomic<bool> trace_ = false;
  std::atomic<std::int64_t> timeout_ms_ = 300'000;
  bool ping_ = false;
  std::chrono::milliseconds ping_interval_{60'000};
  std::size_t max_message_ = kDefaultMaxMessageSize;
  std::int32_t block_records_ = kDefaultBlockRecords;
  bool blocks_served_ = true;
  bool keep_sent_ = false;
  std::map<std::string, std::vector<TDigest>> sent_;
  TRemoteSessionParams params_;

  // Connection.
  TDataSocket socket_;
  bool logged_in_ = false;
  std::uint32_t server_session_id_ = 0;
  std::int64_t server_version_ = 0;
  std::string session_key_;
  TCipherContextHolder cipher_;
  bool first_message_ = false;
  bool stop_asking_ = false;
  bool timed_out_ = false;  // the last exchange failed for want of a reply

  // Messages.
  TWireMessage request_, reply_, side_;
  TFrameReader frames_;  // what arrived past a reply stays here
  std::uint16_t callback_kind_ = 0;
  TPostedReplyOwner* posted_owner_ = nullptr;
  std::uint64_t connections_ = 0;  // sockets opened, to tell a posted request's own
  std::uint64_t posted_on_ = 0;

  // SessionLock.
  std::recursive_mutex lock_;
  int lock_depth_ = 0;
  std::atomic<std::thread::id> lock_owner_{};

  // Ping.
  std::mutex ping_mutex_;
  std::condition_variable ping_wake_;
  bool ping_stop_ = false;
  bool ping_requested_ = false;
  std::atomic<bool> ping_pending_ = false;
  std::thread ping_thread_, timer_thread_;
  std::atomic<std::thread::id> ping_thread_id_{};
  std::mutex trace_queue_mutex_;
  std::deque<TTraceRecord> trace_queue_;
};

}  // namespace gavrix::remote
