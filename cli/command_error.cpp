// gavrix error CODE [--table T] [--field F] [--index I] [--database D]
//                   [--server S] [--user U] [--message M]
// Prints the engine's full message for an error code.
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>

#include "cli/commands.h"
#include "engine/core/errors.h"

namespace gavrix::cli {

void AddErrorCommand(CLI::App& app, TExit& exit) {
  struct Options {
    unsigned code = 0;
    TErrorInfo info;
  };
  auto opt = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("error", "Prints the engine's message for an error code");
  cmd->add_option("CODE", opt->code, "Engine error code (0-65535)")
      ->required()
      ->check(CLI::Range(0u, unsigned(std::numeric_limits<std::uint16_t>::max())));
  cmd->add_option("--table", opt->info.ErrorTableName, "Table name");
  cmd->add_option("--field", opt->info.ErrorFieldName, "Field name");
  cmd->add_option("--index", opt->info.ErrorIndexName, "Index name");
  cmd->add_option("--database", opt->info.ErrorDatabaseName, "Database name");
  cmd->add_option("--server", opt->info.ErrorServerName, "Server name or address");
  cmd->add_option("--user", opt->info.ErrorUserName, "User name");
  cmd->add_option("--message", opt->info.ErrorMessage, "Free message text");
  cmd->callback([opt, &exit] {
    opt->info.ErrorCode = static_cast<std::uint16_t>(opt->code);
    std::cout << EngineErrorMessage(opt->info) << '\n';
    exit.code = 0;
  });
}

}  // namespace gavrix::cli
