// An engine session: the unit of work of one thread at a time.
//
// The core keeps what every session has: its identifier, its table password
// lists and the password callback. Local sessions add their database
// directories and remote sessions their connection in the layers above; the
// engine creates sessions through a factory those layers install.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/core/data_password.h"

namespace gavrix {

enum class TSessionType : std::uint8_t { stLocal, stRemote };

// How a shared table's record is guarded while it is edited: locked from
// the edit on (pessimistic), or only checked for changes at the post
// (optimistic). A setting of local sessions that remote sessions pass on.
enum class TLockProtocol : std::uint8_t { lpPessimistic, lpOptimistic };

class TDataSession {
 public:
  explicit TDataSession(std::uint32_t id) : id_(id), passwords_(this) {}
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;
  virtual ~TDataSession() = default;

  std::uint32_t SessionID() const noexcept { return id_; }
  TSessionType SessionType() const noexcept { return type_; }
  void SetSessionType(TSessionType t) noexcept { type_ = t; }
  const std::string& SessionName() const noexcept { return name_; }
  void SetSessionName(std::string name) { name_ = std::move(name); }

  virtual void AddPassword(std::string_view text) { passwords_.AddPassword(text); }
  virtual void RemovePassword(std::string_view text) { passwords_.RemovePassword(text); }
  virtual void RemoveAllPasswords() { passwords_.RemoveAllPasswords(); }
  const TPasswordList& Passwords() const noexcept { return passwords_; }

  // Asks the application for more passwords (it adds them with AddPassword);
  // answers whether to look again. Without a callback the answer is no.
  using TPasswordCallback = std::function<bool(TDataSession&)>;
  void SetPasswordCallback(TPasswordCallback cb) { password_callback_ = std::move(cb); }
  bool AskForPassword() { return password_callback_ ? password_callback_(*this) : false; }

 private:
  std::uint32_t id_;
  TSessionType type_ = TSessionType::stLocal;
  std::string name_;
  TPasswordList passwords_;
  TPasswordCallback password_callback_;
};

}  // namespace gavrix
