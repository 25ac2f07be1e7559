// gavrix find DIR TABLE --index NAME KEY [--nearest] [--password P]: the
// header and the first record whose key in the index equals KEY (one CSV
// row of the index's first key fields), as `dump` writes them; with
// --nearest the first record at or after KEY. Exit 1 with "No record with
// key ..." when there is none.
// gavrix find --remote-database NAME [remote options] TABLE --index NAME KEY:
// the same on a table of a server.
#include <iostream>
#include <stdexcept>

#include "app/core/local_tables.h"
#include "app/core/table_dump.h"
#include "cli/commands.h"
#include "platform/code_page.h"

namespace gavrix::cli {
namespace {

// Positions the cursor by the key and writes what it found.
void FindAndWrite(TEngineCursor& cursor, const std::string& index, const std::string& key_text, bool nearest) {
  SelectIndex(cursor, index);
  const TIndexKey key = ParseIndexKey(cursor, key_text);
  const bool found =
      nearest ? cursor.FindNearest(key.Record, key.FieldCount) : cursor.FindKey(key.Record, key.FieldCount);
  if (!found || !cursor.OnRecord())
    throw std::runtime_error("No record with key '" + key_text + "'" + (nearest ? " or after it" : "") +
                             " in the index '" + index + "' of the table '" + cursor.TableName() + "'");
  const platform::TCodePage& page = platform::AnsiCodePage();
  app::WriteCsvHeader(cursor, std::cout, page);
  app::WriteCsvRecord(cursor, cursor.Layout().Fields, std::cout, page);
}

}  // namespace

void AddFindCommand(CLI::App& app, TExit& exit) {
  struct Options {
    std::vector<std::string> args;
    std::string index, password;
    bool nearest = false;
    TRemoteOptions remote;
  };
  auto opt = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("find", "The first record with a key, as CSV");
  cmd->add_option("ARGS", opt->args, "DIR TABLE KEY (TABLE KEY with --remote-database); KEY: CSV row of key values")
      ->required();
  cmd->add_option("--index", opt->index, "The index to search (Primary: the primary index)")->required();
  cmd->add_flag("--nearest", opt->nearest, "The first record at or after the key");
  AddTablePasswordOption(*cmd, opt->password);
  AddRemoteOptions(*cmd, opt->remote);
  cmd->callback([opt, &exit] {
    const bool remote = !opt->remote.database.empty();
    const std::size_t wanted = remote ? 2 : 3;
    if (opt->args.size() != wanted)
      throw CLI::ValidationError("ARGS", remote ? "TABLE KEY expected with --remote-database" : "DIR TABLE KEY expected");
    if (remote) {
      TRemoteConnection connection(opt->remote);
      if (!opt->password.empty()) connection.Session().AddPassword(opt->password);
      auto cursor = connection.OpenReader(opt->remote.database, opt->args[0], "");
      FindAndWrite(*cursor, opt->index, opt->args[1], opt->nearest);
    } else {
      app::TLocalTables tables(opt->args[0], opt->password);
      auto cursor = tables.Open(opt->args[1]);
      FindAndWrite(*cursor, opt->index, opt->args[2], opt->nearest);
    }
    exit.code = 0;
  });
}

}  // namespace gavrix::cli
