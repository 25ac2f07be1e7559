/*
 * Drives one request-and-reply round of a remote session, holding the session lock for the whole
 * life of the exchange object. The sending constructor makes sure of the connection and begins the
 * request; the caller writes items through Request(). Run or RunUnchecked then finishes and sends
 * the request, or for the posted form only awaits the reply already sent, and loops: each callback
 * reply goes to ServeCallback, which reads its items and may answer. The loop ends when a final
 * reply arrives or a kind goes unserved. Run raises the reply's error; RunUnchecked raises only
 * for a leftover callback.
 */
#include "remote/remote_exchange.h"

namespace gavrix::remote {
namespace {

// Callback kinds, read from the reply after its code; kinds 4 and 5 are served for any request,
// the others only for cursor requests.
constexpr std::uint16_t kCallbackFilter = 1;
constexpr std::uint16_t kCallbackProgress = 2;
constexpr std::uint16_t kCallbackStepProgress = 4;
constexpr std::uint16_t kCallbackLog = 5;
constexpr std::uint16_t kCallbackDataLost = 6;
constexpr std::uint16_t kCallbackError = 8;
constexpr std::int64_t kVersionFilterCursor = 44000;  // 4.40: the filter's cursor in kind 1
constexpr std::int64_t kVersionErrorExtraFlag = 41900;  // 4.19: the extra flag in kind 8

}  // namespace

TRemoteExchange::TRemoteExchange(TRemoteSession& session, std::uint16_t code)
    : session_(session), lock_(session.SessionLock()) {
  session_.EnsureConnected();
  session_.BeginRequest(code);
}

// Posted form: takes the lock but neither connects nor begins a request, since the request is
// already on the wire.
TRemoteExchange::TRemoteExchange(TRemoteSession& session, TPosted)
    : session_(session), lock_(session.SessionLock()), posted_(true) {}

// Returns true when the callback was read and handled, so the caller waits for the next reply;
// false ends the wait with the callback still the current reply.
bool TRemoteExchange::ServeCallback(std::uint16_t kind, bool cursor_request) {
  TWireMessage& r = session_.Reply();
  const TRemoteHooks& hooks = session_.Hooks;
  switch (kind) {
    case kCallbackStepProgress: {
      const std::string step = r.ReadString();
      const int percent = r.ReadValue<std::uint16_t>();
      if (hooks.OperationProgress) hooks.OperationProgress(step, percent);
      return true;
    }
    case kCallbackLog: {
      const std::string message = r.ReadString();
      if (hooks.OperationLog) hooks.OperationLog(message);
      return true;
    }
    default:
      break;
  }
  if (!cursor_request) return false;
  switch (kind) {
    case kCallbackFilter:
      // The record, its number and the version-dependent cursor item are read only to move past
      // them; the answer always accepts the record.
      r.ReadBytes();
      r.ReadValue<std::int32_t>();
      if (session_.ServerVersion() >= kVersionFilterCursor) r.ReadValue<std::int32_t>();
      session_.SendCallbackResponse([](TWireMessage& m) { m.WriteValue(std::uint8_t(1)); });
      return true;
    case kCallbackProgress: {
      const int percent = r.ReadValue<std::uint16_t>();
      if (hooks.OperationProgress) hooks.OperationProgress({}, percent);
      return true;
    }
    case kCallbackDataLost: {
      // The cause and the message are skipped; the two answers go back exactly as received.
      r.ReadValue<std::uint8_t>();
      r.ReadString();
      const auto a = r.ReadValue<std::uint8_t>();
      const auto b = r.ReadValue<std::uint8_t>();
      session_.SendCallbackResponse([a, b](TWireMessage& m) {
        m.WriteValue(a);
        m.WriteValue(b);
      });
      return true;
    }
    case kCallbackError: {
      r.ReadBytes();  // the record as the write had it
      r.ReadBytes();  // the second record (an update's new image)
      // The 4-byte code is narrowed to 16 bits.
      const auto code = std::uint16_t(r.ReadValue<std::int32_t>());
      const auto change = TErrorKind(r.ReadValue<std::uint8_t>());
      if (session_.ServerVersion() >= kVersionErrorExtraFlag) r.ReadValue<std::uint8_t>();
      const EGavrixEngineError error(
          ReadErrorContext(r, code, session_.ServerName(), session_.ServerVersion()));
      // Without a WriteError hook the answer is eaFail.
      TErrorAction action = TErrorAction::eaFail;
      if (hooks.WriteError) action = hooks.WriteError(error, change);
      session_.SendCallbackResponse([action](TWireMessage& m) { m.WriteValue(std::uint8_t(action)); });
      return true;
    }
    default:
      return false;
  }
}

TWireMessage& TRemoteExchange::Run(bool cursor_request) {
  RunUnchecked(cursor_request);
  session_.CheckReplyError();
  return session_.Reply();
}

TWireMessage& TRemoteExchange::RunUnchecked(bool cursor_request) {
  bool final = false;
  if (posted_) {
    final = session_.AwaitPosted();
  } else {
    session_.FinishRequest();
    final = session_.Transact();
  }
  // The loop ends on a final reply or on a kind that ServeCallback does not take.
  while (!final && ServeCallback(session_.CallbackKind(), cursor_request)) {
    std::uint16_t kind = 0;
    final = session_.WaitForReply(kind);
  }
  // A callback nobody serves is never a reply to read on.
  if (session_.ReplyCodeOf() == kReplyCallback) session_.CheckReplyError();
  return session_.Reply();
}

}  // namespace gavrix::remote
