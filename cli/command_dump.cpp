// gavrix dump DIR TABLE [--index NAME] [--password P]: the records as CSV,
// in natural order or in the order of an index.
#include <iostream>

#include "app/core/local_tables.h"
#include "app/core/table_dump.h"
#include "cli/commands.h"
#include "platform/code_page.h"

namespace gavrix::cli {

void AddDumpCommand(CLI::App& app, TExit& exit) {
  struct Options {
    std::string dir, table, index, password;
  };
  auto opt = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("dump", "Records as CSV");
  cmd->add_option("DIR", opt->dir, "Database directory")->required();
  cmd->add_option("TABLE", opt->table, "Table name")->required();
  auto* index = cmd->add_option("--index", opt->index, "Walk this index (Primary: the primary index)");
  cmd->add_option("--password", opt->password, "Table password");
  cmd->callback([opt, index, &exit] {
    app::TLocalTables tables(opt->dir, opt->password);
    auto cursor = tables.Open(opt->table);
    if (index->count())
      cursor->SetIndex(std::string_view(opt->index));
    else
      cursor->SetIndex(TDataCursor::kNaturalOrder);
    app::WriteCsv(*cursor, std::cout, platform::AnsiCodePage());
    exit.code = 0;
  });
}

}  // namespace gavrix::cli
