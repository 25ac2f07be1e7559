/*
 * Turns a run's table outcomes into one JSON object, converting every text from the given ANSI
 * code page to UTF-8 before quoting it. Each table's outcome is the first matching case in the
 * order failed, completed, stopped, skipped, mapped. The run's own outcome comes from its stopped
 * flag and error message.
 */
#include "app/core/transfer_report.h"

#include <cstdio>

#include "app/core/structure_report.h"

namespace gavrix::app {

std::string TransferReportJson(const std::vector<TTableOutcome>& outcomes, bool stopped, const std::string& error,
                               const std::string& dest_prefix, const platform::TCodePage& ansi) {
  auto text = [&](const std::string& s) { return JsonString(ansi.ToUtf8(s)); };
  auto lines = [&](const std::vector<std::string>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + text(v[i]);
    return out + "]";
  };
  std::string tables;
  for (const TTableOutcome& o : outcomes) {
    const char* outcome = !o.Error.empty() ? "failed"
                          : o.Completed    ? "completed"
                          : o.Stopped      ? "stopped"
                          : o.Skipped      ? "skipped"
                                           : "mapped";
    std::string records = "null", seconds = "null";
    // Records and seconds stay null unless records were copied: a stopped table with 12 records in
    // 0.5 seconds gives 12 and 0.500.
    if (o.Error.empty() && (o.Completed || o.Stopped)) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.3f", o.Seconds);
      records = std::to_string(o.Records);
      seconds = buf;
    }
    // The error key is written only for tables with an error.
    tables += std::string(tables.empty() ? "" : ",") + "{\"source\":" + text(o.Item) +
              ",\"destination\":" + text(dest_prefix + o.DestTable) + ",\"outcome\":\"" + outcome +
              "\",\"records\":" + records + ",\"seconds\":" + seconds + ",\"adjustments\":" + lines(o.Adjustments) +
              ",\"warnings\":" + lines(o.Warnings) + (o.Error.empty() ? "" : ",\"error\":" + text(o.Error)) + "}";
  }
  // A stop outranks an error message.
  const char* outcome = stopped ? "stopped" : error.empty() ? "completed" : "failed";
  return std::string("{\"outcome\":\"") + outcome + "\",\"error\":" + (error.empty() ? "null" : text(error)) +
         ",\"tables\":[" + tables + "]}";
}

}  // namespace gavrix::app
