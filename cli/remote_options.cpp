// The remote options of `transfer`, `tables` and `dump`, and the session
// component they set up.
#include "cli/commands.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <utility>

#include "engine/core/errors.h"
#include "platform/terminal.h"
#include "remote/remote_cursor.h"
#include "remote/remote_directory.h"
#include "remote/remote_session.h"

namespace gavrix::cli {
namespace {

// Records per block a reader asks for: a dump or a check walks the whole
// table (the byte budget of a block bounds it too).
constexpr std::int32_t kReaderReadAhead = 1000;

// An unset variable and one set to "" both give "", which callers read as not given.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The first line of the file, without its line end: a password kept in a
// file of its own (mode 600) never shows in the process list.
std::string PasswordFromFile(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line))
    throw std::runtime_error("The login password file '" + file + "' cannot be read or is empty");
  // Drops the CR of a CRLF line end, so it is not sent as part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) throw std::runtime_error("The login password file '" + file + "' begins with an empty line");
  return line;
}

// A server whose EncryptionPassword differs from the client's cannot read
// the login (it is always enciphered with that key), so it answers exactly
// as to a wrong password: the refusal says what else to check.
std::string LoginRefusedHint() {
  return std::string("Check the user name and login password, and that the connection's encryption password is the "
                     "server's EncryptionPassword= (give it with ") +
         kEncryptionPasswordVariable + " or --remote-encryption-password): with another key every login is refused";
}

