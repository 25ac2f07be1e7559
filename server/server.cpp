#include "server/server.h"

#include <algorithm>

#include "engine/core/data_engine.h"
#include "platform/memory.h"

namespace gavrix::server {
namespace {

constexpr int kAcceptPollMs = 200;
constexpr std::size_t kReceiveStep = remote::kBufferStep;

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return int(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
}

// Reads from a connection's socket with the waits of its state: before
// login everything must arrive by the login deadline; after it a new
// message may take as long as the client likes, while one that has begun
// must keep arriving.
class TSocketSource : public TByteSource {
 public:
  TSocketSource(platform::TTcpSocket& socket, std::chrono::steady_clock::time_point login_deadline,
                std::chrono::milliseconds stall)
      : socket_(socket), login_deadline_(login_deadline), stall_(stall) {}
  void SetConnection(const TServerConnection* c) noexcept { connection_ = c; }

  std::ptrdiff_t Read(std::uint8_t* data, std::size_t size, bool first) override {
    int timeout = first ? -1 : int(stall_.count());
    if (!connection_ || !connection_->LoggedIn()) {
      const int left = MillisecondsLeft(login_deadline_);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    try {
      // Most of a message is there by the time its first bytes are: take it
      // without a wait when it is. A new request is waited for at once.
      if (!first) {
        const std::ptrdiff_t now = socket_.ReceiveNow(data, std::min(size, kReceiveStep));
        if (now != platform::TTcpSocket::kNothingYet) return now;
      }
      if (!socket_.WaitReadable(timeout)) return kReadTimedOut;
      return std::ptrdiff_t(socket_.Receive(data, std::min(size, kReceiveStep)));
    } catch (const platform::ESocketError&) {
      return 0;
    }
  }

 private:
  platform::TTcpSocket& socket_;
  std::chrono::steady_clock::time_point login_deadline_;
  std::chrono::milliseconds stall_;
  const TServerConnection* connection_ = nullptr;
};

}  // namespace

TServer::TServer(TServerConfig config, TServerLog::TSink log_sink)
    : config_(std::move(config)),
      log_(std::move(log_sink)),
      sessions_(config_),
      throttle_(config_.LoginThrottle),
      context_{.config = config_, .sessions = sessions_, .log = log_, .throttle = &throttle_} {}

TServer::~TServer() { Stop(); }

void TServer::Start() {
  if (started_) return;
  if (!Engine().Active()) Engine().Activate();
  listener_ = platform::TTcpListener::Listen(config_.Address, config_.Port);
  started_ = true;
  stopping_ = false;
  log_.Line("Gavrix server " + std::string(kEngineVersion) + " listening on " + config_.Address + ":" +
            std::to_string(listener_.Port()));
  // Said once, at start: the configuration stays readable to whoever reads
  // it over the owner's shoulder or from a backup.
  std::string plain;
  for (const std::string& name : config_.PlainPasswordUsers()) plain += (plain.empty() ? "'" : ", '") + name + "'";
  if (!plain.empty())
    log_.Line("Warning: the configuration keeps the password of " + plain +
              " in plain text; put the hash that gavrix server --hash-password prints in its place");
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

void TServer::Stop() {
  if (!started_) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  listener_.Shutdown();
  if (accept_thread_.joinable()) accept_thread_.join();
  listener_.Close();
  {
    std::lock_guard lock(mutex_);
    for (auto& c : connections_) c->socket.Shutdown();
  }
  // The threads finish the request they are running (the sockets are shut,
  // so no new one arrives) and end.
  for (auto& c : connections_)
    if (c->thread.joinable()) c->thread.join();
  connections_.clear();
  // Freeing the sessions closes their cursors and tables.
  const std::size_t count = sessions_.TakeAll().size();
  log_.Line("Gavrix server stopped; " + std::to_string(count) + " session(s) closed");
  started_ = false;
}

void TServer::AcceptLoop() {
  while (!stopping_) {
    platform::TTcpSocket socket = listener_.Accept(kAcceptPollMs);
    JoinFinished();
    sessions_.ExpireDetached(std::chrono::steady_clock::now());
    if (socket.Valid() && !stopping_) Admit(std::move(socket));
  }
}

void TServer::Admit(platform::TTcpSocket socket) {
  auto c = std::make_unique<TConnectionThread>();
  c->peer = socket.PeerAddress();
  c->accepted = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  if (config_.IsBlocked(c->peer)) {
    c->refusal = GAVRIX_REMOTEADDRESSBLOCK;
  } else if (serving_ >= config_.MaxConnections) {
    c->refusal = GAVRIX_REMOTEMAXCONNECT;
  }
  if (c->refusal != 0 && refusing_ >= kRefusalThreads) {
    log_.Line("Connection from " + c->peer + " closed unanswered: too many connections waiting for refusal");
    return;  // the socket closes
  }
  ++(c->refusal ? refusing_ : serving_);
  c->socket = std::move(socket);
  TConnectionThread& ref = *c;
  connections_.push_back(std::move(c));
  ref.thread = std::thread([this, &ref] { RunConnection(ref); });
}

void TServer::RunConnection(TConnectionThread& c) {
  {
    TSocketSource source(c.socket, c.accepted + config_.LoginTimeout, config_.MessageStallTimeout);
    TServerConnection connection(
        context_, c.peer, c.refusal, [&c](std::span<const std::uint8_t> bytes) { c.socket.SendAll(bytes.data(), bytes.size()); },
        [this](std::chrono::milliseconds pause) { PauseUnlessStopping(pause); }, [&c] { c.socket.Shutdown(); });
    source.SetConnection(&connection);
    remote::TWireMessage request;
    TFrameReader reader;
    while (!stopping_) {
      const TFrameResult r = reader.Read(source, request, config_.MaxMessageSize);
      if (r != TFrameResult::frComplete) {
        connection.Close(r == TFrameResult::frTimedOut ? "no login in time" : FrameResultText(r));
        break;
      }
      if (!connection.Handle(request)) break;
    }
    if (stopping_) connection.Close("server stopping");
  }
  std::lock_guard lock(mutex_);
  --(c.refusal ? refusing_ : serving_);
  c.socket.Shutdown();
  c.done = true;
}

void TServer::JoinFinished() {
  std::list<std::unique_ptr<TConnectionThread>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) c->thread.join();
  if (!finished.empty()) platform::ReturnFreeMemory();
}

void TServer::PauseUnlessStopping(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  stop_signal_.wait_for(lock, pause, [this] { return stopping_.load(); });
}

}  // namespace gavrix::server
