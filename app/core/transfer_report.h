// The account of one transfer run for scripts that migrate many tables: the
// run's table outcomes, with what the run measured, as one JSON object
// (texts in UTF-8):
//   {"outcome": "completed" | "failed" | "stopped", "error": null | "message",
//    "tables": [{"source": "customers.dbf", "destination": "/data/customers",
//                "outcome": "completed" | "skipped" | "stopped" | "failed" | "mapped",
//                "records": 20 | null, "seconds": 0.01 | null,
//                "adjustments": ["log line", ...], "warnings": ["log line", ...],
//                "error": "message" (failed tables only)}, ...]}
// A table's records and seconds are known once its records were copied
// (completed or stopped); "skipped" is an existing table left alone,
// "mapped" a table read and mapped by a dry run, "failed" a table the run
// could not transfer (its error, a destination another table took).
#pragma once

#include <string>
#include <vector>

#include "app/core/transfer_run.h"
#include "platform/code_page.h"

namespace gavrix::app {

// `error` is the message the run stopped with ("" when none; ANSI code
// page); `dest_prefix` the destination's place before a table name
// (DestPrefix).
std::string TransferReportJson(const std::vector<TTableOutcome>& outcomes, bool stopped, const std::string& error,
                               const std::string& dest_prefix, const platform::TCodePage& ansi);

}  // namespace gavrix::app
