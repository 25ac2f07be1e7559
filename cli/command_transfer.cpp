// gavrix transfer (--source-dir DIR | --source-alias NAME [--aliases FILE]) [--table NAME]...
//                 [--source-codepage CP]
//                 (--dest-dir DIR | --remote-database NAME [remote options, commands.h])
//                 [--major N] [--minor N] [--locale NAME] [--transliterate]
//                 [--overwrite | --no-overwrite] [--dry-run] [--verify] [--log FILE] [--json]
//                 [--duplicate-keys stop|keep] [--keep-going] [--threads N] [--jobs N]
// --verify to a server reads every record back and compares it with the one
// sent (record hash, BLOB digests).
// Copies source tables into Gavrix tables. Each status line goes to standard
// output as it is logged (to standard error with --json, whose report is
// then the only output); a progress bar goes to standard error when that is
// a terminal. With --jobs N, up to N tables are copied at a time, each
// table's lines printed together in table order (the first table's as they
// come, the others' when the table finishes). The first SIGINT or SIGTERM
// stops the run between two records (exit status 128 + the signal's
// number); a second SIGINT ends it at once.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <algorithm>
#include <memory>

#include "app/core/local_tables.h"
#include "app/core/transfer_report.h"
#include "app/core/transfer_jobs.h"
#include "app/core/sent_records.h"
#include "app/core/transfer_run.h"
#include "bde/source_session.h"
#include "cli/commands.h"
#include "components/gavrix_engine.h"
#include "engine/table/table_verifier.h"
#include "platform/code_page.h"
#include "platform/signals.h"

namespace gavrix::cli {
namespace {

// The command line as the transfer's front end.
class TConsoleFrontEnd : public app::TTransferFrontEnd {
 public:
  enum class TOverwrite { Ask, Yes, No };
  explicit TConsoleFrontEnd(TOverwrite overwrite)
      : overwrite_(overwrite), progress_(isatty(STDERR_FILENO) == 1), interactive_(isatty(STDIN_FILENO) == 1) {}

  void SetBusy(bool) override {}
  // Several tables at a time: the bar shows the tables done and, beside
  // it, the status text (tables done and records copied).
  void ShowJobProgress() noexcept { with_text_ = true; }
  void SetStatusText(const std::string& text) override {
    if (!with_text_ || text == text_) return;
    text_ = text;
    if (shown_) Draw();
  }
  void SetGauge(int position, bool visible) override {
    if (!progress_) return;
    if (!visible) {
      if (shown_) std::fprintf(stderr, "\r%*s\r", 120, "");
      shown_ = false;
      gauge_ = -1;
      return;
    }
    if (position == gauge_) return;
    gauge_ = position;
    shown_ = true;
    Draw();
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
    last_error = message;
  }
  void ShowInformation(const std::string& message) override { *info_out << message << '\n'; }
  void ProcessMessages() override {}
  bool StopRequested() override { return platform::TStopRequest::Signal() != 0; }

  std::string last_error;
  std::ostream* info_out = &std::cout;

 private:
  void Draw() {
    if (!progress_) return;
    int filled = gauge_ * 40 / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%%.70s", filled, "########################################", 40 - filled, "",
                 gauge_, text_.c_str());
    std::fflush(stderr);
  }

  TOverwrite overwrite_;
  bool progress_;
  bool interactive_;
  bool shown_ = false;
  int gauge_ = -1;
  bool with_text_ = false;
  std::string text_;
};

struct TTransferCommandOptions {
  TSourceOptions source;
  std::string dest_dir;
  TRemoteOptions remote;
  std::string major = "0", minor = "0", locale;
  std::string log_file;
  bool json = false;
  bool transliterate = false, overwrite = false, no_overwrite = false, dry_run = false, verify = false;
  std::string duplicate_keys = "stop";
  bool keep_going = false;
  int threads = 0;  // 0: as many as the processors share among the jobs
  int jobs = 1;
};

app::TTransferOptions TransferOptions(const TTransferCommandOptions& opt, bde::TSourceSession& session) {
  const bool remote = !opt.remote.database.empty();
  const std::string database = ResolveSource(opt.source);
  app::TTransferOptions options;
  options.UseSourceAlias = !opt.source.alias.empty();
  options.SourceAlias = opt.source.alias;
  options.SourceDirectory = opt.source.dir;
  options.Tables = opt.source.tables.empty() ? session.TableNames(database) : opt.source.tables;

  options.UseRemoteDatabase = remote;
  options.RemoteDatabase = opt.remote.database;
  options.DestDirectory = opt.dest_dir.empty() ? "." : opt.dest_dir;
  options.MajorVersion = opt.major;
  options.MinorVersion = opt.minor;
  options.LocaleName = opt.locale;
  options.Transliterate = opt.transliterate;
  options.DryRun = opt.dry_run;
  options.KeepDuplicateKeys = opt.duplicate_keys == "keep";
  options.KeepGoing = opt.keep_going;
  // Tables copied side by side share the processors rather than each
  // taking all of them.
  options.Threads = opt.threads > 0 ? opt.threads : std::max(1, app::DefaultCopyThreads() / std::max(1, opt.jobs));
  return options;
}

// --verify: each completed table checked, one summary line per table (or
// per problem found) printed after the run.
class TVerifier {
 public:
  TVerifier(const app::TTransferOptions& options, TRemoteConnection* connection)
      : options_(options), connection_(connection) {}

