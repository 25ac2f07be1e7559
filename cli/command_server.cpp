// gavrix server --config FILE: runs the database server until SIGINT or
// SIGTERM, then closes every connection and every open table.
// gavrix server --hash-password: prints the hash of a password for the
// configuration's [Users] section. On a terminal the password is asked
// twice without echo; otherwise it is the first line of standard input.
#include <iostream>

#include "cli/commands.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "server/password_hash.h"
#include "server/server.h"

namespace gavrix::cli {
namespace {

std::string PasswordToHash() {
  if (!platform::StdinIsTerminal()) {
    std::string line;
    if (!std::getline(std::cin, line)) throw std::runtime_error("No password on standard input");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) throw std::runtime_error("The password on standard input is empty");
    return line;
  }
  const std::optional<std::string> first = platform::ReadLine("Password: ", true);
  if (!first || first->empty()) throw std::runtime_error("No password given");
  const std::optional<std::string> again = platform::ReadLine("The same password again: ", true);
  if (!again || *again != *first) throw std::runtime_error("The two passwords differ; nothing was hashed");
  return *first;
}

}  // namespace

void AddServerCommand(CLI::App& app, TExit& exit) {
  struct Options {
    std::string config_file;
    bool hash_password = false;
  };
  auto opt = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("server", "Runs the database server");
  auto* config =
      cmd->add_option("--config", opt->config_file, "Server configuration (INI, readable by its owner only)");
  cmd->add_flag("--hash-password", opt->hash_password,
                "Print the hash of a password for a [Users] line (asked on a terminal, else read from standard "
                "input), then end")
      ->excludes(config);
  cmd->callback([opt, &exit] {
    if (opt->hash_password) {
      std::cout << server::HashPassword(PasswordToHash()) << '\n';
      exit.code = 0;
      return;
    }
    if (opt->config_file.empty()) throw CLI::RequiredError("--config");
    server::TServerConfig config = server::LoadServerConfig(opt->config_file);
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
