// gavrix repair DIR TABLE [--password P], or gavrix repair --remote-database
// NAME [remote options] TABLE [--password P]: makes a table that a writer
// left half-written (a killed transfer, a machine that stopped) whole
// again: the whole records written past the header's count are taken in,
// the BLOB blocks no record holds are freed and every index is built
// afresh (table_repair.h). Prints what the table holds afterwards; exit 1
// when the table cannot be opened or written. A server repairs a table of
// its database itself.
#include <iostream>

#include "app/core/local_tables.h"
#include "cli/commands.h"

namespace gavrix::cli {

void AddRepairCommand(CLI::App& app, TExit& exit) {
  struct Options {
    std::string dir, table, password;
    TRemoteOptions remote;
  };
  auto opt = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("repair", "Repairs a table a stopped writer left half-written");
  cmd->add_option("DIR", opt->dir, "Database directory")->required();
  cmd->add_option("TABLE", opt->table, "Table name");
  AddTablePasswordOption(*cmd, opt->password);
  AddRemoteOptions(*cmd, opt->remote);
  cmd->callback([opt, &exit] {
    TRepairReport r;
    if (!opt->remote.database.empty()) {
      // With a server's database the one positional argument is the table.
      if (!opt->table.empty()) throw CLI::ValidationError("DIR", "not taken with --remote-database");
      opt->table = opt->dir;
      TRemoteConnection connection(opt->remote);
      if (!opt->password.empty()) connection.Session().AddPassword(opt->password);
      r = connection.Session().OpenRemoteDatabase(opt->remote.database, false)->RepairTable(opt->table);
    } else {
      if (opt->table.empty()) throw CLI::RequiredError("TABLE");
      // The rebuild inserts every record's keys into every index.
      UseWholeTableIndexCache();
      app::TLocalTables tables(opt->dir, opt->password);
      r = tables.Directory().RepairTable(opt->table);
    }
    std::cout << "Table " << opt->table << " repaired: " << r.RecordCount << " records (" << r.CountedRecords
              << " counted by the header, " << r.RecoveredRecords << " recovered past the count, " << r.LeftOutSlots
              << " incomplete slots left out), " << r.IndexesRebuilt << " indexes rebuilt, " << r.FreedBlobBlocks
              << " BLOB blocks freed\n";
    exit.code = 0;
  });
}

}  // namespace gavrix::cli
