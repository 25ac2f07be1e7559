// gavrix verify DIR TABLE [--password P]: the consistency check; one line per
// problem, exit 1 when it found any.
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
  cmd->add_option("--password", opt->password, "Table password");
  cmd->callback([opt, &exit] {
    // Every record's key is looked up in every index.
    UseWholeTableIndexCache();
    app::TLocalTables tables(opt->dir, opt->password);
    const std::vector<std::string> problems = VerifyTable(tables.Directory(), opt->table);
    for (const std::string& p : problems) std::cout << p << '\n';
    exit.code = problems.empty() ? 0 : 1;
  });
}

}  // namespace gavrix::cli
