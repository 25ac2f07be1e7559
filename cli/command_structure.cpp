// gavrix structure DIR TABLE [--password P] [--json]: fields and indexes of a
// Gavrix table, with what its descriptors add (character case, compression,
// text index).
#include <iostream>

#include "app/core/structure_report.h"
#include "cli/commands.h"

namespace gavrix::cli {

void AddStructureCommand(CLI::App& app, TExit& exit) {
  struct Options {
    std::string dir, table, password;
    bool json = false;
  };
  auto opt = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("structure", "Fields and indexes of a Gavrix table");
  cmd->add_option("DIR", opt->dir, "Database directory")->required();
  cmd->add_option("TABLE", opt->table, "Table name")->required();
  AddTablePasswordOption(*cmd, opt->password);
  cmd->add_flag("--json", opt->json, "One JSON object");
  cmd->callback([opt, &exit] {
    const app::TStructureReport report = app::GavrixStructure(opt->dir, opt->table, opt->password);
    std::cout << (opt->json ? app::ToJson(report) + "\n" : app::ToText(report));
    exit.code = 0;
  });
}

}  // namespace gavrix::cli
