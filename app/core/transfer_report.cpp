#include "app/core/transfer_report.h"

#include <cstdio>
#include <string_view>

#include "app/core/structure_report.h"
#include "app/core/structure_mapping.h"

namespace gavrix::app {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

void TTransferReport::AddLogLine(const std::string& line) {
  constexpr std::string_view kBegin = "Beginning transfer of table ";
  // The keep-going summary closes the log; it belongs to no table (each
  // table's error is in its own entry).
  if (StartsWith(line, "Transfer ended with ")) summary_ = true;
  if (summary_) return;
  if (StartsWith(line, kBegin)) {
    std::string name = line.substr(kBegin.size());
    if (name.size() >= 3 && name.ends_with("...")) name.resize(name.size() - 3);
    tables_.push_back({std::move(name), "", {}, {}});
    return;
  }
  if (tables_.empty()) return;
  TTable& t = tables_.back();
  if (StartsWith(line, "Transfer completed for table ")) t.Outcome = "completed";
  else if (StartsWith(line, "Transfer aborted, table ")) t.Outcome = "skipped";
  else if (StartsWith(line, "Transfer stopped by the user in table ")) t.Outcome = "stopped";
  else if (StartsWith(line, "Warning: ")) t.Warnings.push_back(line);
  else if (!StartsWith(line, "Existing table ") && !StartsWith(line, "Transfer stopped by the user"))
    t.Adjustments.push_back(line);
}

std::string TTransferReport::ToJson(const std::vector<TTableOutcome>& outcomes, bool stopped,
                                    const std::string& dest_prefix, const platform::TCodePage& ansi) const {
  auto text = [&](const std::string& s) { return JsonString(ansi.ToUtf8(s)); };
  auto lines = [&](const std::vector<std::string>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + text(v[i]);
    return out + "]";
  };
  std::string tables;
  for (std::size_t i = 0; i < tables_.size(); ++i) {
    const TTable& t = tables_[i];
    const TTableOutcome* o = nullptr;
    for (const TTableOutcome& candidate : outcomes)
      if (candidate.Item == t.Source) o = &candidate;
    std::string outcome = t.Outcome;
    std::string error = "null";
    if (o && !o->Error.empty()) {
      outcome = "failed";
      error = text(o->Error);
    }
    if (outcome.empty()) outcome = !error_.empty() && i + 1 == tables_.size() ? "failed" : "mapped";
    std::string records = "null", seconds = "null";
    if (o && (outcome == "completed" || outcome == "stopped")) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.3f", o->Seconds);
      records = std::to_string(o->Records);
      seconds = buf;
    }
    tables += std::string(i ? "," : "") + "{\"source\":" + text(t.Source) +
              ",\"destination\":" + text(dest_prefix + RemoveFileExt(t.Source)) + ",\"outcome\":\"" + outcome +
              "\",\"records\":" + records + ",\"seconds\":" + seconds + ",\"adjustments\":" + lines(t.Adjustments) +
              ",\"warnings\":" + lines(t.Warnings) + (o && !o->Error.empty() ? ",\"error\":" + error : "") + "}";
  }
  const char* outcome = stopped ? "stopped" : error_.empty() ? "completed" : "failed";
  return std::string("{\"outcome\":\"") + outcome + "\",\"error\":" + (error_.empty() ? "null" : text(error_)) +
         ",\"tables\":[" + tables + "]}";
}

}  // namespace gavrix::app
