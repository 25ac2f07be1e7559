/*
 * Turns the server's INI file into a TServerConfig and answers lookups on it. LoadServerConfig
 * first checks that the path is a regular file that group and others cannot read. It then reads
 * the [Server] keys through TConfigReader, whose Integer range-checks a value and also tells text
 * that is no number apart from a real one, and whose Fail throws EServerConfigError naming the
 * file. The [Users] and [Databases] lines are read last. Each is checked against the entries
 * already taken, using the same trimmed, case-insensitive FindUser and FindDatabase the server
 * uses later.
 */
#include "server/server_config.h"

#include <algorithm>
#include <limits>

#include "engine/table/table_definition.h"
#include "platform/ini_file.h"
#include "server/password_hash.h"

namespace gavrix::server {
namespace {

constexpr std::string_view kServer = "Server";

class TConfigReader {
 public:
  explicit TConfigReader(const std::filesystem::path& file) : file_(file), ini_(file) {}

  [[noreturn]] void Fail(const std::string& what) const {
    throw EServerConfigError("The server configuration '" + file_.string() + "' " + what);
  }

  // An integer key within [min, max]; the fallback when the key is absent.
  std::int64_t Integer(std::string_view key, std::int64_t fallback, std::int64_t min, std::int64_t max) const {
    // The fallback is returned as it is, without the range check; only a value that is present is
    // checked.
    if (!ini_.ValueExists(kServer, key)) return fallback;
    // The reader answers its fallback for text that is no integer: two
    // different fallbacks tell such text apart from a real value.
    const std::int64_t a = ini_.ReadInteger(kServer, key, std::numeric_limits<std::int64_t>::min());
    const std::int64_t b = ini_.ReadInteger(kServer, key, std::numeric_limits<std::int64_t>::max());
    // For Port=abc, a is the int64 minimum and b the maximum, so they differ and Fail runs; for
    // Port=70000, a and b are both 70000 and the range check fails it.
    if (a != b || a < min || a > max)
      Fail("has an invalid " + std::string(key) + "= value (an integer from " + std::to_string(min) + " to " +
           std::to_string(max) + " is expected)");
    return a;
  }

  const platform::TIniFile& Ini() const { return ini_; }

