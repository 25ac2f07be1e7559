// TServerConfig: what `gavrix server --config FILE` reads.
//
// The file is INI text (platform/ini_file.h):
//
//   [Server]
//   Address=127.0.0.1          listen address (dotted IPv4)
//   Port=12005                 TCP port (0: any free port)
//   EncryptedOnly=0            1: refuse connections that do not encipher
//   EncryptionPassword=...     source of the message key (MD5 of it); the
//                              engine's default when absent
//   MaxConnections=64          connections served at once
//   MaxMessageSize=16777216    largest message a client may announce, also
//                              the cap on a message's uncompressed payload
//   LoginTimeout=10            seconds a connection may take to log in
//   BlockedAddresses=a,b       client addresses refused at connect
//   [Users]
//   name=hash                  one line per user: the password's hash as
//                              `gavrix server --hash-password` prints it
//                              (server/password_hash.h), or the password
//                              itself (kept working, with a warning at start)
//   [Databases]
//   name=directory             one line per database; a relative directory
//                              is taken from the file's own directory
//
// The file holds passwords, so it must not be readable by group or others;
// LoadServerConfig refuses it otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/login_throttle.h"

namespace gavrix::server {

inline constexpr std::string_view kDefaultServerEncryptionPassword = "mossgranite";
inline constexpr std::int32_t kDefaultServerPort = 12005;

// A configuration that cannot be used; the message says why.
class EServerConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TServerUser {
  std::string Name;
  std::string Password;  // the hash when Hashed, else the password itself
  bool Hashed = false;
};

struct TServerDatabase {
  std::string Name;
  std::string Directory;
};

struct TServerConfig {
  std::string Address = "127.0.0.1";
  std::int32_t Port = kDefaultServerPort;
  bool EncryptedOnly = false;
  std::string EncryptionPassword = std::string(kDefaultServerEncryptionPassword);
  std::size_t MaxConnections = 64;
  std::size_t MaxMessageSize = 16 * 1024 * 1024;
  std::chrono::milliseconds LoginTimeout{10'000};
  std::vector<std::string> BlockedAddresses;
  std::vector<TServerUser> Users;
  std::vector<TServerDatabase> Databases;

  // Not in the file: the pause before a connection is dropped after its
  // third failed login, how long a logged-in session whose connection broke
  // waits for the client to reconnect, and how long a message may stall
  // part-way before the connection is given up.
  std::chrono::milliseconds FailedLoginPause{2'000};
  std::chrono::milliseconds DetachedSessionLifetime{600'000};
  std::chrono::milliseconds MessageStallTimeout{60'000};
  // Not in the file: when failed logins from one address slow its next
  // ones down (server/login_throttle.h).
  TLoginThrottleSettings LoginThrottle;
  // Not in the file either: off, the record-block requests are answered as
  // unknown ones, as a server before them did (for testing the clients'
  // one-record-per-request path against a real server).
  bool ServeRecordBlocks = true;

  // Names compare case-insensitively (blanks around them ignored); null when
  // there is no such user or database.
  const TServerUser* FindUser(std::string_view name) const;
  const TServerDatabase* FindDatabase(std::string_view name) const;
  bool IsBlocked(std::string_view address) const;
  // The names of the users whose password is kept in plain text.
  std::vector<std::string> PlainPasswordUsers() const;
  bool AnyHashedPassword() const noexcept;
};

// Reads and checks the file; raises EServerConfigError naming the file and
// what is wrong (also when group or others may read it).
TServerConfig LoadServerConfig(const std::filesystem::path& file);

}  // namespace gavrix::server
