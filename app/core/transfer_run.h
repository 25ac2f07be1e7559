// The transfer run: for every selected source table, open it, map its
// structure into the destination table component, deal with an existing
// destination table, create it, copy every record and log each step.
//
// The run is a straight sequence (numbers are the steps of one table):
//   checks      major and minor version 0..65535, the locale installed
//   busy        front end busy until the run ends, whatever happens
//   per table   6 log "Beginning transfer ..."  7 status text, gauge 0
//               8 open the source (cleanup of 17 guaranteed from here)
//               9 bind the destination  10 map the structure
//               11 existing table: ask, delete or skip  12 create
//               13 transliteration switches  14 open  15 copy records
//               16 log "Transfer completed ..."  17 close source, clear
//               status text, hide gauge
//   end         "Transfer completed" information
// The first error stops the whole run: the destination is closed, the
// clean-up runs, the error's own message is shown, and no completion line
// or final information follows. Tables created before stay with the
// records posted so far. With KeepGoing a failed table is reported with its
// message, left as a stopped run leaves it, and the run goes on with the
// next table; it ends with a summary of the failed tables instead of the
// final information.
//
// Source data that breaks one of its own unique indexes (dBASE and FoxPro
// keep such indexes out of date easily) stops the copy with the engine's
// key violation. With DuplicateKeys keep, the table is created again with
// that index non-unique and copied again from its first record, after one
// "Warning:" line naming the index and the key; no record is lost. A
// primary index stays unique: a violation there is a damaged source.
//
// A stop asked for through the front end (Ctrl+C, SIGTERM) ends the run
// between two records: the table in progress is closed with every record
// copied so far (a sound table that opens and verifies), the log says
// "Transfer stopped by the user in table T, N records transferred...", and
// no other table follows.
//
// The run talks to its user only through TTransferFrontEnd, so that the
// desktop window and the command line drive the very same code.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include "app/core/status_log.h"
#include "bde/source_table.h"
#include "components/gavrix_table.h"

namespace gavrix::app {

class TTransferFrontEnd {
 public:
  virtual ~TTransferFrontEnd() = default;
  // Hourglass and a disabled window while busy.
  virtual void SetBusy(bool busy) = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  // Progress 0..100; hidden gauges are at 0.
  virtual void SetGauge(int position, bool visible) = 0;
  // A warning with Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& question) = 0;
  virtual void ShowError(const std::string& message) = 0;
  virtual void ShowInformation(const std::string& message) = 0;
  // Lets the front end repaint (the window is disabled meanwhile).
  virtual void ProcessMessages() = 0;
  // Brings the destination settings into view (before a settings error).
  virtual void ShowDestinationPage() {}
  // Asked between records: true ends the run after closing the table.
  virtual bool StopRequested() { return false; }
};

// The processor count, at most 4 (at least 1): the default of
// TTransferOptions::Threads.
int DefaultCopyThreads() noexcept;

struct TTransferOptions {
  bool UseSourceAlias = false;
  std::string SourceAlias;
  std::string SourceDirectory;
  std::vector<std::string> Tables;  // the selected items, as the source lists them
  bool UseRemoteDatabase = false;
  std::string RemoteDatabase;
  std::string DestDirectory;
  std::string MajorVersion = "1";   // texts as typed
  std::string MinorVersion = "0";
  std::string LocaleName;           // "" or "ANSI Standard": locale 0
  bool Transliterate = false;
  // Map and log only: nothing is created or changed.
  bool DryRun = false;
  // Keep every record when the source breaks a unique secondary index.
  bool KeepDuplicateKeys = false;
  // A failed table does not stop the run (see above).
  bool KeepGoing = false;
  // With KeepGoing, the run ends with the summary of its failed tables; a
  // caller that runs the tables one by one writes the summary itself.
  bool SummarizeFailures = true;
  // Threads one table's record copy may use: 1 copies on the calling thread
  // alone; more reads and builds the records on a thread of their own while
  // the calling thread appends them (same records, lines and errors).
  int Threads = DefaultCopyThreads();
  // The component session of a local destination ("": the default one).
  // Runs side by side each use a session of their own.
  std::string LocalSessionName;
};

// What one table came to, for callers that report beyond the status log.
// A table is completed, stopped, failed (Error set), skipped (an existing
// destination left alone) or, in a dry run, only mapped.
struct TTableOutcome {
  std::string Item;        // the trimmed list item
  std::string DestTable;   // destination table name
  std::int64_t Records = 0;
  double Seconds = 0;
  bool Completed = false;  // the completion line was written and the table passed its check
  std::string Error;       // why the table failed, else empty
  bool DestCreated = false;  // a failed table's destination was created (by this table's run)
  std::int64_t DestRecords = -1;  // the records a failed table's destination holds (-1: not known)
  bool Stopped = false;    // stopped by the user; Records were copied
  bool Skipped = false;    // its destination exists and was not overwritten
  // The table's own status lines (ANSI): what the mapping adjusted, and the
  // "Warning:" lines of its source and destination, each once.
  std::vector<std::string> Adjustments, Warnings;
};

class TTransferRun {
 public:
  TTransferRun(TTransferFrontEnd& front_end, TStatusLog& log, bde::TSourceTable& source, TGavrixTable& dest)
      : ui_(front_end), log_(log), source_(source), dest_(dest) {}

  // The "Begin Transfer" command. True when every table was handled (copied
  // or skipped at the overwrite question) and "Transfer completed" shown.
  // An error that ends the run is shown once the busy state has ended.
  bool Run(const TTransferOptions& options);

