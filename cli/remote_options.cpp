// The remote options of `transfer`, `tables` and `dump`, and the session
// component they set up.
#include "cli/commands.h"

#include "remote/remote_cursor.h"
#include "remote/remote_directory.h"
#include "remote/remote_session.h"

namespace gavrix::cli {
namespace {

// Records per block a reader asks for: a dump or a check walks the whole
// table (the byte budget of a block bounds it too).
constexpr std::int32_t kReaderReadAhead = 1000;

}  // namespace

CLI::Option* AddRemoteOptions(CLI::App& cmd, TRemoteOptions& opt) {
  CLI::Option* database = cmd.add_option("--remote-database", opt.database, "Database on a Gavrix server");
  auto* host = cmd.add_option("--remote-host", opt.host, "Server host name");
  auto* address = cmd.add_option("--remote-address", opt.address, "Server IPv4 address (default 127.0.0.1)");
  host->excludes(address);
  std::vector<CLI::Option*> remote_only = {
      host, address, cmd.add_option("--remote-port", opt.port, "Server port (default 12005)"),
      cmd.add_option("--user", opt.user, "User name for the server's login"),
      cmd.add_option("--login-password", opt.password, "Password for the server's login"),
      cmd.add_option("--remote-compression", opt.compression, "Compression of messages (0-9)")
          ->check(CLI::Range(0, 9)),
      cmd.add_flag("--remote-encryption", opt.encryption, "Encipher messages (with the default key unless a password is given)"),
      cmd.add_option("--remote-encryption-password", opt.encryption_password, "Encipher messages with this password"),
      cmd.add_option("--trace", opt.trace, "Write a line per request and reply to this file"),
      cmd.add_option("--remote-block-records", opt.block_records,
                     "Records per block request to the server (1: one record per request)")
          ->check(CLI::Range(1, 1000000))};
  for (CLI::Option* o : remote_only) o->needs(database);
  return database;
}

TRemoteConnection::TRemoteConnection(const TRemoteOptions& opt) : session_("Remote") {
  session_.SetSessionType(TSessionType::stRemote);
  if (!opt.host.empty()) session_.SetRemoteHost(opt.host);
  if (!opt.address.empty()) session_.SetRemoteAddress(opt.address);
  session_.SetRemotePort(opt.port);
  session_.SetRemoteUser(opt.user);
  session_.SetRemotePassword(opt.password);
  session_.SetRemoteCompression(std::uint8_t(opt.compression));
  session_.SetRemoteBlockRecords(opt.block_records);
  if (opt.encryption || !opt.encryption_password.empty()) session_.SetRemoteEncryption(true);
  if (!opt.encryption_password.empty()) session_.SetRemoteEncryptionPassword(opt.encryption_password);
  if (!opt.trace.empty()) {
    trace_.Open(opt.trace);
    session_.SetRemoteTrace(true);
    session_.OnRemoteTrace = [this](TGavrixSession&, const TTraceRecord& r) { trace_.WriteLine(app::FormatTraceLine(r)); };
  }
}

TRemoteConnection::~TRemoteConnection() { session_.SetActive(false); }

std::vector<TDigest> TRemoteConnection::TakeSentDigests(std::string_view table) {
  auto* remote = dynamic_cast<remote::TRemoteSession*>(session_.EngineSession());
  return remote ? remote->TakeSentRecordDigests(remote::WireTableName(table)) : std::vector<TDigest>{};
}

std::unique_ptr<TEngineCursor> TRemoteConnection::OpenReader(const std::string& database, const std::string& table,
                                                             std::string_view index) {
  std::unique_ptr<TEngineCursor> cursor = session_.OpenRemoteDatabase(database, false)->NewCursor(table, false, true);
  cursor->OpenTable();
  cursor->SetReadAhead(kReaderReadAhead);
  static_cast<remote::TRemoteCursor&>(*cursor).SetIndexName(index);
  return cursor;
}

}  // namespace gavrix::cli
