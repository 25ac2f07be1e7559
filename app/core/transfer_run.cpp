#include "app/core/transfer_run.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "app/core/record_pipeline.h"
#include "app/core/structure_mapping.h"
#include "components/definition_list.h"
#include "components/gavrix_engine.h"
#include "engine/core/errors.h"
#include "engine/table/data_table.h"

namespace gavrix::app {
namespace {

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

bool IsLockField(const bde::TSourceField& f) {
  return f.DataType() == ftUnknown && SameName(f.FieldName(), "_DBASELOCK");
}

// Ends the busy state on every way out of the run.
class TBusyGuard {
 public:
  explicit TBusyGuard(TTransferFrontEnd& ui) : ui_(ui) { ui_.SetBusy(true); }
  ~TBusyGuard() { ui_.SetBusy(false); }
  TBusyGuard(const TBusyGuard&) = delete;
  TBusyGuard& operator=(const TBusyGuard&) = delete;

 private:
  TTransferFrontEnd& ui_;
};

// What a failed table left behind, for its error line and the summary.
std::string DestinationHolds(bool created, std::int64_t records, const std::string& where) {
  if (!created) return "no destination table created";
  if (records < 0) return "destination table " + where + " holds the records copied before the error";
  return "destination table " + where + " holds the first " + std::to_string(records) +
         (records == 1 ? " record" : " records") + " of the source";
}

}  // namespace

// A definition refused by the field layer ("A component named X already
// exists", "Invalid field size") says nothing of the table it belongs to,
// and a run over many tables must say which one stopped it.
std::string NamingTable(const std::string& message, const std::string& item) {
  if (item.empty()) return message;
  auto mentions = [&](const std::string& name) {
    if (name.empty()) return false;
    auto it = std::search(message.begin(), message.end(), name.begin(), name.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != message.end();
  };
  if (mentions("'" + item + "'") || mentions("'" + RemoveFileExt(item) + "'") || mentions("/" + item + "'"))
    return message;
  return "Table " + item + ": " + message;
}

std::string TrimmedItem(std::string_view item) { return Trim(item); }

// The remote form \\Remote\Sales\ of the desktop program's first
// platform, written with this platform's separator: "//Remote/Sales/".
std::string DestPrefix(const TTransferOptions& options) {
  return options.UseRemoteDatabase
             ? AddPathDelimiter(std::string(2, kPathDelimiter) + "Remote") + AddPathDelimiter(options.RemoteDatabase)
             : AddPathDelimiter(options.DestDirectory);
}

int DefaultCopyThreads() noexcept {
  return int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

std::optional<std::uint16_t> ParseVersionNumber(std::string_view text) noexcept {
  std::string t = Trim(text);
  if (t.empty()) return std::nullopt;
  std::int64_t v = 0;
  const char* begin = t.data();
  if (*begin == '+') ++begin;
  auto [end, ec] = std::from_chars(begin, t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || v < 0 || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

const TValue& ToFieldValue(const bde::TSourceValue& v, TValue& scratch, TValue& scalar) {
  switch (v.Kind()) {
    case bde::TValueKind::vkText: scratch.AssignText(v.AsBytes()); return scratch;
    case bde::TValueKind::vkBytes: scratch.AssignBytes(v.AsBytes()); return scratch;
    case bde::TValueKind::vkNull: scalar = TValue::Null(); break;
    case bde::TValueKind::vkInteger: scalar = TValue::Integer(v.AsInteger()); break;
    case bde::TValueKind::vkFloat: scalar = TValue::Float(v.AsFloat()); break;
    case bde::TValueKind::vkBcd: scalar = TValue::Bcd(v.AsBcd()); break;
    case bde::TValueKind::vkDateTime: scalar = TValue::DateTime(v.AsDateTime().Days, v.AsDateTime().Msecs); break;
    case bde::TValueKind::vkBoolean: scalar = TValue::Boolean(v.AsBoolean()); break;
  }
  return scalar;
}

bool TTransferRun::CheckSettings(const TTransferOptions& options, std::int32_t& locale, std::uint16_t& major,
                                 std::uint16_t& minor) {
  auto fail = [&](const std::string& message) {
    ui_.ShowDestinationPage();
    ui_.ShowError(message);
    return false;
  };
  auto ma = ParseVersionNumber(options.MajorVersion);
  if (!ma) return fail("The user-defined major version # must be between 0 and 65535");
  auto mi = ParseVersionNumber(options.MinorVersion);
  if (!mi) return fail("The user-defined minor version # must be between 0 and 65535");
  locale = DefaultEngine().ConvertLocaleNameToID(options.LocaleName);
  if (locale != 0 && !DefaultEngine().IsLocaleAvailable(locale))
    return fail("The selected locale is not available or installed.");
  // A local destination must be a directory that exists: the engine would
  // otherwise name only the first table it cannot find or create there.
  if (!options.UseRemoteDatabase && !options.DryRun) {
    std::error_code ec;
    if (!std::filesystem::is_directory(options.DestDirectory, ec))
      return fail("The destination directory '" + options.DestDirectory + "' does not exist or is not a directory");
  }
  major = *ma;
  minor = *mi;
  return true;
}

bool TTransferRun::Run(const TTransferOptions& options) {
  outcomes_.clear();
  stopped_ = false;
  std::int32_t locale = 0;
  std::uint16_t major = 0, minor = 0;
  if (!CheckSettings(options, locale, major, minor)) return false;

  std::string error;  // the message that ends the run, shown once the busy state has ended
  {
    TBusyGuard busy(ui_);
    std::string item_failed;  // the table being transferred when an error came
    bool failed = false;
    try {
      source_.SetDatabaseName(options.UseSourceAlias ? options.SourceAlias : options.SourceDirectory);
      // Tables that go to a destination an earlier table of the list takes
      // are refused before the first table starts: one table would
      // silently replace the other. Each is a failed table.
      std::map<std::size_t, std::string> refused;
      for (const TDestinationClash& clash : FindDestinationClashes(options.Tables)) {
        std::string message = DestinationClashMessage(clash, options);
        log_.Add(message);
        refused.emplace(clash.Later, std::move(message));
      }
      auto refuse = [&](std::size_t i, const std::string& message) {
        TTableOutcome outcome;
        outcome.Item = Trim(options.Tables[i]);
        outcome.DestTable = RemoveFileExt(options.Tables[i]);
        outcome.Error = message;
        outcomes_.push_back(std::move(outcome));
      };
      if (!refused.empty() && !options.KeepGoing) {
        for (const auto& [i, message] : refused) refuse(i, message);
        error = refused.begin()->second;
      }
      for (std::size_t i = 0; error.empty() && i < options.Tables.size(); ++i) {
        const std::string& item = options.Tables[i];
        item_failed = Trim(item);
        if (ui_.StopRequested()) {
          stopped_ = true;
          log_.Add("Transfer stopped by the user before table " + item_failed + "...");
          break;
        }
        if (auto r = refused.find(i); r != refused.end()) {
          refuse(i, r->second);
          ui_.ShowError(r->second);
          failed = true;
          continue;
        }
        TTableOutcome outcome;
        outcome.Item = item_failed;
        outcome.DestTable = RemoveFileExt(item);
        try {
          TransferTable(outcome, options, item, locale, major, minor);
        } catch (const std::exception& e) {
          outcome.Completed = false;
          outcome.DestCreated = dest_created_;
          outcome.DestRecords = dest_records_;
          outcome.Error = e.what();
          outcomes_.push_back(std::move(outcome));
          if (!options.KeepGoing) {
            error = NamingTable(e.what(), item_failed);
            break;
          }
          ui_.ShowError(NamingTable(e.what(), item_failed));
          failed = true;
          continue;
        }
        outcomes_.push_back(std::move(outcome));
        if (stopped_) break;
      }
    } catch (const std::exception& e) {
      error = NamingTable(e.what(), item_failed);
    }
    if (error.empty() && !stopped_) {
      if (!failed) {
        ui_.ShowInformation("Transfer completed");
        return true;
      }
      if (options.SummarizeFailures) LogFailedTables(log_, outcomes_, options);
    }
  }
  if (!error.empty()) ui_.ShowError(error);
  return false;
}

std::string FailedTableLine(const TTableOutcome& o, const TTransferOptions& options) {
  return "Table " + o.Item + " incomplete (" +
         DestinationHolds(o.DestCreated, o.DestRecords, DestPrefix(options) + o.DestTable) + "): " + o.Error;
}

void LogFailedTables(TStatusLog& log, const std::vector<TTableOutcome>& outcomes, const TTransferOptions& options) {
  std::size_t count = 0;
  for (const TTableOutcome& o : outcomes) count += o.Error.empty() ? 0 : 1;
  log.Add("Transfer ended with " + std::to_string(count) + (count == 1 ? " failed table:" : " failed tables:"));
  for (const TTableOutcome& o : outcomes) {
    if (o.Error.empty()) continue;
    log.Add(FailedTableLine(o, options));
  }
}

std::string SkippedTablesLine(const std::vector<TTableOutcome>& outcomes, const TTransferOptions& options) {
  std::string line;
  for (const TTableOutcome& o : outcomes) {
    if (!o.Skipped) continue;
    line += (line.empty() ? "Tables not transferred: " : ", ") + o.Item + " (" + DestPrefix(options) + o.DestTable +
            " already exists)";
  }
  return line;
}

std::vector<TDestinationClash> FindDestinationClashes(const std::vector<std::string>& tables) {
  std::vector<TDestinationClash> clashes;
  std::map<std::string, std::size_t> first;  // upper-cased destination name -> first table
  for (std::size_t i = 0; i < tables.size(); ++i) {
    std::string key = RemoveFileExt(Trim(tables[i]));
    for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
    const auto [it, inserted] = first.emplace(std::move(key), i);
    if (!inserted) clashes.push_back({it->second, i});
  }
  return clashes;
}

std::string DestinationClashMessage(const TDestinationClash& clash, const TTransferOptions& options) {
  const std::string earlier = Trim(options.Tables[clash.Earlier]), later = Trim(options.Tables[clash.Later]);
  return "The source tables '" + earlier + "' and '" + later + "' both go to the destination table '" +
         DestPrefix(options) + RemoveFileExt(earlier) + "'; '" + later + "' is not transferred";
}

void TTransferRun::LogAdjustment(std::string line) {
  if (table_) table_->Adjustments.push_back(line);
  log_.Add(std::move(line));
}

void TTransferRun::LogWarning(std::string line) {
  if (!table_warnings_.insert(line).second) return;
  if (table_) table_->Warnings.push_back(line);
  log_.Add(std::move(line));
}

void TTransferRun::LogSourceWarnings() {
  for (std::string& w : source_.TakeWarnings()) LogWarning("Warning: " + std::move(w));
}

void TTransferRun::ReportStored(std::int64_t stored) {
  if (stored <= records_reported_) return;
  if (OnRecordsCopied) OnRecordsCopied(stored - records_reported_);
  records_reported_ = stored;
}

void TTransferRun::LogDestinationNotices() {
  if (TEngineCursor* cursor = dest_.Cursor())
    for (std::string& n : cursor->TakeNotices()) LogWarning(std::move(n));
}

void TTransferRun::TransferTable(TTableOutcome& outcome, const TTransferOptions& options, const std::string& item,
                                 std::int32_t locale, std::uint16_t major, std::uint16_t minor) {
  // Nothing of the table before carries over into this table's outcome.
  dest_created_ = false;
  dest_records_ = -1;
  records_reported_ = 0;
  table_warnings_.clear();
  table_ = &outcome;
  struct TTableDone {
    TTransferRun& run;
    ~TTableDone() { run.table_ = nullptr; }
  } table_done{*this};
  const std::string trimmed = Trim(item);
  const auto started = std::chrono::steady_clock::now();
  log_.Add("Beginning transfer of table " + trimmed + "...");
  ui_.SetStatusText(" Transferring table " + trimmed + "...");
  ui_.SetGauge(0, true);
  ui_.ProcessMessages();

  source_.SetTableName(item);
  source_.Open();
  // From here on the source is cleaned up on every way out.
  struct TCleanup {
    TTransferRun& run;
    ~TCleanup() {
      run.dest_.Close();
      run.source_.Close();
      run.ui_.SetStatusText("");
      run.ui_.SetGauge(0, false);
      run.ui_.ProcessMessages();
    }
  } cleanup{*this};

  if (options.UseRemoteDatabase) {
    dest_.SetSessionName("Remote");
    dest_.SetDatabaseName(options.RemoteDatabase);
  } else {
    dest_.SetSessionName(options.LocalSessionName);
    dest_.SetDatabaseName(options.DestDirectory);
  }
  dest_.SetTableName(outcome.DestTable);
  dest_.SetExclusive(true);
  dest_.FieldDefs().Clear();
  dest_.IndexDefs().Clear();

  // The mapping's lines are the table's adjustments.
  TStatusLog mapping_log;
  mapping_log.OnLine = [this](const std::string& line) { LogAdjustment(line); };
  MapStructure(source_, item, dest_.FieldDefs(), dest_.IndexDefs(), mapping_log);
  LogSourceWarnings();
  if (options.DryRun) return;

  const std::string where = DestPrefix(options) + dest_.TableName();
  if (dest_.Exists()) {
    if (!ui_.AskYesNo("The " + where + " table already exists. Would you like to overwrite the existing table ?")) {
      log_.Add("Transfer aborted, table " + where + " already exists...");
      outcome.Skipped = true;
      return;
    }
    dest_.DeleteTable();
    log_.Add("Existing table " + where + " deleted...");
  }

  CreateAndCopy(outcome, options, trimmed, locale, major, minor);
  outcome.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (outcome.Stopped) {
    stopped_ = true;
    log_.Add("Transfer stopped by the user in table " + trimmed + ", " + std::to_string(outcome.Records) +
             " records transferred...");
    return;
  }

  outcome.Records = source_.RecordCount();
  outcome.Completed = true;
  log_.Add("Transfer completed for table " + trimmed + ", " + std::to_string(outcome.Records) +
           " records transferred...");
  // What a check that fails leaves: a check that fails makes the table a
  // failed one.
  dest_records_ = outcome.DestRecords = outcome.Records;
  if (OnTableCompleted) OnTableCompleted(outcome);
}

void TTransferRun::CreateAndCopy(TTableOutcome& outcome, const TTransferOptions& options,
                                 const std::string& trimmed, std::int32_t locale, std::uint16_t major,
                                 std::uint16_t minor) {
  auto create = [&] {
    dest_.CreateTable(locale, major, minor, false, "", "", 4096, 512, 0, "", nullptr, "", "");
    dest_created_ = true;
  };
  create();

  for (int i = 0; i < source_.FieldCount(); ++i) {
    bde::TSourceField& f = source_.Fields(i);
    if (f.DataType() == ftString || f.DataType() == ftFixedChar || f.DataType() == ftMemo)
      f.SetTransliterate(options.Transliterate);
  }

  while (true) {
    dest_.Open();
    // A local table's index work (key spills, the builds at the close)
    // takes the same number of threads.
    dest_.Cursor()->SetIndexBuildThreads(options.Threads);
    try {
      CopyRecords(outcome, options.Threads);
      // The cursor may still hold the last records back (a server's block,
      // an exclusive table's buffers): their failure belongs to this table,
      // not to the closing, which cannot fail.
      dest_.Cursor()->PostHeldRecords();
      ReportStored(outcome.Records);
      LogDestinationNotices();
      dest_.Close();
      break;
    } catch (const EGavrixEngineError& e) {
      // A record the destination held back and then refused is the one
      // the error is about, not the dataset's current one.
      if (const auto refused = dest_.Cursor()->RefusedRecord(); !refused.empty())
        refused_record_.assign(refused.begin(), refused.end());
      if (!options.KeepDuplicateKeys || e.ErrorCode() != GAVRIX_KEYVIOL ||
          !AllowDuplicates(e.Info().ErrorIndexName, trimmed)) {
        KeepWhatWasCopied();
        throw;
      }
    } catch (...) {
      KeepWhatWasCopied();
      throw;
    }
    // The table starts again with the index non-unique: every record of
    // the first attempt is copied again, and nothing of this one is
    // written (its indexes are not built).
    dest_.Cursor()->DiscardHeldRecords();
    dest_.Close();
    dest_.DeleteTable();
    dest_created_ = false;
    create();
  }
}

void TTransferRun::KeepWhatWasCopied() noexcept {
  LogDestinationNotices();
  // The records appended before the error were each whole (a failed append
  // is undone): they and their indexes are written out now, so that the
  // error, not a silent close, tells when that fails too. The records then
  // on disk stay; the indexes are rebuilt by repair or the next open for
  // writing.
  try {
    if (TEngineCursor* cursor = dest_.Cursor()) cursor->PostHeldRecords();
  } catch (const std::exception& e) {
    LogWarning("Warning: Table " + dest_.TableName() + ": " + e.what());
  }
  dest_.Close();
  // What the table holds is what its header on disk says.
  try {
    dest_.SetReadOnly(true);
    dest_.Open();
    dest_records_ = dest_.RecordCount();
    ReportStored(dest_records_);
  } catch (...) {
    dest_records_ = -1;
  }
  dest_.Close();
  dest_.SetReadOnly(false);
}

bool TTransferRun::AllowDuplicates(const std::string& index_name, const std::string& item) {
  TGavrixIndexDef* index = dest_.IndexDefs().FindOrNull(index_name);
  if (!index || index->Options().Contains(ixPrimary) || !index->Options().Contains(ixUnique)) return false;
  // A violation comes from the record being appended: the dataset's (the
  // source is still on it), or the one a threaded copy built apart.
  std::string key;
  const bool inserting = refused_record_.empty() && dest_.State() == TDataSetState::dsInsert;
  if (inserting || !refused_record_.empty()) {
    std::string fields = index->Fields();
    for (std::size_t at = 0; at <= fields.size();) {
      std::size_t end = std::min(fields.find(';', at), fields.size());
      const std::string name = Trim(std::string_view(fields).substr(at, end - at));
      at = end + 1;
      if (name.empty()) continue;
      TGavrixField& field = dest_.FieldByName(name);
      const std::string text = (inserting ? field.Value() : field.ValueIn(refused_record_)).AsText();
      key += (key.empty() ? "" : ", ") + ("\"" + text + "\"");
    }
  }
  LogWarning("Warning: Unique index " + index_name + " of table " + item + ": the source data holds duplicate keys" +
           (key.empty() ? std::string() : " (first: " + key + ")") +
           "; the index is created non-unique and every record is kept...");
  TIndexOptions options = index->Options();
  options.Exclude(ixUnique);
  index->SetOptions(options);
  return true;
}

void TTransferRun::CopyRecords(TTableOutcome& outcome, int threads) {
  // The gauge's base. A dBASE table's exact count would cost a pass over the
  // file before the copy; the copy's own pass yields it for the completion
  // line instead.
  const std::int64_t total = source_.RecordCountEstimate();
  // Destination field i is the source field i once dBASE's lock field, which
  // the mapping dropped, is left out.
  std::vector<int> source_fields;
  for (int i = 0; i < source_.FieldCount(); ++i)
    if (!IsLockField(source_.Fields(i))) source_fields.push_back(i);
  std::int64_t k = 1;
  // Records the destination still holds back are not stored yet.
  auto report = [&] {
    ReportStored(k - 1 - dest_.Cursor()->HeldRecordCount());
  };
  auto posted = [&] {
    ++k;
    int position = total > 0 ? int(std::min<std::int64_t>(k * 100 / total, 100)) : 0;
    ui_.SetGauge(position, true);
    ui_.ProcessMessages();
    if ((k & 1023) == 0) report();
  };
  refused_record_.clear();
  if (threads > 1) {
    std::vector<std::string> warnings;  // the source's, logged where the single-threaded copy logs them
    {
      TRecordPipeline pipeline(source_, std::move(source_fields), dest_);
      while (true) {
        if (ui_.StopRequested()) {
          outcome.Stopped = true;
          break;
        }
        bool more;
        try {
          more = pipeline.PostNext(warnings);
        } catch (...) {
          refused_record_ = pipeline.RefusedRecord();
          throw;
        }
        if (!more) break;
        posted();
        if ((k & 1023) == 0) {
          for (std::string& w : warnings) LogWarning("Warning: " + std::move(w));
          warnings.clear();
          LogDestinationNotices();
        }
      }
    }
    for (std::string& w : warnings) LogWarning("Warning: " + std::move(w));
    LogSourceWarnings();
    report();
    outcome.Records = k - 1;
    return;
  }
  std::vector<TValue> texts(source_fields.size());  // reused from record to record
  TValue scalar;
  source_.First();
  while (!source_.Eof()) {
    if (ui_.StopRequested()) {
      outcome.Stopped = true;
      break;
    }
    dest_.Append();
    for (std::size_t d = 0; d < source_fields.size(); ++d)
      dest_.Fields(int(d)).SetValue(ToFieldValue(source_.Fields(source_fields[d]).Value(), texts[d], scalar));
    dest_.Post();
    source_.Next();
    posted();
    if ((k & 1023) == 0) {
      LogSourceWarnings();
      LogDestinationNotices();
    }
  }
  LogSourceWarnings();
  report();
  outcome.Records = k - 1;
}

}  // namespace gavrix::app
