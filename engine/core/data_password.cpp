/*
 * Keeps table passwords and a session's active and retired password lists. Each password's cipher
 * context is keyed with the MD5 digest of its text. A table stores a check value made by
 * encrypting the digest. A stored check value is matched back to a password by decrypting it with
 * each active context in turn and comparing the result with that password's digest.
 */
#include "engine/core/data_password.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_engine.h"

namespace gavrix {

TDataPassword::~TDataPassword() { ReleaseContext(); }

// Only a context with a non-zero Size is owned and freed. Borrowed contexts have Size 0.
void TDataPassword::ReleaseContext() noexcept {
  if (ctx_.Size > 0) EngineFree(ctx_.Data);
  ctx_ = {};
}

// The new context is built before the old one is released, so a failing CryptoInit leaves the
// password unchanged.
void TDataPassword::SetPassword(std::string_view text) {
  TDigest digest = Md5(text);
  TCipherContext ctx = Engine().CryptoInit(digest);
  ReleaseContext();
  text_ = std::string(text);
  digest_ = digest;
  ctx_ = ctx;
}

// A Size of 0 marks the context pointer as borrowed, so this object never frees it.
void TDataPassword::Assign(const TDataPassword& other) {
  if (this == &other) return;
  ReleaseContext();
  text_ = other.text_;
  digest_ = other.digest_;
  ctx_ = {other.ctx_.Data, 0};
}

// The 16-byte digest is encrypted as two 8-byte blocks, and then the chain is reset.
TDigest TDataPassword::CheckValue() const {
  TDigest value = digest_;
  Engine().EncryptBuffer(ctx_.Data, value);
  return value;
}

bool TDataPassword::MatchesCheckValue(const std::uint8_t check[16]) const {
  if (!ctx_.Data) return false;
  TDigest copy;
  std::memcpy(copy.data(), check, 16);
  Engine().DecryptBuffer(ctx_.Data, copy);
  return copy == digest_;
}

// Reactivating reuses the retired object, so tables still borrowing its context keep a valid
// pointer.
void TPasswordList::AddPassword(std::string_view text) {
  if (text.empty() || FindActive(text)) return;
  auto retired = std::find_if(retired_.begin(), retired_.end(), [&](auto& p) { return p->TextEquals(text); });
  if (retired != retired_.end()) {
    active_.push_back(std::move(*retired));
    retired_.erase(retired);
    return;
  }
  auto password = std::make_unique<TDataPassword>(session_);
  password->SetPassword(text);  // on failure the new object is freed and the error passes on
  active_.push_back(std::move(password));
}

void TPasswordList::RemovePassword(std::string_view text) {
  auto it = std::find_if(active_.begin(), active_.end(), [&](auto& p) { return p->TextEquals(text); });
  if (it == active_.end()) return;
  retired_.push_back(std::move(*it));
  active_.erase(it);
}

void TPasswordList::RemoveAllPasswords() {
  for (auto& p : active_) retired_.push_back(std::move(p));
  active_.clear();
}

const TDataPassword* TPasswordList::FindActive(std::string_view text) const noexcept {
  for (auto& p : active_)
    if (p->TextEquals(text)) return p.get();
  return nullptr;
}

const TDataPassword* TPasswordList::FindByCheckValue(const std::uint8_t check[16]) const {
  for (auto& p : active_)
    if (p->MatchesCheckValue(check)) return p.get();
  return nullptr;
}

}  // namespace gavrix
