// gavrix dump DIR TABLE [--index NAME] [--password P]: the records as CSV,
// in natural order or in the order of an index.
// gavrix dump --remote-database NAME [remote options] TABLE [--index NAME]:
// the records of a table on a server, read by record blocks, in natural
// order or in the order of an index.
#include <iostream>
#include <stdexcept>

#include "app/core/local_tables.h"
#include "app/core/table_dump.h"
#include "cli/commands.h"
#include "engine/index/index_file.h"
#include "engine/table/data_table.h"
#include "engine/table/table_definition.h"
#include "platform/code_page.h"

namespace gavrix::cli {
namespace {

// The index of that name ("Primary" the primary index); an unknown name is
// an error that lists the table's index names.
void SetIndexByName(TDataCursor& cursor, const std::string& name) {
  const int secondary = int(cursor.Table().Index().SecondaryCount());
  std::string names;
  for (int k = 0; k <= secondary; ++k) {
    const std::string n = cursor.IndexName(k);
    if (SameNameNoCase(n, name)) return cursor.SetIndex(k);
    names += (k ? ", " : "") + n;
  }
  throw std::runtime_error("Index '" + name + "' not found; the indexes of the table '" + cursor.TableName() +
                           "' are " + names);
}

}  // namespace

void AddDumpCommand(CLI::App& app, TExit& exit) {
  struct Options {
    std::string dir, table, index, password;
    TRemoteOptions remote;
  };
  auto opt = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("dump", "Records as CSV");
  cmd->add_option("DIR", opt->dir, "Database directory")->required();
  cmd->add_option("TABLE", opt->table, "Table name");
  auto* index = cmd->add_option("--index", opt->index, "Walk this index (Primary: the primary index)");
  AddTablePasswordOption(*cmd, opt->password);
  AddRemoteOptions(*cmd, opt->remote);
  cmd->callback([opt, index, &exit] {
    if (!opt->remote.database.empty()) {
      // With a server's database the one positional argument is the table.
      if (!opt->table.empty()) throw CLI::ValidationError("DIR", "not taken with --remote-database");
      TRemoteConnection connection(opt->remote);
      if (!opt->password.empty()) connection.Session().AddPassword(opt->password);
      auto cursor = connection.OpenReader(opt->remote.database, opt->dir, index->count() ? opt->index : "");
      app::WriteCsv(*cursor, std::cout, platform::AnsiCodePage());
      exit.code = 0;
      return;
    }
    if (opt->table.empty()) throw CLI::RequiredError("TABLE");
    app::TLocalTables tables(opt->dir, opt->password);
    auto cursor = tables.Open(opt->table);
    if (index->count())
      SetIndexByName(*cursor, opt->index);
    else
      cursor->SetIndex(TDataCursor::kNaturalOrder);
    app::WriteCsv(*cursor, std::cout, platform::AnsiCodePage());
    exit.code = 0;
  });
}

}  // namespace gavrix::cli
