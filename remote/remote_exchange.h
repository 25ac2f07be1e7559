// One request of the remote directory and cursor: SessionLock from the
// first item to the last reply item read, the connection made sure of
// first, the server's callbacks served while the reply is awaited, and the
// reply's error raised.
//
// Callbacks (after [2] kind), served for cursor requests:
//   1 [record] record, [4] record number, ([4] filter cursor, 4.40 and
//     later): this client sets no callback filters, so every record is
//     accepted -> REQUEST_CALLBACKRESPONSE [1] 1
//   2 [2] percent; 4 [str] step, [2] percent; 5 [str] message: the
//     session's OperationProgress / OperationLog hooks; nothing is answered
//   6 [1] cause, [str] message, [1] answer A, [1] answer B -> the answers
//     unchanged
//   8 [record] record, [record] second record, [4] error code, [1] kind of
//     change, ([1] extra flag, 4.19 and later), the error context as in an
//     error reply: the error is built from it and the session's WriteError
//     hook answers -> [1] action (TErrorAction; fail when unset)
// Database-level requests serve kinds 4 and 5. Any other kind ends the
// wait, and the reply check raises it.
#pragma once

#include <cstdint>

#include "remote/remote_session.h"

namespace gavrix::remote {

class TRemoteExchange {
 public:
  TRemoteExchange(TRemoteSession& session, std::uint16_t code);
  // The exchange of the session's posted request: Run and RunUnchecked
  // wait for its reply without sending anything first.
  struct TPosted {};
  TRemoteExchange(TRemoteSession& session, TPosted);
  TRemoteExchange(const TRemoteExchange&) = delete;
  TRemoteExchange& operator=(const TRemoteExchange&) = delete;

  TRemoteSession& Session() noexcept { return session_; }
  TWireMessage& Request() noexcept { return session_.Request(); }
  // Sends the request and waits for the final reply; raises its error.
  TWireMessage& Run(bool cursor_request = true);
  // Run for a reply whose error code comes with items of its own: the
  // caller reads the error (ReadErrorReply) and what follows it.
  TWireMessage& RunUnchecked(bool cursor_request = true);

 private:
  bool ServeCallback(std::uint16_t kind, bool cursor_request);

  TRemoteSession& session_;
  TSessionLockGuard lock_;
  bool posted_ = false;
};

}  // namespace gavrix::remote