  void Check(const app::TTableOutcome& outcome) {
    std::vector<std::string> found;
    std::int64_t count = 0;
    if (connection_) {
      // The server's files are out of reach: every record is read back and
      // compared with the one sent.
      auto cursor = connection_->OpenReader(options_.RemoteDatabase, outcome.DestTable, "");
      found = app::CompareWithSent(*cursor, connection_->TakeSentDigests(outcome.DestTable), count);
    } else {
      app::TLocalTables tables(options_.DestDirectory, "");
      found = VerifyTable(tables.Directory(), outcome.DestTable);
      count = tables.Open(outcome.DestTable)->RecordCount();
    }
    if (count != outcome.Records)
      found.push_back("holds " + std::to_string(count) + " records, the source " + std::to_string(outcome.Records));
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s", outcome.Seconds);
    const std::string line = outcome.DestTable + ": " + std::to_string(count) + " records, " + seconds + ", ";
    if (found.empty()) summary_.push_back(line + "verified");
    for (const auto& p : found) summary_.push_back(line + p);
    problems_ = problems_ || !found.empty();
  }
  const std::vector<std::string>& Summary() const noexcept { return summary_; }
  bool Problems() const noexcept { return problems_; }

 private:
  const app::TTransferOptions& options_;
  TRemoteConnection* connection_;
  std::vector<std::string> summary_;
  bool problems_ = false;
};

void RunTransferCommand(const TTransferCommandOptions& opt, TExit& exit) {
  if (opt.source.dir.empty() && opt.source.alias.empty()) throw CLI::RequiredError("--source-dir or --source-alias");
  const bool remote = !opt.remote.database.empty();
  if (opt.dest_dir.empty() && !remote && !opt.dry_run) throw CLI::RequiredError("--dest-dir");
  // The session component "Remote" the run's destination names.
  std::unique_ptr<TRemoteConnection> connection;
  if (remote) connection = std::make_unique<TRemoteConnection>(opt.remote);
  if (remote && opt.verify) connection->Session().SetRemoteSentDigests(true);
  bde::TSourceSession& session = bde::Session();
  const app::TTransferOptions options = TransferOptions(opt, session);
  const platform::TCodePage& ansi = platform::AnsiCodePage();
  // Nothing to transfer is a failure, not a completed run: usually the
  // path (or a --table name) is wrong. A --table list of which only some
  // exist goes on, and the missing ones fail as tables.
  const std::filesystem::path directory =
      session.ResolveDatabase(options.UseSourceAlias ? options.SourceAlias : options.SourceDirectory).Directory;
  if (std::none_of(options.Tables.begin(), options.Tables.end(), [&](const std::string& table) {
        return !bde::FindTableFile(directory, app::TrimmedItem(table)).empty();
      })) {
    const std::string error = "No tables found in '" + directory.string() + "'";
    std::cerr << ansi.ToUtf8(error) << '\n';
    if (opt.json) std::cout << app::TransferReportJson({}, false, error, app::DestPrefix(options), ansi) << '\n';
    exit.code = 1;
    return;
  }
  // A destination directory is made, parents included, as cp and ogr2ogr
  // make their outputs; a path that exists as something else stays the
  // run's own error.
  if (!remote && !opt.dry_run) {
    std::error_code ec;
    std::filesystem::create_directories(options.DestDirectory, ec);
  }
  // The destination is written by this process alone, key by key in the
  // source's order.
  UseWholeTableIndexCache();

  app::TStatusLog log;
  std::ostream& lines_out = opt.json ? std::cerr : std::cout;
  log.OnLine = [&](const std::string& line) { lines_out << ansi.ToUtf8(line) << '\n' << std::flush; };
  TConsoleFrontEnd ui(opt.overwrite      ? TConsoleFrontEnd::TOverwrite::Yes
                      : opt.no_overwrite ? TConsoleFrontEnd::TOverwrite::No
                                         : TConsoleFrontEnd::TOverwrite::Ask);
  ui.info_out = &lines_out;

  TVerifier verifier(options, connection.get());
  std::function<void(const app::TTableOutcome&)> on_completed;
  if (opt.verify) on_completed = [&](const app::TTableOutcome& outcome) { verifier.Check(outcome); };
  platform::TStopRequest stop;
  bool ok = false, stopped = false;
  std::vector<app::TTableOutcome> outcomes;
  if (opt.jobs > 1 && !remote && options.Tables.size() > 1) {
    ui.ShowJobProgress();
    app::TTransferJobs jobs(ui, log, session);
    jobs.OnTableCompleted = on_completed;
    ok = jobs.Run(options, opt.jobs);
    stopped = jobs.Stopped();
    outcomes = jobs.Outcomes();
  } else {
    bde::TSourceTable source(session);
    TGavrixTable dest("DestTable");
    app::TTransferRun run(ui, log, source, dest);
    run.OnTableCompleted = on_completed;
    ok = run.Run(options);
    stopped = run.Stopped();
    outcomes = run.Outcomes();
  }
  // A run that stopped at a failed table says what that table's
  // destination holds (with --keep-going the summary said it).
  if (!ok && !stopped && !options.KeepGoing)
    for (const app::TTableOutcome& o : outcomes)
      if (!o.Error.empty()) log.Add(app::FailedTableLine(o, options));
  // Tables left alone at the overwrite question, in one line: without a
  // terminal and without --overwrite or --no-overwrite that is every table
  // that exists, and a script must be able to tell. --no-overwrite asks
  // for the skip: the line, and success.
  const std::string skipped = app::SkippedTablesLine(outcomes, options);
  if (!skipped.empty()) log.Add(skipped);
  for (const auto& line : verifier.Summary()) lines_out << ansi.ToUtf8(line) << '\n';
  const bool complete = ok && !verifier.Problems() && (skipped.empty() || opt.no_overwrite);
  exit.code = stopped ? 128 + platform::TStopRequest::Signal() : complete ? 0 : 1;
  if (!opt.log_file.empty()) log.SaveToFile(opt.log_file);
  if (opt.json)
    std::cout << app::TransferReportJson(outcomes, stopped, !ok && !stopped ? ui.last_error : std::string(),
                                         app::DestPrefix(options), ansi)
              << '\n';
}

}  // namespace

