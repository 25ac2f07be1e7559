// The gavrix tool's subcommands. Each Add* function registers one subcommand
// on the application and its callback; the callback returns the exit status
// (0 success, 1 an operation failed, 2 wrong usage) through the shared slot.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/core/trace_file.h"
#include "components/gavrix_session.h"
#include "engine/table/engine_cursor.h"

namespace gavrix::cli {

struct TExit {
  int code = 0;
};

// The source options shared by `sources` and `transfer`.
struct TSourceOptions {
  std::string dir, alias, aliases_file, codepage;
  std::vector<std::string> tables;
};
void AddSourceOptions(CLI::App& cmd, TSourceOptions& opt, const char* table_help);
// Loads the aliases and code page the options name into the source session
// and returns the database name (alias or directory); usage error when
// neither is given.
std::string ResolveSource(const TSourceOptions& opt);

// A database on a Gavrix server, for `transfer`, `tables`, `dump` and `repair`:
// --remote-database NAME [--remote-host H | --remote-address A]
// [--remote-port P] [--user U] [--login-password P | --login-password-file F]
// [--remote-compression 0-9] [--remote-encryption]
// [--remote-encryption-password P (switches encryption on too)] [--trace FILE]
// [--remote-block-records N (records per block request; 1: one record per
// request)].
// Secrets given on the command line are visible to every user of the
// machine, so each has a quieter way in: the login password from
// GAVRIX_LOGIN_PASSWORD or the first line of --login-password-file, the
// encryption password from GAVRIX_ENCRYPTION_PASSWORD (which switches
// encryption on as the option does). An option wins over its variable.
// Without any login password, the password is asked on the terminal (not
// echoed); without a terminal the command fails saying how to give one.
inline constexpr const char* kLoginPasswordVariable = "GAVRIX_LOGIN_PASSWORD";
inline constexpr const char* kEncryptionPasswordVariable = "GAVRIX_ENCRYPTION_PASSWORD";
inline constexpr const char* kTablePasswordVariable = "GAVRIX_TABLE_PASSWORD";
struct TRemoteOptions {
  std::string database, host, address, user, password, password_file, encryption_password, trace;
  std::int32_t port = 12005;
  int compression = 0;
  std::int32_t block_records = 0;  // 0: the client's default
  bool encryption = false;
};
// Adds the options; the returned option is --remote-database.
CLI::Option* AddRemoteOptions(CLI::App& cmd, TRemoteOptions& opt);
// --password P, a table's password, taken from GAVRIX_TABLE_PASSWORD when
// the option is not given.
CLI::Option* AddTablePasswordOption(CLI::App& cmd, std::string& password);

// The remote session component "Remote" set up from the options, with its
// trace lines going to the --trace file. It logs in when first used and
// out when it goes.
class TRemoteConnection {
 public:
  explicit TRemoteConnection(const TRemoteOptions& opt);
  ~TRemoteConnection();
  TRemoteConnection(const TRemoteConnection&) = delete;
  TRemoteConnection& operator=(const TRemoteConnection&) = delete;
  TGavrixSession& Session() noexcept { return session_; }
  // The name error messages give the server: host, else address.
  const std::string& ServerName() const noexcept;
  // The digests of the records appended to the table since the last call
  // (kept when the session's RemoteSentDigests is on).
  std::vector<TDigest> TakeSentDigests(std::string_view table);
  // A cursor of the server's database, read-only, reading ahead by blocks,
  // in the order of `index` ("" natural order, "Primary" the primary index).
  std::unique_ptr<TEngineCursor> OpenReader(const std::string& database, const std::string& table,
                                            std::string_view index);

 private:
  // The session's login hook: asked when it has no password to send, and
  // again after each refused login (with the user and password cleared).
  bool AskLogin(std::string& user, std::string& password);

  app::TTraceFile trace_;
  TGavrixSession session_;
  std::string user_;         // the name last sent, offered again after a refusal
  bool login_sent_ = false;  // a login went out: the next ask follows a refusal
};

// For a command that goes through whole tables alone (transfer, verify): a
// 4 MB index cache instead of the engine's 64 KB default, so that a big
// table's B-tree pages stay in memory instead of being read back (and
// unpacked) for nearly every key. Memory stays bounded by the setting,
// whatever the table size. (A cached page also holds its entries unpacked,
// several times the page size: 8 MB made a 90 MB transfer, 4 MB a 50 MB
// one at the same speed, since the non-unique indexes of a new table are
// built bottom-up.) No effect once the engine is active.
void UseWholeTableIndexCache();

// The cursor's index of that name ("Primary" the primary index); an unknown
// name is an error that lists the table's index names.
void SelectIndex(TEngineCursor& cursor, const std::string& name);
// A key of the cursor's current index from one CSV row of values of its
// first key fields (index_keys.cpp): a record holding them, and how many.
struct TIndexKey {
  TEngineCursor::TRecordBuffer Record;
  std::size_t FieldCount = 0;
};
TIndexKey ParseIndexKey(TEngineCursor& cursor, std::string_view csv_row);

void AddErrorCommand(CLI::App& app, TExit& exit);
void AddSourcesCommand(CLI::App& app, TExit& exit);
void AddTransferCommand(CLI::App& app, TExit& exit);
void AddTablesCommand(CLI::App& app, TExit& exit);
void AddStructureCommand(CLI::App& app, TExit& exit);
void AddDumpCommand(CLI::App& app, TExit& exit);
void AddFindCommand(CLI::App& app, TExit& exit);
void AddVerifyCommand(CLI::App& app, TExit& exit);
void AddRepairCommand(CLI::App& app, TExit& exit);
void AddServerCommand(CLI::App& app, TExit& exit);

}  // namespace gavrix::cli
