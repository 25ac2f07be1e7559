// The account of one transfer run for scripts that migrate many tables: the
// status log's lines grouped per table, with what the run measured, as one
// JSON object (texts in UTF-8):
//   {"outcome": "completed" | "failed" | "stopped", "error": null | "message",
//    "tables": [{"source": "customers.dbf", "destination": "/data/customers",
//                "outcome": "completed" | "skipped" | "stopped" | "failed" | "mapped",
//                "records": 20 | null, "seconds": 0.01 | null,
//                "adjustments": ["log line", ...], "warnings": ["log line", ...]}, ...]}
// A table's records and seconds are known once its records were copied
// (completed or stopped); "skipped" is an existing table left alone,
// "mapped" a table read and mapped by a dry run, "failed" the table the
// run's error came in.
#pragma once

#include <string>
#include <vector>

#include "app/core/transfer_run.h"
#include "platform/code_page.h"

namespace gavrix::app {

class TTransferReport {
 public:
  // Every status log line, in order, as logged (ANSI code page).
  void AddLogLine(const std::string& line);
  // The message the run stopped with (ANSI code page).
  void SetError(std::string message) { error_ = std::move(message); }
  // `dest_prefix` is the destination's place before a table name, as the
  // log names it ("/data/" or "\\Remote\Sales\").
  std::string ToJson(const std::vector<TTableOutcome>& outcomes, bool stopped, const std::string& dest_prefix,
                     const platform::TCodePage& ansi) const;

 private:
  struct TTable {
    std::string Source, Outcome;
    std::vector<std::string> Adjustments, Warnings;
  };
  std::vector<TTable> tables_;
  std::string error_;
  bool summary_ = false;  // the keep-going summary began
};

}  // namespace gavrix::app
