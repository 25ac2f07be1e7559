// Table passwords and a session's password lists.
//
// TDataPassword: text (compared case-sensitively), digest = MD5(text) which
// is also the Blowfish key, and a cipher context keyed with the digest.
// Ownership of the context: SetPassword makes the object own it; Assign
// copies the pointer only, so the receiving object (a table) borrows the
// session password's context.
//
// TPasswordList: the active list (in the order added) and the retired list.
// Removing a password retires it instead of freeing it, because open tables
// may still borrow its context; both lists are freed with the session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/cipher.h"
#include "engine/core/md5.h"

namespace gavrix {

class TDataSession;

class TDataPassword {
 public:
  explicit TDataPassword(TDataSession* session = nullptr) : session_(session) {}
  TDataPassword(const TDataPassword&) = delete;
  TDataPassword& operator=(const TDataPassword&) = delete;
  ~TDataPassword();

  // Stores the text, digest := MD5(text), builds and owns a new context.
  void SetPassword(std::string_view text);
  // Copies text, digest and context pointer; the context is borrowed.
  void Assign(const TDataPassword& other);
  // Decrypts a copy of the 16-byte check value with this context and
  // compares it with the digest.
  bool MatchesCheckValue(const std::uint8_t check[16]) const;
  // The check value a table header stores for this password.
  TDigest CheckValue() const;
  bool TextEquals(std::string_view text) const noexcept { return text_ == text; }

  TDataSession* Session() const noexcept { return session_; }
  const std::string& Text() const noexcept { return text_; }
  const TDigest& Digest() const noexcept { return digest_; }
  TCipherContext Context() const noexcept { return ctx_; }
  bool HasContext() const noexcept { return ctx_.Data != nullptr; }

 private:
  void ReleaseContext() noexcept;

  TDataSession* session_;
  std::string text_;
  TDigest digest_{};
  TCipherContext ctx_{};
};

class TPasswordList {
 public:
  explicit TPasswordList(TDataSession* session = nullptr) : session_(session) {}

  // Empty text or a text already active: nothing. A retired password with the
  // text is reactivated (its context reused); otherwise a new one is built.
  void AddPassword(std::string_view text);
  // The first active password with the text is retired; none: nothing.
  void RemovePassword(std::string_view text);
  void RemoveAllPasswords();

  const std::vector<std::unique_ptr<TDataPassword>>& Active() const noexcept { return active_; }
  const std::vector<std::unique_ptr<TDataPassword>>& Retired() const noexcept { return retired_; }
  // The first active password whose text equals `text`, or null.
  const TDataPassword* FindActive(std::string_view text) const noexcept;
  // The first active password whose key decrypts `check` to itself, or null.
  const TDataPassword* FindByCheckValue(const std::uint8_t check[16]) const;

 private:
  TDataSession* session_;
  std::vector<std::unique_ptr<TDataPassword>> active_;
  std::vector<std::unique_ptr<TDataPassword>> retired_;
};

}  // namespace gavrix
