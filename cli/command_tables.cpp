// gavrix tables (DIR | --remote-database NAME [remote options]): lists the
// Gavrix tables of a directory or of a database on a server.
#include <iostream>

#include "app/core/local_tables.h"
#include "cli/commands.h"
#include "platform/code_page.h"

namespace gavrix::cli {

void AddTablesCommand(CLI::App& app, TExit& exit) {
  struct Options {
    std::string dir;
    TRemoteOptions remote;
  };
  auto opt = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("tables", "Lists Gavrix tables");
  auto* dir = cmd->add_option("DIR", opt->dir, "Database directory");
  dir->excludes(AddRemoteOptions(*cmd, opt->remote));
  cmd->callback([opt, &exit] {
    std::vector<std::string> names;
    if (!opt->remote.database.empty()) {
      TRemoteConnection connection(opt->remote);
      names = connection.Session().OpenRemoteDatabase(opt->remote.database, false)->TableNames();
    } else {
      if (opt->dir.empty()) throw CLI::RequiredError("DIR or --remote-database");
      names = app::TLocalTables(opt->dir, {}).Directory().TableNames();
    }
    for (const std::string& name : names) std::cout << platform::AnsiCodePage().ToUtf8(name) << '\n';
    exit.code = 0;
  });
}

}  // namespace gavrix::cli
