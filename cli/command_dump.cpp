// gavrix dump DIR TABLE [--index NAME [--from KEY --to KEY]] [--password P]:
// the records as CSV, in natural order or in the order of an index; with
// --from and --to only the records whose key lies between the two,
// inclusive (each KEY one CSV row of the index's first key fields).
// gavrix dump --remote-database NAME [remote options] TABLE [...]: the
// records of a table on a server, read by record blocks, the same way.
#include <iostream>
#include <stdexcept>

#include "app/core/local_tables.h"
#include "app/core/table_dump.h"
#include "cli/commands.h"
#include "engine/table/table_definition.h"
#include "platform/code_page.h"

namespace gavrix::cli {
namespace {

// The range the options give on the cursor's current index.
void SetKeyRange(TEngineCursor& cursor, const std::string& from, const std::string& to) {
  const TIndexKey start = ParseIndexKey(cursor, from);
  const TIndexKey end = ParseIndexKey(cursor, to);
  cursor.SetRange(start.Record, start.FieldCount, end.Record, end.FieldCount);
}

}  // namespace

void AddDumpCommand(CLI::App& app, TExit& exit) {
  struct Options {
    std::string dir, table, index, password, from, to;
    TRemoteOptions remote;
  };
  auto opt = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("dump", "Records as CSV");
  cmd->add_option("DIR", opt->dir, "Database directory")->required();
  cmd->add_option("TABLE", opt->table, "Table name");
  auto* index = cmd->add_option("--index", opt->index, "Walk this index (Primary: the primary index)");
  auto* from = cmd->add_option("--from", opt->from, "First key of the range (CSV row of the index's key fields)");
  auto* to = cmd->add_option("--to", opt->to, "Last key of the range, inclusive");
  from->needs(index)->needs(to);
  to->needs(from);
  AddTablePasswordOption(*cmd, opt->password);
  AddRemoteOptions(*cmd, opt->remote);
  cmd->callback([opt, index, from, &exit] {
    if (!opt->remote.database.empty()) {
      // With a server's database the one positional argument is the table.
      if (!opt->table.empty()) throw CLI::ValidationError("DIR", "not taken with --remote-database");
      TRemoteConnection connection(opt->remote);
      if (!opt->password.empty()) connection.Session().AddPassword(opt->password);
      auto cursor = connection.OpenReader(opt->remote.database, opt->dir, index->count() ? opt->index : "");
      if (from->count()) SetKeyRange(*cursor, opt->from, opt->to);
      app::WriteCsv(*cursor, std::cout, platform::AnsiCodePage());
      exit.code = 0;
      return;
    }
    if (opt->table.empty()) throw CLI::RequiredError("TABLE");
    app::TLocalTables tables(opt->dir, opt->password);
    auto cursor = tables.Open(opt->table);
    if (index->count())
      SelectIndex(*cursor, opt->index);
    else
      cursor->SetIndex(TDataCursor::kNaturalOrder);
    if (from->count()) SetKeyRange(*cursor, opt->from, opt->to);
    app::WriteCsv(*cursor, std::cout, platform::AnsiCodePage());
    exit.code = 0;
  });
}

}  // namespace gavrix::cli
