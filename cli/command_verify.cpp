// gavrix verify DIR TABLE [--password P]: the consistency check; one line per
// problem, exit 1 when it found any. States that are sound but want a step
// (indexes a stopped writer left unfinished, records it never counted) are
// "Note:" lines naming the command that takes it.
#include <iostream>

#include "app/core/local_tables.h"
#include "cli/commands.h"
#include "engine/table/table_verifier.h"

namespace gavrix::cli {

void AddVerifyCommand(CLI::App& app, TExit& exit) {
  struct Options {
    std::string dir, table, password;
  };
  auto opt = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("verify", "Consistency check");
  cmd->add_option("DIR", opt->dir, "Database directory")->required();
  cmd->add_option("TABLE", opt->table, "Table name")->required();
  AddTablePasswordOption(*cmd, opt->password);
  cmd->callback([opt, &exit] {
    // Every record's key is looked up in every index.
    UseWholeTableIndexCache();
    app::TLocalTables tables(opt->dir, opt->password);
    const TVerifyReport report = VerifyTableReport(tables.Directory(), opt->table);
    for (const std::string& p : report.Problems) std::cout << p << '\n';
    const std::string repair = "'gavrix repair " + opt->dir + " " + opt->table + "'";
    if (report.IndexesUnfinished)
      std::cout << "Note: Index file: a writer stopped while writing it; run " << repair
                << " to rebuild the indexes (opening the table for writing also rebuilds them)\n";
    if (report.SlotsPastCount > 0)
      std::cout << "Note: Data file: " << report.SlotsPastCount
                << " record slots past the header's count (a writer stopped before counting them); run " << repair
                << " to take in the whole records among them\n";
    if (report.LeakedBlobBlocks > 0)
      std::cout << "Note: BLOB file: " << report.LeakedBlobBlocks << " blocks from block "
                << report.FirstLeakedBlobBlock << " on belong to no record and are not free (leaked); run " << repair
                << " to free them\n";
    exit.code = report.Problems.empty() ? 0 : 1;
  });
}

}  // namespace gavrix::cli