void AddTransferCommand(CLI::App& app, TExit& exit) {
  auto opt = std::make_shared<TTransferCommandOptions>();
  CLI::App* cmd = app.add_subcommand("transfer", "Copies source tables into Gavrix tables");
  AddSourceOptions(*cmd, opt->source, "Only these tables, as the source lists them (repeatable)");
  auto* dest = cmd->add_option("--dest-dir", opt->dest_dir, "Destination directory");
  dest->excludes(AddRemoteOptions(*cmd, opt->remote));
  cmd->add_option("--major", opt->major,
                  "User-defined major table version (0-65535; default 0, as the desktop program's first start)");
  cmd->add_option("--minor", opt->minor, "User-defined minor table version (0-65535; default 0)");
  cmd->add_option("--locale", opt->locale, "Table locale by name (default: ANSI Standard)");
  cmd->add_flag("--transliterate", opt->transliterate, "Convert character data to the ANSI code page");
  auto* yes = cmd->add_flag("--overwrite", opt->overwrite, "Overwrite existing tables without asking");
  auto* no = cmd->add_flag("--no-overwrite", opt->no_overwrite,
                           "Leave existing tables alone without asking (named in the last line; exit status 0)");
  yes->excludes(no);
  cmd->add_flag("--dry-run", opt->dry_run, "Read and map every table; create and change nothing");
  cmd->add_flag("--verify", opt->verify, "Check every table produced (to a server: read every record back and compare)");
  cmd->add_option("--duplicate-keys", opt->duplicate_keys,
                  "Source data breaking a unique index: stop (default), or keep every record and make the "
                  "index non-unique")
      ->check(CLI::IsMember({"stop", "keep"}));
  cmd->add_flag("--keep-going", opt->keep_going, "Go on with the next table after a failed one");
  cmd->add_option("--log", opt->log_file, "Also write the status log to this file, as Save Log does");
  cmd->add_flag("--json", opt->json, "Print one JSON object for the run at the end (status lines go to standard error)");
  cmd->add_option("--threads", opt->threads,
                  "Threads for one table's copy (1: one thread; 2 or more: reading and appending apart; default: "
                  "the processor count, at most 4, shared among the jobs)")
      ->check(CLI::Range(1, 64));
  cmd->add_option("--jobs", opt->jobs, "Tables transferred at a time into a local directory (default 1)")
      ->check(CLI::Range(1, 64));
  cmd->callback([opt, &exit] { RunTransferCommand(*opt, exit); });
}

}  // namespace gavrix::cli