// The server's refusal of a login (its code and text), with the hint after it.
class ELoginRefused : public EGavrixEngineError {
 public:
  // text_ appends the hint on a second line to the base's text, built from the code and server
  // name.
  explicit ELoginRefused(const std::string& server)
      : EGavrixEngineError(TErrorInfo{.ErrorCode = GAVRIX_REMOTEINVLOGIN, .ErrorServerName = server}),
        text_(std::string(EGavrixEngineError::what()) + "\n" + LoginRefusedHint()) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace

CLI::Option* AddRemoteOptions(CLI::App& cmd, TRemoteOptions& opt) {
  CLI::Option* database = cmd.add_option("--remote-database", opt.database, "Database on a Gavrix server");
  auto* host = cmd.add_option("--remote-host", opt.host, "Server host name");
  auto* address = cmd.add_option("--remote-address", opt.address, "Server IPv4 address (default 127.0.0.1)");
  // A host with an address, or a password with a password file, is a usage error.
  host->excludes(address);
  auto* port = cmd.add_option("--remote-port", opt.port, "Server port (default 12005)");
  auto* user = cmd.add_option("--user", opt.user, "User name for the server's login");
  auto* password = cmd.add_option("--login-password", opt.password,
                                  std::string("Password for the server's login. Visible to other users in the process "
                                              "list: prefer ") +
                                      kLoginPasswordVariable + " or --login-password-file (asked on a terminal "
                                      "when none is given)");
  auto* password_file = cmd.add_option("--login-password-file", opt.password_file,
                                       "File whose first line is the password for the server's login");
  password->excludes(password_file);
  // Compression must be 0 to 9 and block records 1 to 1000000, so the client default 0 comes only
  // from leaving --remote-block-records out.
  std::vector<CLI::Option*> remote_only = {
      host, address, port, user, password, password_file,
      cmd.add_option("--remote-compression", opt.compression, "Compression of messages (0-9)")
          ->check(CLI::Range(0, 9)),
      cmd.add_flag("--remote-encryption", opt.encryption, std::string("Encipher messages (with the default key unless a password is given, by option or ") +
                        kEncryptionPasswordVariable + ")"),
      cmd.add_option("--remote-encryption-password", opt.encryption_password,
                     std::string("Encipher messages with this password, which must be the server's "
                                 "EncryptionPassword= (it also enciphers the login). Visible to other users: prefer ") +
                         kEncryptionPasswordVariable),
      cmd.add_option("--trace", opt.trace, "Write a line per request and reply to this file"),
      cmd.add_option("--remote-block-records", opt.block_records,
                     "Records per block request to the server (1: one record per request)")
          ->check(CLI::Range(1, 1000000))};
  // Any of these without --remote-database is a usage error from the parser.
  for (CLI::Option* o : remote_only) o->needs(database);
  return database;
}

// Through envname the parser takes GAVRIX_TABLE_PASSWORD when --password is absent.
CLI::Option* AddTablePasswordOption(CLI::App& cmd, std::string& password) {
  return cmd.add_option("--password", password,
                        std::string("Table password. Visible to other users in the process list: prefer ") +
                            kTablePasswordVariable)
      ->envname(kTablePasswordVariable);
}

TRemoteConnection::TRemoteConnection(const TRemoteOptions& opt) : session_("Remote") {
  session_.SetSessionType(TSessionType::stRemote);
  if (!opt.host.empty()) session_.SetRemoteHost(opt.host);
  if (!opt.address.empty()) session_.SetRemoteAddress(opt.address);
  session_.SetRemotePort(opt.port);
  user_ = opt.user;
  session_.SetRemoteUser(opt.user);
  // Login password order: --login-password, then the file's first line, then
  // GAVRIX_LOGIN_PASSWORD.
  const std::string password = !opt.password.empty()        ? opt.password
                               : !opt.password_file.empty() ? PasswordFromFile(opt.password_file)
                                                            : Environment(kLoginPasswordVariable);
  session_.SetRemotePassword(password);
  // With both a user and a password the first login goes out unasked, so the hook's first call
  // already means a refusal.
  login_sent_ = !opt.user.empty() && !password.empty();
  // go_on carries AskLogin's result, false when a prompt met end of input.
  session_.OnRemoteLogin = [this](TGavrixSession&, std::string& name, std::string& secret, bool& go_on) {
    go_on = AskLogin(name, secret);
  };
  session_.SetRemoteCompression(std::uint8_t(opt.compression));
  session_.SetRemoteBlockRecords(opt.block_records);
  const std::string key =
      !opt.encryption_password.empty() ? opt.encryption_password : Environment(kEncryptionPasswordVariable);
  // A key from the option or GAVRIX_ENCRYPTION_PASSWORD turns encryption on without
  // --remote-encryption; the flag alone sets no password.
  if (opt.encryption || !key.empty()) session_.SetRemoteEncryption(true);
  if (!key.empty()) session_.SetRemoteEncryptionPassword(key);
  if (!opt.trace.empty()) {
    // The handler captures this; trace_ is declared before session_, so it is destroyed after the
    // session and outlives every trace call.
    trace_.Open(opt.trace);
    session_.SetRemoteTrace(true);
    session_.OnRemoteTrace = [this](TGavrixSession&, const TTraceRecord& r) { trace_.WriteLine(app::FormatTraceLine(r)); };
  }
}

// Logs out while trace_ is still open for the last lines.
TRemoteConnection::~TRemoteConnection() { session_.SetActive(false); }

const std::string& TRemoteConnection::ServerName() const noexcept {
  // Returns a reference into the session's settings: the host when set, else the address.
  return session_.RemoteHost().empty() ? session_.RemoteAddress() : session_.RemoteHost();
}

bool TRemoteConnection::AskLogin(std::string& user, std::string& password) {
  // Reads whether a login already went out and marks one as sent, so each later call counts as a
  // refusal.
  const bool refused = std::exchange(login_sent_, true);
  const bool terminal = platform::StdinIsTerminal();
  // Without a terminal nothing can be asked: a refusal becomes ELoginRefused with its hint, a
  // missing user or password a message naming how to supply it.
  if (refused && !terminal) throw ELoginRefused(ServerName());
  if (!terminal && user_.empty())
    throw std::runtime_error("The database server at '" + ServerName() + "' needs a user name: give --user");
  if (!terminal)
    throw std::runtime_error("The database server at '" + ServerName() + "' needs a login password: set " +
                             kLoginPasswordVariable + " or give --login-password-file (or --login-password)");
  if (refused) std::cerr << "The database server at '" << ServerName() << "' refused the login. " << LoginRefusedHint() << '\n';
  // End of input returns false; user_ survives refusals, so later rounds ask only for the
  // password.
  while (user_.empty()) {
    std::optional<std::string> name = platform::ReadLine("User name for " + ServerName() + ": ", false);
    if (!name) return false;
    user_ = *name;
  }
  user = user_;
  // Example: --user given, no password anywhere: the password is empty, so it is asked; after a
  // refusal it is asked again, unechoed.
  if (!refused && !password.empty()) return true;  // only the name was missing
  std::optional<std::string> typed = platform::ReadLine("Password for " + user_ + " at " + ServerName() + ": ", true);
  if (!typed) return false;
  password = std::move(*typed);
  return true;
}

std::vector<TDigest> TRemoteConnection::TakeSentDigests(std::string_view table) {
  // A session that is not a TRemoteSession yields an empty list; otherwise the table name is put
  // in wire form for the lookup.
  auto* remote = dynamic_cast<remote::TRemoteSession*>(session_.EngineSession());
  return remote ? remote->TakeSentRecordDigests(remote::WireTableName(table)) : std::vector<TDigest>{};
}

std::unique_ptr<TEngineCursor> TRemoteConnection::OpenReader(const std::string& database, const std::string& table,
                                                             std::string_view index) {
  // The table is opened before read-ahead is set; the index name goes through TRemoteCursor, the
  // type this code takes a remote database's cursor to be.
  std::unique_ptr<TEngineCursor> cursor = session_.OpenRemoteDatabase(database, false)->NewCursor(table, false, true);
  cursor->OpenTable();
  cursor->SetReadAhead(kReaderReadAhead);
  static_cast<remote::TRemoteCursor&>(*cursor).SetIndexName(index);
  return cursor;
}

}  // namespace gavrix::cli