 private:
  std::filesystem::path file_;
  platform::TIniFile ini_;
};

// Splits on commas, trims each item and drops empty ones: " a, ,b," gives {"a", "b"}; an empty
// text gives an empty list.
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string item = TrimBlanks(text.substr(0, comma));
    if (!item.empty()) out.push_back(std::move(item));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

const TServerUser* TServerConfig::FindUser(std::string_view name) const {
  const std::string trimmed = TrimBlanks(name);
  // A linear scan that returns the first match; only the query is trimmed here, and the stored
  // names are compared as they are.
  auto it = std::find_if(Users.begin(), Users.end(), [&](const TServerUser& u) { return SameNameNoCase(u.Name, trimmed); });
  return it == Users.end() ? nullptr : &*it;
}

const TServerDatabase* TServerConfig::FindDatabase(std::string_view name) const {
  const std::string trimmed = TrimBlanks(name);
  auto it = std::find_if(Databases.begin(), Databases.end(),
                         [&](const TServerDatabase& d) { return SameNameNoCase(d.Name, trimmed); });
  return it == Databases.end() ? nullptr : &*it;
}

std::vector<std::string> TServerConfig::PlainPasswordUsers() const {
  std::vector<std::string> names;
  for (const TServerUser& u : Users)
    if (!u.Hashed) names.push_back(u.Name);
  return names;
}

bool TServerConfig::AnyHashedPassword() const noexcept {
  return std::any_of(Users.begin(), Users.end(), [](const TServerUser& u) { return u.Hashed; });
}

// An exact text match against the listed addresses, so the peer address must be written just as it
// is in BlockedAddresses.
bool TServerConfig::IsBlocked(std::string_view address) const {
  return std::find(BlockedAddresses.begin(), BlockedAddresses.end(), address) != BlockedAddresses.end();
}

TServerConfig LoadServerConfig(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(file, ec);
  // A path that cannot be examined, a missing path and a directory all end up here.
  if (ec || !std::filesystem::is_regular_file(status))
    throw EServerConfigError("The server configuration '" + file.string() + "' does not exist or is not a file");
  using std::filesystem::perms;
  // Only the two read bits are tested: modes 0640 or 0604 are refused, while 0600 and 0400 pass.
  if ((status.permissions() & (perms::group_read | perms::others_read)) != perms::none)
    throw EServerConfigError("The server configuration '" + file.string() +
                             "' holds passwords and must not be readable by group or others (chmod 600 it)");

  const TConfigReader reader(file);
  const platform::TIniFile& ini = reader.Ini();
  TServerConfig config;
  config.Address = TrimBlanks(ini.ReadString(kServer, "Address", config.Address));
  if (config.Address.empty()) reader.Fail("has an empty Address= value");
  config.Port = std::int32_t(reader.Integer("Port", config.Port, 0, 65535));
  // Only 0 or 1 is accepted; 2 fails instead of counting as true.
  config.EncryptedOnly = reader.Integer("EncryptedOnly", 0, 0, 1) != 0;
  // Unlike Address, this value is kept untrimmed.
  config.EncryptionPassword = ini.ReadString(kServer, "EncryptionPassword", config.EncryptionPassword);
  if (config.EncryptionPassword.empty()) reader.Fail("has an empty EncryptionPassword= value");
  config.MaxConnections = std::size_t(reader.Integer("MaxConnections", std::int64_t(config.MaxConnections), 1, 10000));
  // A message must hold at least a header and a login; its length travels
  // as a signed 32-bit value.
  config.MaxMessageSize =
      std::size_t(reader.Integer("MaxMessageSize", std::int64_t(config.MaxMessageSize), 1024, 0x7FFFFFF8));
  // Given in seconds; the fallback of 10 equals the struct's default of 10'000 ms.
  config.LoginTimeout = std::chrono::seconds(reader.Integer("LoginTimeout", 10, 1, 3600));
  config.BlockedAddresses = SplitList(ini.ReadString(kServer, "BlockedAddresses", ""));

  for (const std::string& name : ini.ReadSection("Users")) {
    // The check runs before push_back, so FindUser only sees earlier lines, and names differing
    // only in case or surrounding blanks count as twice.
    if (config.FindUser(name)) reader.Fail("names the user '" + name + "' twice");
    std::string password = ini.ReadString("Users", name, "");
    if (password.empty()) reader.Fail("gives the user '" + name + "' an empty password");
    // A value that looks like a hash but cannot be read is refused rather than taken as a plain
    // password.
    const bool hashed = LooksLikePasswordHash(password);
    if (hashed && !IsPasswordHash(password))
      reader.Fail("gives the user '" + name + "' a password hash that cannot be read (make a new one with "
                  "gavrix server --hash-password)");
    config.Users.push_back({name, std::move(password), hashed});
  }
  // At least one user is required; the [Databases] section may be empty.
  if (config.Users.empty()) reader.Fail("has no [Users] section with at least one user");

  const std::filesystem::path base = file.parent_path();
  for (const std::string& name : ini.ReadSection("Databases")) {
    if (config.FindDatabase(name)) reader.Fail("names the database '" + name + "' twice");
    std::filesystem::path dir = TrimBlanks(ini.ReadString("Databases", name, ""));
    if (dir.empty()) reader.Fail("gives the database '" + name + "' no directory");
    // Relative directories hang off the configuration file's own directory: for conf/server.ini,
    // data becomes conf/data.
    if (dir.is_relative()) dir = base / dir;
    // An error while checking the path counts the same as a missing directory.
    if (!std::filesystem::is_directory(dir, ec))
      reader.Fail("gives the database '" + name + "' the directory '" + dir.string() + "', which does not exist");
    // Stored in normal form, so a/./b/../c is kept as a/c.
    config.Databases.push_back({name, dir.lexically_normal().string()});
  }
  return config;
}

}  // namespace gavrix::server
