// The password hashes of the server configuration's [Users] section.
//
// A hash is libsodium's crypto_pwhash_str text: Argon2id with a random
// 16-byte salt and the library's interactive limits (2 passes over 64 MiB),
// all of it in one self-describing line such as
//   $argon2id$v=19$m=65536,t=2,p=1$<salt, base64>$<hash, base64>
// so a stolen configuration gives no password away, and each guess at one
// costs the thief the same time and memory as a login check.
//
// Thread-safety: any thread. Checks run one at a time, so that a burst of
// logins cannot take 64 MiB each at once.
#pragma once

#include <string>
#include <string_view>

namespace gavrix::server {

// A new hash of the password (a fresh salt each time).
std::string HashPassword(std::string_view password);
// True when the text begins as a hash does ("$argon2"): such a [Users]
// value is never taken for a plain password.
bool LooksLikePasswordHash(std::string_view text) noexcept;
// True when the text is a hash this server can check.
bool IsPasswordHash(std::string_view text);
// True when the password is the one the hash was made from (in time
// independent of where a wrong password differs).
bool VerifyPasswordHash(std::string_view hash, std::string_view password);
// The work of one check against a hash of nobody's password: a login with
// an unknown user name then takes as long as one with a known name, and
// its time does not tell which names exist.
void SpendOneCheck(std::string_view password);

}  // namespace gavrix::server
