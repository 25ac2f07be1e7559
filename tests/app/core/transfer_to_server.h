// One table copied by the transfer run into a database of the session
// component "Remote" (a server the test started).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/core/status_log.h"
#include "app/core/transfer_run.h"
#include "bde/source_table.h"
#include "components/gavrix_table.h"
#include "tests/app/core/scripted_front_end.h"

namespace gavrix::app::test {

// Transfers `tables` of the directory `source`, their lines into `log`;
// answers whether the run completed (the front end holds the errors).
inline bool TransferToServer(const std::filesystem::path& source, std::vector<std::string> tables,
                             TScriptedFrontEnd& ui, TStatusLog& log, const std::string& database = "Sales") {
  TTransferOptions options;
  options.SourceDirectory = source.string();
  options.Tables = std::move(tables);
  options.UseRemoteDatabase = true;
  options.RemoteDatabase = database;
  bde::TSourceTable source_table;
  TGavrixTable dest("DestTable");
  TTransferRun transfer(ui, log, source_table, dest);
  return transfer.Run(options);
}

inline bool TransferToServer(const std::filesystem::path& source, const std::string& table, TScriptedFrontEnd& ui,
                             const std::string& database = "Sales") {
  TStatusLog log;
  return TransferToServer(source, {table}, ui, log, database);
}

}  // namespace gavrix::app::test
