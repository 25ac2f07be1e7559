#include "app/core/transfer_run.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <filesystem>

#include "app/core/structure_mapping.h"
#include "components/definition_list.h"
#include "components/gavrix_engine.h"
#include "engine/table/held_appends.h"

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

// The error's own message, preceded by the table when the message does not
// name it already: a definition refused by the field layer ("A component
// named X already exists", "Invalid field size") says nothing of the table
// it belongs to, and a run over many tables must say which one stopped it.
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

}  // namespace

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
  std::int32_t locale = 0;
  std::uint16_t major = 0, minor = 0;
  if (!CheckSettings(options, locale, major, minor)) return false;

  TBusyGuard busy(ui_);
  std::string item_failed;  // the table being transferred when an error came
  try {
    source_.SetDatabaseName(options.UseSourceAlias ? options.SourceAlias : options.SourceDirectory);
    for (const std::string& item : options.Tables) {
      item_failed = Trim(item);
      TransferTable(options, item, locale, major, minor);
    }
  } catch (const std::exception& e) {
    ui_.ShowError(NamingTable(e.what(), item_failed));
    return false;
  }
  ui_.ShowInformation("Transfer completed");
  return true;
}

void TTransferRun::LogSourceWarnings() {
  for (std::string& w : source_.TakeWarnings()) log_.Add("Warning: " + std::move(w));
}

void TTransferRun::LogDestinationNotices() {
  if (auto* held = dynamic_cast<THeldAppends*>(dest_.Cursor()))
    for (std::string& n : held->TakeNotices()) log_.Add(std::move(n));
}

void TTransferRun::TransferTable(const TTransferOptions& options, const std::string& item, std::int32_t locale,
                                 std::uint16_t major, std::uint16_t minor) {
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

  TTableOutcome outcome;
  outcome.Item = trimmed;
  outcome.DestTable = RemoveFileExt(item);

  std::string prefix;  // the table's place in the messages
  if (options.UseRemoteDatabase) {
    dest_.SetSessionName("Remote");
    dest_.SetDatabaseName(options.RemoteDatabase);
    prefix = AddPathDelimiter("\\\\Remote") + AddPathDelimiter(options.RemoteDatabase);
  } else {
    dest_.SetSessionName("");
    dest_.SetDatabaseName(options.DestDirectory);
    prefix = AddPathDelimiter(options.DestDirectory);
  }
  dest_.SetTableName(outcome.DestTable);
  dest_.SetExclusive(true);
  dest_.FieldDefs().Clear();
  dest_.IndexDefs().Clear();

  MapStructure(source_, item, dest_.FieldDefs(), dest_.IndexDefs(), log_);
  LogSourceWarnings();
  if (options.DryRun) return;

  const std::string where = prefix + dest_.TableName();
  if (dest_.Exists()) {
    if (!ui_.AskYesNo("The " + where + " table already exists. Would you like to overwrite the existing table ?")) {
      log_.Add("Transfer aborted, table " + where + " already exists...");
      return;
    }
    dest_.DeleteTable();
    log_.Add("Existing table " + where + " deleted...");
  }

  dest_.CreateTable(locale, major, minor, false, "", "", 4096, 512, 0, "", nullptr, "", "");

  for (int i = 0; i < source_.FieldCount(); ++i) {
    bde::TSourceField& f = source_.Fields(i);
    if (f.DataType() == ftString || f.DataType() == ftFixedChar || f.DataType() == ftMemo)
      f.SetTransliterate(options.Transliterate);
  }

  dest_.Open();
  CopyRecords(outcome);
  // A server's cursor may still hold the last records back: their failure
  // belongs to this table, not to the closing.
  if (auto* held = dynamic_cast<THeldAppends*>(dest_.Cursor())) held->PostHeldRecords();
  LogDestinationNotices();
  dest_.Close();

  outcome.Records = source_.RecordCount();
  outcome.Completed = true;
  outcome.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  log_.Add("Transfer completed for table " + trimmed + ", " + std::to_string(outcome.Records) +
           " records transferred...");
  outcomes_.push_back(outcome);
  if (OnTableCompleted) OnTableCompleted(outcome);
}

void TTransferRun::CopyRecords(TTableOutcome& outcome) {
  // The gauge's base. A dBASE table's exact count would cost a pass over the
  // file before the copy; the copy's own pass yields it for the completion
  // line instead.
  const std::int64_t total = source_.RecordCountEstimate();
  // Destination field i is the source field i once dBASE's lock field, which
  // the mapping dropped, is left out.
  std::vector<int> source_fields;
  for (int i = 0; i < source_.FieldCount(); ++i)
    if (!IsLockField(source_.Fields(i))) source_fields.push_back(i);
  std::vector<TValue> texts(source_fields.size());  // reused from record to record
  TValue scalar;
  std::int64_t k = 1;
  source_.First();
  while (!source_.Eof()) {
    dest_.Append();
    for (std::size_t d = 0; d < source_fields.size(); ++d)
      dest_.Fields(int(d)).SetValue(ToFieldValue(source_.Fields(source_fields[d]).Value(), texts[d], scalar));
    dest_.Post();
    source_.Next();
    ++k;
    int position = total > 0 ? int(std::min<std::int64_t>(k * 100 / total, 100)) : 0;
    ui_.SetGauge(position, true);
    ui_.ProcessMessages();
    if ((k & 1023) == 0) {
      LogSourceWarnings();
      LogDestinationNotices();
    }
  }
  LogSourceWarnings();
  outcome.Records = k - 1;
}

}  // namespace gavrix::app
