// gavrix server --config FILE: runs the database server until SIGINT or
// SIGTERM, then closes every connection and every open table.
#include <iostream>

#include "cli/commands.h"
#include "platform/signals.h"
#include "server/server.h"

namespace gavrix::cli {

void AddServerCommand(CLI::App& app, TExit& exit) {
  auto config_file = std::make_shared<std::string>();
  CLI::App* cmd = app.add_subcommand("server", "Runs the database server");
  cmd->add_option("--config", *config_file, "Server configuration (INI, readable by its owner only)")->required();
  cmd->callback([config_file, &exit] {
    server::TServerConfig config = server::LoadServerConfig(*config_file);
    // Before any thread starts, so that every thread leaves the signals to Wait.
    platform::TTerminationSignals signals;
    server::TServer srv(std::move(config));
    srv.Start();
    const std::string_view signal = signals.Wait();
    std::cerr << "Gavrix server: " << signal << " received, stopping\n";
    srv.Stop();
    exit.code = 0;
  });
}

}  // namespace gavrix::cli
