// gavrix repair DIR TABLE [--password P]: makes a table that a writer left
// half-written (a killed transfer, a machine that stopped) whole again: the
// whole records written past the header's count are taken in, the BLOB
// blocks no record holds are freed and every index is built afresh. Prints
// what the table holds afterwards; exit 1 when the table cannot be opened
// or written.
#include <iostream>

#include "app/core/local_tables.h"
#include "cli/commands.h"
#include "engine/table/table_repair.h"

namespace gavrix::cli {

void AddRepairCommand(CLI::App& app, TExit& exit) {
  struct Options {
    std::string dir, table, password;
  };
  auto opt = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("repair", "Repairs a table a stopped writer left half-written");
  cmd->add_option("DIR", opt->dir, "Database directory")->required();
  cmd->add_option("TABLE", opt->table, "Table name")->required();
  cmd->add_option("--password", opt->password, "Table password");
  cmd->callback([opt, &exit] {
    // The rebuild inserts every record's keys into every index.
    UseWholeTableIndexCache();
    app::TLocalTables tables(opt->dir, opt->password);
    const TRepairReport r = RepairTable(tables.Directory(), opt->table);
    std::cout << "Table " << opt->table << " repaired: " << r.RecordCount << " records (" << r.CountedRecords
              << " counted by the header, " << r.RecoveredRecords << " recovered past the count, " << r.LeftOutSlots
              << " incomplete slots left out), " << r.IndexesRebuilt << " indexes rebuilt, " << r.FreedBlobBlocks
              << " BLOB blocks freed\n";
    exit.code = 0;
  });
}

}  // namespace gavrix::cli
