// A Gavrix server in this process on 127.0.0.1 (a free port) with the user
// "user"/"secret" and one database, "Sales", in a temporary directory; and
// the remote session component "Remote" pointed at it. The server's log
// lines are kept; a test may stop the server and start it again on the same
// port.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "components/gavrix_engine.h"
#include "components/gavrix_session.h"
#include "remote/remote_connector.h"
#include "server/server.h"
#include "tests/support/temp_dir.h"

namespace gavrix::remote {

class TSalesServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sales_dir_ = dir_.Path() / "sales";
    std::filesystem::create_directories(sales_dir_);
    config_.Port = 0;
    config_.Users = {{"user", "secret"}};
    config_.Databases = {{"Sales", sales_dir_.string()}};
    StartServer();
    InstallRemoteSessions();
    remote_ = std::make_unique<TGavrixSession>("Remote");
    remote_->SetSessionType(TSessionType::stRemote);
    remote_->SetRemotePort(server_->Port());
    remote_->SetRemoteUser("user");
    remote_->SetRemotePassword("secret");
  }
  void TearDown() override {
    remote_.reset();
    server_.reset();
    TGavrixSession::SetRemoteConnector(nullptr);
    DefaultEngine().SetActive(false);
  }
  void StartServer() {
    server_ = std::make_unique<server::TServer>(config_, [this](std::string_view line) {
      std::lock_guard lock(log_mutex_);
      server_log_.emplace_back(line);
    });
    server_->Start();
    config_.Port = server_->Port();  // a restart comes back on the same port
  }
  bool ServerLogged(std::string_view part) {
    std::lock_guard lock(log_mutex_);
    for (const std::string& line : server_log_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  gavrix::test::TTempDir dir_;
  std::filesystem::path sales_dir_;
  server::TServerConfig config_;
  std::unique_ptr<server::TServer> server_;
  std::unique_ptr<TGavrixSession> remote_;
  std::mutex log_mutex_;
  std::vector<std::string> server_log_;
};

}  // namespace gavrix::remote
