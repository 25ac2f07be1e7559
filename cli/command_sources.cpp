// gavrix sources (--source-dir DIR | --source-alias NAME [--aliases FILE]) [--table NAME]...
//                [--structure [--json]]
// Lists the tables of a source, and with --structure their fields, indexes
// and validity checks.
#include <iostream>
#include <memory>

#include "app/core/structure_report.h"
#include "bde/source_session.h"
#include "bde/source_table.h"
#include "cli/commands.h"
#include "platform/code_page.h"

namespace gavrix::cli {

// Registers the source options that `sources` and `transfer` share. The CLI parser only stops
// --source-dir and --source-alias from both being given; ResolveSource rejects a run that gives
// neither. table_help lets each command describe --table in its own words.
void AddSourceOptions(CLI::App& cmd, TSourceOptions& opt, const char* table_help) {
  auto* dir = cmd.add_option("--source-dir", opt.dir, "Directory of dBASE/FoxPro and Paradox tables");
  auto* alias = cmd.add_option("--source-alias", opt.alias, "Alias name from the aliases file");
  dir->excludes(alias);
  cmd.add_option("--aliases", opt.aliases_file, "Aliases file (default: aliases.ini beside the settings)")
      ->needs(alias);
  cmd.add_option("--table", opt.tables, table_help);
  cmd.add_option("--source-codepage", opt.codepage,
                 "Code page for tables that name none (Windows number or ICU name; a leading ! forces it)");
}

// Prepares the shared source session and returns the name later session calls take as the
// database: the alias when one is given, otherwise the directory.
std::string ResolveSource(const TSourceOptions& opt) {
  if (opt.dir.empty() && opt.alias.empty()) throw CLI::RequiredError("--source-dir or --source-alias");
  bde::TSourceSession& session = bde::Session();
  // The aliases file is loaded only for an alias. Without --aliases it comes from the session's
  // default path.
  if (!opt.alias.empty())
    session.LoadAliases(opt.aliases_file.empty() ? bde::TSourceSession::DefaultAliasesFile()
                                                 : std::filesystem::path(opt.aliases_file));
  // Set on the session before any table is listed or opened, so that those tables are read with
  // this code page.
  if (!opt.codepage.empty()) session.SetSourceCodePage(opt.codepage);
  return opt.alias.empty() ? opt.dir : opt.alias;
}

void AddSourcesCommand(CLI::App& app, TExit& exit) {
  struct Options {
    TSourceOptions source;
    bool structure = false, json = false;
  };
  auto opt = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("sources", "Lists source tables (and their structure)");
  AddSourceOptions(*cmd, opt->source, "Only these tables (repeatable)");
  auto* structure = cmd->add_flag("--structure", opt->structure, "Show fields, indexes and checks");
  cmd->add_flag("--json", opt->json, "One JSON object per table")->needs(structure);
  cmd->callback([opt, &exit] {
    bde::TSourceSession& session = bde::Session();
    std::string database = ResolveSource(opt->source);
    // An empty --table list means every table the session finds in the database.
    std::vector<std::string> tables = opt->source.tables.empty() ? session.TableNames(database) : opt->source.tables;
    const platform::TCodePage& ansi = platform::AnsiCodePage();
    for (const std::string& name : tables) {
      if (!opt->structure) {
        // Names are in the ANSI code page and are converted to UTF-8 for output.
        std::cout << ansi.ToUtf8(name) << '\n';
        continue;
      }
      bde::TSourceTable table(session);
      table.SetDatabaseName(database);
      table.SetTableName(name);
      table.Open();
      app::TStructureReport report = app::SourceStructure(table);
      // The report's table name is replaced by the UTF-8 form of the name given.
      report.Table = ansi.ToUtf8(name);
      std::cout << (opt->json ? app::ToJson(report) + "\n" : app::ToText(report));
      // Warnings go to standard error after this table's report, so standard output holds only
      // reports.
      for (const std::string& warning : table.TakeWarnings()) std::cerr << "Warning: " << warning << '\n';
    }
    exit.code = 0;
  });
}

}  // namespace gavrix::cli
