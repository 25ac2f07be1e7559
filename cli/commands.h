// The gavrix tool's subcommands. Each Add* function registers one subcommand
// on the application and its callback; the callback returns the exit status
// (0 success, 1 an operation failed, 2 wrong usage) through the shared slot.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace gavrix::cli {

struct TExit {
  int code = 0;
};

// The source options shared by `sources` and `transfer`.
struct TSourceOptions {
  std::string dir, alias, aliases_file, codepage;
  std::vector<std::string> tables;
};
void AddSourceOptions(CLI::App& cmd, TSourceOptions& opt, const char* table_help);
// Loads the aliases and code page the options name into the source session
// and returns the database name (alias or directory); usage error when
// neither is given.
std::string ResolveSource(const TSourceOptions& opt);

void AddErrorCommand(CLI::App& app, TExit& exit);
void AddSourcesCommand(CLI::App& app, TExit& exit);
void AddTransferCommand(CLI::App& app, TExit& exit);
void AddTablesCommand(CLI::App& app, TExit& exit);
void AddStructureCommand(CLI::App& app, TExit& exit);
void AddDumpCommand(CLI::App& app, TExit& exit);
void AddVerifyCommand(CLI::App& app, TExit& exit);
void AddServerCommand(CLI::App& app, TExit& exit);

}  // namespace gavrix::cli
