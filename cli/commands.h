// The gavrix tool's subcommands. Each Add* function registers one subcommand
// on the application and its callback; the callback returns the exit status
// (0 success, 1 an operation failed, 2 wrong usage) through the shared slot.
#pragma once

#include <CLI/CLI.hpp>

namespace gavrix::cli {

struct TExit {
  int code = 0;
};

void AddErrorCommand(CLI::App& app, TExit& exit);
void AddSourcesCommand(CLI::App& app, TExit& exit);
void AddTransferCommand(CLI::App& app, TExit& exit);
void AddTablesCommand(CLI::App& app, TExit& exit);
void AddStructureCommand(CLI::App& app, TExit& exit);
void AddDumpCommand(CLI::App& app, TExit& exit);
void AddVerifyCommand(CLI::App& app, TExit& exit);

}  // namespace gavrix::cli
