// TServer: the Gavrix database server. It listens on one TCP address and
// runs one thread per connection, at most MaxConnections of them serving
// clients; a connection over that (or from a blocked address) is answered
// with the refusal on a short-lived thread of its own, of which there are
// at most kRefusalThreads (further connections are closed unanswered).
//
// Life cycle: constructed -> Start (binds, starts the accept thread) ->
// Stop (closes the listener and every connection, waits for their threads,
// then closes every session and so every open table). Stop is idempotent
// and runs from the destructor too.
//
// Thread-safety: Start, Stop and Port are called by the owner's thread;
// everything else runs on the server's own threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/tcp_socket.h"
#include "server/server_config.h"
#include "server/server_connection.h"
#include "server/server_log.h"
#include "server/server_session.h"

namespace gavrix::server {

inline constexpr std::size_t kRefusalThreads = 8;

class TServer {
 public:
  explicit TServer(TServerConfig config, TServerLog::TSink log_sink = {});
  ~TServer();
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;

  // Binds the address and port (port 0 picks a free one) and starts
  // accepting; raises platform::ESocketError when it cannot bind.
  void Start();
  std::int32_t Port() const noexcept { return listener_.Port(); }
  void Stop();

  const TServerConfig& Config() const noexcept { return config_; }
  // Sessions the server keeps (connected or waiting for a reconnect).
  std::size_t SessionCount() const { return sessions_.Count(); }

 private:
  struct TConnectionThread {
    platform::TTcpSocket socket;
    std::string peer;
    std::uint16_t refusal = 0;
    std::chrono::steady_clock::time_point accepted;
    std::thread thread;
    std::atomic<bool> done = false;
  };

  void AcceptLoop();
  void Admit(platform::TTcpSocket socket);
  void RunConnection(TConnectionThread& c);
  void JoinFinished();
  // Waits that long, or less when the server stops.
  void PauseUnlessStopping(std::chrono::milliseconds pause);

  TServerConfig config_;
  TServerLog log_;
  TSessionRegistry sessions_;
  TLoginThrottle throttle_;
  TServerContext context_;
  platform::TTcpListener listener_;
  std::thread accept_thread_;
  std::atomic<bool> stopping_ = false;
  bool started_ = false;

  std::mutex mutex_;  // guards connections_ and the counts
  std::condition_variable stop_signal_;
  std::list<std::unique_ptr<TConnectionThread>> connections_;
  std::size_t serving_ = 0;
  std::size_t refusing_ = 0;
};

}  // namespace gavrix::server
