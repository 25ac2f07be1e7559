// gavrix transfer (--source-dir DIR | --source-alias NAME [--aliases FILE]) [--table NAME]...
//                 [--source-codepage CP]
//                 (--dest-dir DIR | --remote-database NAME [remote options, commands.h])
//                 [--major N] [--minor N] [--locale NAME] [--transliterate]
//                 [--overwrite | --no-overwrite] [--dry-run] [--verify]
// --verify to a server reads every record back and compares it with the one
// sent (record hash, BLOB digests).
// Copies source tables into Gavrix tables. Each status line goes to standard
// output as it is logged; a progress bar goes to standard error when that is
// a terminal.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "app/core/local_tables.h"
#include "app/core/sent_records.h"
#include "app/core/transfer_run.h"
#include "bde/source_session.h"
#include "cli/commands.h"
#include "components/gavrix_engine.h"
#include "engine/table/table_verifier.h"
#include "platform/code_page.h"

namespace gavrix::cli {
namespace {


// The command line as the transfer's front end.
class TConsoleFrontEnd : public app::TTransferFrontEnd {
 public:
  enum class TOverwrite { Ask, Yes, No };
  explicit TConsoleFrontEnd(TOverwrite overwrite)
      : overwrite_(overwrite), progress_(isatty(STDERR_FILENO) == 1), interactive_(isatty(STDIN_FILENO) == 1) {}

  void SetBusy(bool) override {}
  void SetStatusText(const std::string&) override {}
  void SetGauge(int position, bool visible) override {
    if (!progress_) return;
    if (!visible) {
      if (shown_) std::fprintf(stderr, "\r%*s\r", 60, "");
      shown_ = false;
      gauge_ = -1;
      return;
    }
    if (position == gauge_) return;
    gauge_ = position;
    shown_ = true;
    int filled = position * 40 / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", 40 - filled, "",
                 position);
    std::fflush(stderr);
  }
  bool AskYesNo(const std::string& question) override {
    if (overwrite_ != TOverwrite::Ask) return overwrite_ == TOverwrite::Yes;
    if (!interactive_) return false;
    SetGauge(0, false);
    std::cerr << question << " [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
  }
  void ShowError(const std::string& message) override {
    SetGauge(0, false);
    std::cerr << message << '\n';
  }
  void ShowInformation(const std::string& message) override { std::cout << message << '\n'; }
  void ProcessMessages() override {}

 private:
  TOverwrite overwrite_;
  bool progress_;
  bool interactive_;
  bool shown_ = false;
  int gauge_ = -1;
};

}  // namespace

void AddTransferCommand(CLI::App& app, TExit& exit) {
  struct Options {
    TSourceOptions source;
    std::string dest_dir;
    TRemoteOptions remote;
    std::vector<std::string> tables;
    std::string major = "1", minor = "0", locale;
    bool transliterate = false, overwrite = false, no_overwrite = false, dry_run = false, verify = false;
  };
  auto opt = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("transfer", "Copies source tables into Gavrix tables");
  AddSourceOptions(*cmd, opt->source, "Only these tables, as the source lists them (repeatable)");
  auto* dest = cmd->add_option("--dest-dir", opt->dest_dir, "Destination directory");
  dest->excludes(AddRemoteOptions(*cmd, opt->remote));
  cmd->add_option("--major", opt->major, "User-defined major table version (0-65535)");
  cmd->add_option("--minor", opt->minor, "User-defined minor table version (0-65535)");
  cmd->add_option("--locale", opt->locale, "Table locale by name (default: ANSI Standard)");
  cmd->add_flag("--transliterate", opt->transliterate, "Convert character data to the ANSI code page");
  auto* yes = cmd->add_flag("--overwrite", opt->overwrite, "Overwrite existing tables without asking");
  auto* no = cmd->add_flag("--no-overwrite", opt->no_overwrite, "Leave existing tables alone without asking");
  yes->excludes(no);
  cmd->add_flag("--dry-run", opt->dry_run, "Read and map every table; create and change nothing");
  cmd->add_flag("--verify", opt->verify, "Check every table produced (to a server: read every record back and compare)");
  cmd->callback([opt, &exit] {
    if (opt->source.dir.empty() && opt->source.alias.empty())
      throw CLI::RequiredError("--source-dir or --source-alias");
    const bool remote = !opt->remote.database.empty();
    if (opt->dest_dir.empty() && !remote && !opt->dry_run) throw CLI::RequiredError("--dest-dir");
    // The session component "Remote" the run's destination names.
    std::unique_ptr<TRemoteConnection> connection;
    if (remote) connection = std::make_unique<TRemoteConnection>(opt->remote);
    if (remote && opt->verify) connection->Session().SetRemoteSentDigests(true);
    bde::TSourceSession& session = bde::Session();
    const std::string database = ResolveSource(opt->source);

    app::TTransferOptions options;
    options.UseSourceAlias = !opt->source.alias.empty();
    options.SourceAlias = opt->source.alias;
    options.SourceDirectory = opt->source.dir;
    options.Tables = opt->source.tables.empty() ? session.TableNames(database) : opt->source.tables;
    options.UseRemoteDatabase = remote;
    options.RemoteDatabase = opt->remote.database;
    options.DestDirectory = opt->dest_dir.empty() ? "." : opt->dest_dir;
    options.MajorVersion = opt->major;
    options.MinorVersion = opt->minor;
    options.LocaleName = opt->locale;
    options.Transliterate = opt->transliterate;
    options.DryRun = opt->dry_run;

    // The destination is written by this process alone, key by key in the
    // source's order.
    UseWholeTableIndexCache();

    const platform::TCodePage& ansi = platform::AnsiCodePage();
    app::TStatusLog log;
    log.OnLine = [&](const std::string& line) { std::cout << ansi.ToUtf8(line) << '\n' << std::flush; };
    TConsoleFrontEnd ui(opt->overwrite ? TConsoleFrontEnd::TOverwrite::Yes
                        : opt->no_overwrite ? TConsoleFrontEnd::TOverwrite::No
                                            : TConsoleFrontEnd::TOverwrite::Ask);
    bde::TSourceTable source(session);
    TGavrixTable dest("DestTable");
    app::TTransferRun run(ui, log, source, dest);

    std::vector<std::string> summary;
    bool problems = false;
    if (opt->verify) {
      run.OnTableCompleted = [&](const app::TTableOutcome& outcome) {
        std::vector<std::string> found;
        std::int64_t count = 0;
        if (remote) {
          // The server's files are out of reach: every record is read back
          // and compared with the one sent.
          auto cursor = connection->OpenReader(options.RemoteDatabase, outcome.DestTable, "");
          found = app::CompareWithSent(*cursor, connection->TakeSentDigests(outcome.DestTable), count);
        } else {
          app::TLocalTables tables(options.DestDirectory, "");
          found = VerifyTable(tables.Directory(), outcome.DestTable);
          count = tables.Open(outcome.DestTable)->RecordCount();
        }
        if (count != outcome.Records)
          found.push_back("holds " + std::to_string(count) + " records, the source " +
                          std::to_string(outcome.Records));
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f s", outcome.Seconds);
        std::string line = outcome.DestTable + ": " + std::to_string(count) + " records, " + seconds + ", ";
        if (found.empty()) {
          summary.push_back(line + "verified");
        } else {
          problems = true;
          for (const auto& p : found) summary.push_back(line + p);
        }
      };
    }
    bool ok = run.Run(options);
    for (const auto& line : summary) std::cout << ansi.ToUtf8(line) << '\n';
    exit.code = ok && !problems ? 0 : 1;
  });
}

}  // namespace gavrix::cli
