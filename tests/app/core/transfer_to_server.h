// One table copied by the transfer run into a database of the session
// component "Remote" (a server the test started).
#pragma once

#include <filesystem>
#include <string>

#include "app/core/status_log.h"
#include "app/core/transfer_run.h"
#include "bde/source_table.h"
#include "components/gavrix_table.h"
#include "tests/app/core/scripted_front_end.h"

namespace gavrix::app::test {

// Transfers `table` of the directory `source`; answers whether it completed
// (the front end holds the errors).
inline bool TransferToServer(const std::filesystem::path& source, const std::string& table, TScriptedFrontEnd& ui,
                             const std::string& database = "Sales") {
  TTransferOptions options;
  options.SourceDirectory = source.string();
  options.Tables = {table};
  options.UseRemoteDatabase = true;
  options.RemoteDatabase = database;
  TStatusLog log;
  bde::TSourceTable source_table;
  TGavrixTable dest("DestTable");
  TTransferRun transfer(ui, log, source_table, dest);
  return transfer.Run(options);
}

}  // namespace gavrix::app::test
