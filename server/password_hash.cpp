#include "server/password_hash.h"

#include <sodium.h>

#include <mutex>
#include <stdexcept>

namespace gavrix::server {
namespace {

void InitSodium() {
  // Idempotent and safe from several threads; fails only when the system
  // has no source of random numbers.
  if (sodium_init() < 0) throw std::runtime_error("The password hashing library cannot be initialised");
}

std::mutex g_check_mutex;  // one check at a time: each takes 64 MiB

}  // namespace

std::string HashPassword(std::string_view password) {
  InitSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("The password cannot be hashed: out of memory");
  return out;
}

bool LooksLikePasswordHash(std::string_view text) noexcept { return text.starts_with("$argon2"); }

bool IsPasswordHash(std::string_view text) {
  InitSodium();
  const std::string z(text);
  // -1: not a hash of the algorithm; 0 or 1: one, with the current or
  // other limits (either is checked alike).
  return LooksLikePasswordHash(text) && text.size() < crypto_pwhash_STRBYTES &&
         crypto_pwhash_str_needs_rehash(z.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

bool VerifyPasswordHash(std::string_view hash, std::string_view password) {
  InitSodium();
  const std::string z(hash);
  std::lock_guard lock(g_check_mutex);
  return crypto_pwhash_str_verify(z.c_str(), password.data(), password.size()) == 0;
}

void SpendOneCheck(std::string_view password) {
  static const std::string nobody = HashPassword("no user has this password");
  (void)VerifyPasswordHash(nobody, password);
}

}  // namespace gavrix::server
