// gavrix: the command-line face of Gavrix Transfer. One binary, one file per
// subcommand; all work is done by the libraries it links.
#include <iostream>
#include <string>

#include "cli/commands.h"
#include "app/core/version.h"
#include "engine/core/data_engine.h"
#include "engine/core/errors.h"
#include "remote/remote_connector.h"

int main(int argc, char** argv) {
  CLI::App app{"Gavrix Transfer: copies Paradox and dBASE/FoxPro tables into Gavrix engine tables", "gavrix"};
  app.set_version_flag("--version",
                       std::string("gavrix (Gavrix Transfer) ") + GAVRIX_PRODUCT_VERSION + ", engine " +
                           std::string(gavrix::kEngineVersion));
  app.require_subcommand(1);
  gavrix::remote::InstallRemoteSessions();
  gavrix::cli::TExit exit;
  gavrix::cli::AddErrorCommand(app, exit);
  gavrix::cli::AddTransferCommand(app, exit);
  gavrix::cli::AddSourcesCommand(app, exit);
  gavrix::cli::AddTablesCommand(app, exit);
  gavrix::cli::AddStructureCommand(app, exit);
  gavrix::cli::AddDumpCommand(app, exit);
  gavrix::cli::AddFindCommand(app, exit);
  gavrix::cli::AddVerifyCommand(app, exit);
  gavrix::cli::AddRepairCommand(app, exit);
  gavrix::cli::AddServerCommand(app, exit);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here with status 0; usage errors with 2.
    int rc = app.exit(e);
    return rc == 0 ? 0 : 2;
  } catch (const gavrix::EGavrixEngineError& e) {
    // Some codes' texts have no place for the index they concern (a corrupt
    // index page names only the table): the index is said after the text.
    std::string text = e.what();
    const std::string& index = e.Info().ErrorIndexName;
    if (!index.empty() && text.find("'" + index + "'") == std::string::npos) text += " (index '" + index + "')";
    std::cerr << text << '\n';
    return 1;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return exit.code;
}
