// gavrix tables DIR: lists the Gavrix tables of a directory.
#include <iostream>

#include "app/core/local_tables.h"
#include "cli/commands.h"
#include "platform/code_page.h"

namespace gavrix::cli {

void AddTablesCommand(CLI::App& app, TExit& exit) {
  auto dir = std::make_shared<std::string>();
  CLI::App* cmd = app.add_subcommand("tables", "Lists Gavrix tables");
  cmd->add_option("DIR", *dir, "Database directory")->required();
  cmd->callback([dir, &exit] {
    app::TLocalTables tables(*dir, {});
    for (const std::string& name : tables.Directory().TableNames())
      std::cout << platform::AnsiCodePage().ToUtf8(name) << '\n';
    exit.code = 0;
  });
}

}  // namespace gavrix::cli