  // One outcome per table handled, in table order: completed, skipped,
  // mapped, stopped or failed (the table the run's error came in included,
  // and tables refused for a destination another table of the run takes).
  const std::vector<TTableOutcome>& Outcomes() const noexcept { return outcomes_; }
  // The last run was stopped by the user.
  bool Stopped() const noexcept { return stopped_; }
  // The current (or last) table's destination was created by this run.
  bool DestCreated() const noexcept { return dest_created_; }
  // Called after each completed table (e.g. to verify it); an exception it
  // raises fails the table as an error of its copy would.
  std::function<void(const TTableOutcome&)> OnTableCompleted;
  // Called as the copy goes with the number of records stored since the
  // last call (every 1024 records and at the end of each table's copy).
  // Records the destination holds back (a server's record block) count
  // once they are stored; after an error, the records the table then
  // holds are all that were counted.
  std::function<void(std::int64_t)> OnRecordsCopied;

  // Step A: the version and locale checks, and a local destination that is
  // a directory. Shows the error and answers false when one fails.
  bool CheckSettings(const TTransferOptions& options, std::int32_t& locale, std::uint16_t& major,
                     std::uint16_t& minor);

 private:
  void TransferTable(TTableOutcome& outcome, const TTransferOptions& options, const std::string& item,
                     std::int32_t locale, std::uint16_t major, std::uint16_t minor);
  // Creates the destination table and copies the records into it; with
  // KeepDuplicateKeys, a unique index the source breaks is made non-unique
  // and the copy starts again.
  void CreateAndCopy(TTableOutcome& outcome, const TTransferOptions& options, const std::string& trimmed,
                     std::int32_t locale, std::uint16_t major, std::uint16_t minor);
  void CopyRecords(TTableOutcome& outcome, int threads);
  // With KeepDuplicateKeys: after a key violation in `index_name`, the
  // destination definition made non-unique and the warning logged; false
  // when the violation must stop the table.
  bool AllowDuplicates(const std::string& index_name, const std::string& item);
  // After an error in the copy: what the destination took is written out
  // (indexes included) where it can be, and dest_records_ becomes the
  // number of records the closed table holds.
  void KeepWhatWasCopied() noexcept;
  void LogSourceWarnings();
  void LogDestinationNotices();
  // OnRecordsCopied with the records stored beyond those reported so far.
  void ReportStored(std::int64_t stored);
  // A status line of the current table, also kept in its outcome.
  void LogAdjustment(std::string line);
  // A "Warning:" line of the current table, written once per table (a copy
  // started again after a duplicate key meets the same values again).
  void LogWarning(std::string line);

  TTransferFrontEnd& ui_;
  TStatusLog& log_;
  bde::TSourceTable& source_;
  TGavrixTable& dest_;
  std::vector<TTableOutcome> outcomes_;
  TTableOutcome* table_ = nullptr;  // the outcome of the table in progress
  std::set<std::string> table_warnings_;  // the warnings its log holds
  bool dest_created_ = false;  // the current table's destination was created
  std::int64_t dest_records_ = -1;  // and what it holds after an error (-1: not known)
  // The record the destination refused last where the dataset does not
  // hold it: in a threaded copy, or among the records the cursor held back
  // (empty when none was refused).
  std::vector<std::uint8_t> refused_record_;
  std::int64_t records_reported_ = 0;  // of the current table, through OnRecordsCopied
  bool stopped_ = false;
};

// A list item without the blanks and tabs around it: the table's name in
// the log and in the outcome.
std::string TrimmedItem(std::string_view item);
// The destination table's place before its name in messages: the
// directory, or "//Remote/DATABASE/", each with a closing separator.
std::string DestPrefix(const TTransferOptions& options);
// The error's own message, preceded by "Table ITEM: " when the message does
// not name the table already.
std::string NamingTable(const std::string& message, const std::string& item);

// "Table ITEM incomplete (what its destination holds): error" for a failed
// outcome: the first N records of the source, or no destination table.
std::string FailedTableLine(const TTableOutcome& outcome, const TTransferOptions& options);
// "Transfer ended with N failed tables:" and one line per failed outcome.
void LogFailedTables(TStatusLog& log, const std::vector<TTableOutcome>& outcomes, const TTransferOptions& options);
// "Tables not transferred: a.dbf (DIR/a already exists), ..." for the
// skipped outcomes; empty when none was skipped.
std::string SkippedTablesLine(const std::vector<TTableOutcome>& outcomes, const TTransferOptions& options);

// A later table whose destination name (the item without its extension,
// compared case-insensitively) an earlier table of the same list takes.
struct TDestinationClash {
  std::size_t Earlier, Later;  // positions in the list
};
// Every clash of the list, in list order of the later tables; each later
// table names the first table that takes its destination.
std::vector<TDestinationClash> FindDestinationClashes(const std::vector<std::string>& tables);
// "Tables orders.db and orders.dbf both go to the destination table
// DIR/orders; orders.dbf is not transferred"
std::string DestinationClashMessage(const TDestinationClash& clash, const TTransferOptions& options);

// "12" -> 12; blanks around the digits allowed; nullopt for anything else
// or a value outside 0..65535.
std::optional<std::uint16_t> ParseVersionNumber(std::string_view text) noexcept;
// The destination value of a source value (generic value of the field layer).
// Text and bytes go into `scratch`, whose buffer is reused from call to
// call, and the result is `scratch`; any other kind is a value of its own.
const TValue& ToFieldValue(const bde::TSourceValue& value, TValue& scratch, TValue& scalar);

}  // namespace gavrix::app
