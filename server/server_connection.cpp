/*
 * Runs the protocol of one client connection on top of a session kept in the shared registry.
 * Handle decodes each framed request and takes it through a fixed order: a refusal set at accept
 * is answered first; until Connect succeeds only connect, reconnect and ping are taken; logout and
 * login come next; any other request needs a successful Login. Replies are built in reply_,
 * finished with the connection's cipher when enciphered, and sent through the send callback, and a
 * failure to build or send closes the connection. A served request and its reply are swapped into
 * the session, so a client that reconnects and repeats that request gets the kept reply.
 */
#include "server/server_connection.h"

#include <algorithm>
#include <vector>

#include "engine/core/data_engine.h"
#include "server/password_hash.h"

namespace gavrix::server {
namespace {

constexpr std::size_t kReadStep = remote::kBufferStep;
constexpr std::uint8_t kMaxLevel = 9;

// Equal in time independent of where the texts differ.
bool SameSecret(std::string_view a, std::string_view b) {
  unsigned diff = unsigned(a.size() != b.size());
  // Each byte pair's XOR is OR-ed into diff and the loop has no early exit, so any differing byte,
  // or a length difference, leaves diff non-zero.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) diff |= unsigned(a[i] ^ b[i]);
  return diff == 0;
}

void Wipe(std::string& s) {
  // Overwrites the characters before clearing, since clear alone leaves them in the buffer.
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

}  // namespace

TServerConnection::TServerConnection(TServerContext& context, std::string peer, std::uint16_t refusal, TSend send,
                                     TPause pause, TInterrupt interrupt)
    : ctx_(context),
      peer_(std::move(peer)),
      refusal_(refusal),
      send_(std::move(send)),
      pause_(std::move(pause)),
      interrupt_(std::move(interrupt)),
      cipher_(Engine().CryptoInit(Md5(context.config.EncryptionPassword))) {}

// Close runs only once, so a reason given earlier is the one logged.
TServerConnection::~TServerConnection() { Close("connection ended"); }

bool TServerConnection::LoggedIn() const noexcept { return session_ && session_->LoggedIn(); }

std::string TServerConnection::Who() const {
  return session_ ? "Session " + std::to_string(session_->Id()) + " (" + peer_ + ")" : "Connection from " + peer_;
}

void TServerConnection::Close(std::string_view reason) {
  if (closed_) return;
  closed_ = true;
  if (session_ && session_->LoggedIn()) {
    ctx_.log.Line(Who() + ": connection closed (" + std::string(reason) + "); the session is kept for a reconnect");
  } else {
    ctx_.log.Line(Who() + ": connection closed (" + std::string(reason) + ")");
  }
  // Detaching with this connection runs whether or not the session is logged in; session_ is reset
  // either way, so nothing here uses the session after the close.
  if (session_) ctx_.sessions.Detach(*session_, this);
  session_.reset();
}

bool TServerConnection::FinishReply(bool enciphered) {
  try {
    // A null cipher leaves the reply unenciphered.
    reply_.Finish(Engine().SignatureDigest(), client_level_, client_version_, enciphered ? cipher_.Data() : nullptr);
  } catch (const std::exception& e) {
    Close(std::string("reply not built: ") + e.what());
    return false;
  }
  return true;
}

bool TServerConnection::Send(std::span<const std::uint8_t> bytes) {
  try {
    send_(bytes);
  } catch (const std::exception& e) {
    Close(std::string("reply not sent: ") + e.what());
    return false;
  }
  return true;
}

bool TServerConnection::SendReply(bool enciphered) {
  if (!FinishReply(enciphered) || !Send(reply_.Bytes())) return false;
  // A buffer grown past 16 read steps by one large reply is shrunk after the send, so one big
  // result does not keep its memory for the life of the connection.
  if (reply_.BufferCapacity() > 16 * kReadStep) reply_.ShrinkBuffer();
  return true;
}

bool TServerConnection::SendError(std::uint16_t code, bool enciphered) {
  remote::WriteErrorReply(reply_, TErrorInfo{.ErrorCode = code}, client_version_);
  return SendReply(enciphered);
}

bool TServerConnection::Handle(remote::TWireMessage& request) {
  if (closed_) return false;
  try {
    request.Decode(Enciphered() ? cipher_.Data() : nullptr, ctx_.config.MaxMessageSize);
  } catch (const EGavrixEngineError&) {
    // Before login on an enciphered connection this is the login of a
    // client whose encryption password differs from the server's.
    if (connected_ && encrypted_ && !LoggedIn()) {
      // The throttle delay applies here too, so a wrong encryption password is slowed down like a
      // wrong login.
      WaitIfSlowedDown();
      return FailedLogin("");
    }
    Close("malformed message");
    return false;
  }
  const std::uint16_t code = request.Code();
  // Replies are compressed at the level the request's code gives, capped at kMaxLevel.
  client_level_ = std::min(remote::ConfiguredLevelOfCode(request.CompressionCode()), kMaxLevel);

  // A refused connection answers its first message, whatever it is, with the unenciphered refusal
  // and then ends; returning false stops the caller's read loop.
  if (refusal_ != 0) {
    ctx_.log.Line("Connection from " + peer_ + " refused: " + std::string(ErrorName(refusal_)));
    SendError(refusal_, false);
    Close("refused");
    return false;
  }
  if (!connected_) {
    if (code == kRequestConnect || code == kRequestReconnect) return Connect(request, code == kRequestReconnect);
    if (code == kRequestPing) return true;
    // An unexpected request before connect gets an error, but the connection stays open.
    return SendError(GAVRIX_REMOTEINVREQUEST, false);
  }
  switch (code) {
    case kRequestPing:
      return true;
    case kRequestLogout:
      if (LoggedIn()) {
        ctx_.log.Line(Who() + ": user '" + session_->UserName() + "' logged out");
        // Removing the session means it is not kept for a reconnect, unlike a plain Close.
        ctx_.sessions.Remove(*session_);
      }
      Close("logout");
      return false;
    case kRequestLogin:
      return Login(request);
    default:
      break;
  }
  // Likewise, a request made before login is refused without closing the connection.
  if (!LoggedIn()) return SendError(GAVRIX_REMOTEINVREQUEST, Enciphered());
  return ServeSession(code, request);
}

bool TServerConnection::Connect(remote::TWireMessage& request, bool reconnect) {
  std::uint32_t id = 0;
  bool encrypt = false;
  std::string identity, key;
  try {
    // Field order: version, then the session id (reconnect only), the encryption flag, the
    // identity, the client's thread, and then the session key (reconnect from a client at
    // kVersionSessionKey or above).
    client_version_ = request.ReadValue<std::int64_t>();
    if (reconnect) id = request.ReadValue<std::uint32_t>();
    encrypt = request.ReadValue<std::uint8_t>() != 0;
    identity = request.ReadString();
    (void)request.ReadValue<std::uint32_t>();  // the client's thread
    if (reconnect && client_version_ >= kVersionSessionKey) key = request.ReadString();
  } catch (const EGavrixEngineError&) {
    // The client's version could not be trusted, so the error reply is written for the server's
    // own version.
    client_version_ = kServerVersion;
    SendError(GAVRIX_REMOTEINVREQUEST, false);
    Close("malformed connect request");
    return false;
  }
  const std::string client = "client '" + Printable(identity) + "'";
  auto refuse = [&](std::uint16_t code) {
    ctx_.log.Line("Connection from " + peer_ + " (" + client + ") refused: " + std::string(ErrorName(code)));
    SendError(code, false);
    Close("refused");
    return false;
  };
  // Only the part above the last four digits must match: 30512 and 30700 both give 3 and pass,
  // while 20999 gives 2 and is refused.
  if (client_version_ / 10000 != kServerVersion / 10000) return refuse(GAVRIX_REMOTEVERSION);
  if (ctx_.config.EncryptedOnly && !encrypt) return refuse(GAVRIX_REMOTEENCRYPTREQ);
  encrypted_ = encrypt;

  reply_.Begin(remote::kReplyOk);
  if (!reconnect) {
    session_ = ctx_.sessions.Create(this, interrupt_);
    reply_.WriteValue<std::uint32_t>(session_->Id());
    reply_.WriteValue<std::int64_t>(kServerVersion);
    // Later fields are written only for clients new enough to read them.
    if (client_version_ >= kVersionConnectMarker) {
      reply_.WriteValue<std::int32_t>(1);
      reply_.WriteString(kConnectMarker);
    }
    if (client_version_ >= kVersionSessionKey) reply_.WriteString(session_->Key());
    ctx_.log.Line("Connection from " + peer_ + " (" + client + "): session " + std::to_string(session_->Id()) +
                  (encrypt ? ", enciphered" : ""));
  } else {
    // Null when no session has that id with that key.
    session_ = ctx_.sessions.Reattach(id, key, this, interrupt_);
    if (!session_) {
      ctx_.log.Line("Connection from " + peer_ + " (" + client + ") refused: no session " + std::to_string(id) +
                    " with that key to reconnect to");
      remote::WriteErrorReply(reply_,
                              TErrorInfo{.ErrorCode = GAVRIX_REMOTEUNKNOWN,
                                         .ErrorMessage = "the session is not known to the server"},
                              client_version_);
      SendReply(false);
      Close("refused");
      return false;
    }
    // Only the first request after a reconnect is compared with the kept one.
    replay_armed_ = true;
    ctx_.log.Line(Who() + " (" + client + "): reconnected");
  }
  if (!SendReply(false)) return false;
  // connected_ is set only after the reply went out.
  connected_ = true;
  return true;
}

bool TServerConnection::Login(remote::TWireMessage& request) {
  std::string user, password;
  bool readable = false;
  try {
    const std::int32_t size = request.ReadValue<std::int32_t>();
    std::span<const std::uint8_t> item = request.ReadBytes();
    // The enciphered block must be a positive multiple of 8 bytes and match the size announced
    // before it; otherwise the login stays unreadable.
    if (size > 0 && size % 8 == 0 && std::size_t(size) == item.size()) {
      std::vector<std::uint8_t> block(item.begin(), item.end());
      Engine().DecryptBuffer(cipher_.Data(), block);
      // [1] user length, user, [1] password length, password, zeros.
      const std::size_t user_len = block[0];
      // For a 16-byte block with user_len 4: 6 ≤ 16, pass_len is read from index 5, and with
      // pass_len 6, 12 ≤ 16, so the user is bytes 1 to 4 and the password bytes 6 to 11.
      if (1 + user_len + 1 <= block.size()) {
        const std::size_t pass_len = block[1 + user_len];
        if (2 + user_len + pass_len <= block.size()) {
          user.assign(reinterpret_cast<const char*>(block.data()) + 1, user_len);
          password.assign(reinterpret_cast<const char*>(block.data()) + 2 + user_len, pass_len);
          readable = true;
        }
      }
      // The deciphered copy held the password, so it is zeroed before it is freed.
      std::fill(block.begin(), block.end(), 0);
    }
  } catch (const EGavrixEngineError&) {
  }
  // The delay comes before the check, so a slowed-down address waits whether its password is right
  // or not.
  WaitIfSlowedDown();
  const TServerUser* known = readable ? ctx_.config.FindUser(user) : nullptr;
  const bool ok = known && (known->Hashed ? VerifyPasswordHash(known->Password, password)
                                          : SameSecret(password, known->Password));
  // An unknown or unreadable user still gets one SpendOneCheck on the typed password whenever some
  // user has a hashed password.
  if (!known && ctx_.config.AnyHashedPassword()) SpendOneCheck(password);
  Wipe(password);
  // Only a configured user's name is passed on, never the typed one.
  if (!ok) return FailedLogin(known ? known->Name : "");
  if (ctx_.throttle) ctx_.throttle->Succeeded(peer_);
  {
    // The session is marked logged in under its own lock, the one ServeSession holds while
    // serving.
    std::lock_guard lock(session_->Lock());
    session_->Login(known->Name, client_version_);
  }
  ctx_.log.Line(Who() + ": user '" + known->Name + "' logged in");
  reply_.Begin(remote::kReplyOk);
  return SendReply(Enciphered());
}

void TServerConnection::WaitIfSlowedDown() {
  // An address that failed too often waits before anything is checked,
  // whatever this attempt brings.
  if (!ctx_.throttle || !pause_) return;
  const std::chrono::milliseconds delay = ctx_.throttle->Delay(peer_);
  if (delay.count() > 0) pause_(delay);
}

bool TServerConnection::FailedLogin(std::string_view user) {
  ++failed_logins_;
  // Only a configured user's name is logged: what a client typed as a user
  // name may well be a password.
  ctx_.log.Line("Connection from " + peer_ + ": failed login " + std::to_string(failed_logins_) + " of " +
                std::to_string(kMaxFailedLogins) + (user.empty() ? " (unknown user or unreadable login)" : " for user '" + std::string(user) + "'"));
  // Failed answers true when this failure starts slowing the address down, so the notice is logged
  // once at that point.
  if (ctx_.throttle && ctx_.throttle->Failed(peer_)) {
    const TLoginThrottleSettings& t = ctx_.config.LoginThrottle;
    ctx_.log.Line("Address " + peer_ + ": " + std::to_string(t.FreeFailures) +
                  " failed logins in a row; its next logins are slowed down (" +
                  std::to_string(t.FirstDelay.count()) + " ms, doubling up to " + std::to_string(t.MaxDelay.count()) +
                  " ms) until one succeeds");
  }
  // Below the limit the client gets an error and may try again on the same connection.
  if (failed_logins_ < kMaxFailedLogins) return SendError(GAVRIX_REMOTEINVLOGIN, Enciphered());
  // The pause comes before the last error reply, so the client waits before it learns the result
  // and the connection closes.
  if (pause_) pause_(ctx_.config.FailedLoginPause);
  SendError(GAVRIX_REMOTEINVLOGIN, Enciphered());
  Close("too many failed logins");
  return false;
}

bool TServerConnection::ServeSession(std::uint16_t code, remote::TWireMessage& request) {
  // The copy keeps the session and its lock alive even when a failed Send closes the connection
  // and resets session_.
  const std::shared_ptr<TServerSession> session = session_;  // a failed send drops session_
  std::lock_guard lock(session->Lock());
  const bool enciphered = Enciphered();
  // std::exchange disarms the replay for every later request; a replay needs the same code and the
  // same bytes after the header.
  if (std::exchange(replay_armed_, false) && session->HasLast() && session->LastRequest().Code() == code) {
    const auto last = session->LastRequest().Bytes().subspan(remote::kHeaderSize);
    const auto now = request.Bytes().subspan(remote::kHeaderSize);
    if (std::equal(last.begin(), last.end(), now.begin(), now.end())) {
      // The reply to this very request was lost with the old connection.
      ctx_.log.Line(Who() + ": " + std::string(remote::RequestName(code)) +
                    " repeated after the reconnect, answered with the kept reply");
      std::span<const std::uint8_t> kept = session->LastReply().Bytes();
      // The kept reply is resent as it is when both connections encipher alike; otherwise the copy
      // is enciphered or deciphered from kEncryptedFrom on with this connection's cipher.
      if (session->LastReplyEnciphered() == enciphered) return Send(kept);
      std::vector<std::uint8_t> copy(kept.begin(), kept.end());
      std::span<std::uint8_t> tail(copy.data() + remote::kEncryptedFrom, copy.size() - remote::kEncryptedFrom);
      if (enciphered) {
        Engine().EncryptBuffer(cipher_.Data(), tail);
      } else {
        Engine().DecryptBuffer(cipher_.Data(), tail);
      }
      return Send(copy);
    }
  }

  reply_.Begin(remote::kReplyOk);
  try {
    if (code == kRequestCallbackResponse) Engine().RaiseError(GAVRIX_REMOTEINVREQUEST);  // no callback is waiting
    session->Serve(code, request, reply_);
  } catch (const EGavrixEngineError& e) {
    // Invalid-request errors are answered without a log line; other engine errors are logged.
    if (e.ErrorCode() != GAVRIX_REMOTEINVREQUEST)
      ctx_.log.Line(Who() + ": " + std::string(remote::RequestName(code)) + " failed: " + e.what());
    remote::WriteErrorReply(reply_, e.Info(), client_version_);
  } catch (const std::exception& e) {
    ctx_.log.Line(Who() + ": " + std::string(remote::RequestName(code)) + " failed: " + e.what());
    remote::WriteErrorReply(reply_, TErrorInfo{.ErrorCode = GAVRIX_REMOTEUNKNOWN, .ErrorMessage = e.what()},
                            client_version_);
  }
  // A reply that cannot be finished closes the connection, and the session keeps its previous
  // request and reply.
  if (!FinishReply(enciphered)) return false;
  // Kept (swapped, not copied) before it is sent: when the send fails, the
  // client resends the request after reconnecting and gets this reply.
  std::swap(reply_, session->LastReply());
  // The old kept request and reply come back into request and reply_, so their buffers are reused
  // for the next message.
  std::swap(request, session->LastRequest());
  // Records whether the kept reply was enciphered, which a replay on a later connection compares
  // with its own.
  session->SetLast(enciphered);
  return Send(session->LastReply().Bytes());
}

}  // namespace gavrix::server
