/*
 * Wraps IPv4 TCP client sockets and listeners over POSIX calls, with each object owning one
 * descriptor (-1 when it has none) and moves handing it over. Failures throw ESocketError through
 * Fail with the errno text, and EINTR is retried wherever a call can be interrupted. Connect takes
 * the port from a service name or a number, and the address from a host lookup or a literal, then
 * connects and turns off send coalescing. Listen binds and reports the bound port, while Accept
 * polls with a timeout and returns an empty socket when nothing was taken. WaitReadable spins
 * briefly before sleeping, limited by a process-wide count of spinning threads.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/os_error.h"

namespace gavrix::platform {
namespace {

// An err of 0 means the text alone, which is used for validation failures that have no errno.
[[noreturn]] void Fail(int err, std::string_view what) {
  std::string text(what);
  if (err != 0) text += ": " + ErrnoText(err);
  throw ESocketError(err, text);
}

// The time WaitReadable polls without sleeping before it falls back to a sleeping poll.
constexpr std::chrono::microseconds kSpinBeforeSleeping{200};

// TCP_NODELAY sends small requests and replies at once instead of holding them back to coalesce;
// the result is ignored.
void SetNoDelay(int fd) noexcept {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Polls one descriptor for readability; EINTR restarts with the time left
// unchanged (a signal only shortens nothing a caller relies on).
bool PollReadable(int fd, int timeout_ms) {
  // timeout_ms follows poll: 0 returns at once and a negative value waits without limit. A
  // positive result also covers an error or hangup that poll reports, and the following receive
  // then surfaces it.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) Fail(errno, "poll");
  }
}

// For example, "host" and 3050 give "host:3050".
std::string Endpoint(std::string_view host, std::uint16_t port) {
  return std::string(host) + ":" + std::to_string(port);
}

}  // namespace

// The own descriptor is closed first so it is not leaked; a self-move changes nothing.
TTcpSocket& TTcpSocket::operator=(TTcpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

TTcpSocket TTcpSocket::Connect(std::string_view host, std::string_view address, std::string_view service,
                               std::int32_t port) {
  // When both are given, host takes precedence over address.
  if (host.empty() && address.empty()) Fail(0, "No address specified");
  // Narrowing is harmless here, because the value is either replaced by the service's port or
  // rejected by the range check below.
  std::uint16_t port_number = std::uint16_t(port);
  if (!service.empty()) {
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    std::string name(service);
    // This is the reentrant lookup, with buffer holding the entry's strings; s_port is in network
    // byte order, hence the ntohs here and the htons below.
    if (::getservbyname_r(name.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
      Fail(0, "Unknown service '" + name + "'");
    port_number = ntohs(std::uint16_t(found->s_port));
  } else if (port < 0 || port > 65535) {
    Fail(0, "Invalid port " + std::to_string(port));
  }

  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port_number);
  const std::string name(host.empty() ? address : host);
  if (host.empty()) {
    if (::inet_pton(AF_INET, name.c_str(), &target.sin_addr) != 1) Fail(0, "Invalid address '" + name + "'");
  } else {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0 || list == nullptr) Fail(0, "Unknown host '" + name + "': " + ::gai_strerror(rc));
    // Only the first IPv4 result is used.
    target.sin_addr = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
    ::freeaddrinfo(list);
  }

  // SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
  TTcpSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.Valid()) Fail(errno, "socket");
  for (;;) {
    if (::connect(s.fd_, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) break;
    if (errno == EINTR) continue;
    Fail(errno, "connect to " + Endpoint(name, port_number));
  }
  SetNoDelay(s.fd_);
  return s;
}

bool TTcpSocket::WaitReadable(int timeout_ms) {
  if (!Valid()) Fail(EBADF, "wait on a closed socket");
  // The protocol is one request, one reply: the answer usually comes within
  // tens of microseconds. Sleeping in poll() at once lets an idle processor
  // drop into a deep idle state (or a virtual one halt), and waking it again
  // costs more than the exchange itself. Look again without sleeping for a
  // short while first; only a slow answer pays for the sleep. Spinning
  // threads take processors from working ones, so only a few of a
  // process's threads spin at a time (a busy server's others sleep).
  if (timeout_ms != 0) {
    // Shared by every socket in the process; it counts the threads spinning right now.
    static std::atomic<unsigned> spinners{0};
    // For example, 8 hardware threads allow 4 spinners; a reported count of 0 or 1 still allows 1.
    static const unsigned max_spinners = std::max(1u, std::thread::hardware_concurrency() / 2);
    // fetch_add returns the count before this thread joins. With a limit of 4 and 4 already
    // spinning it returns 4, so the increment is undone and the thread goes straight to the
    // sleeping poll.
    if (spinners.fetch_add(1, std::memory_order_relaxed) < max_spinners) {
      // The destructor releases the slot on every way out of the block, including the early return
      // and an exception from PollReadable.
      struct TLeave {
        ~TLeave() { spinners.fetch_sub(1, std::memory_order_relaxed); }
      } leave;
      const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleeping;
      do {
        if (PollReadable(fd_, 0)) return true;
      } while (std::chrono::steady_clock::now() < until);
    } else {
      spinners.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  // Reached with a zero timeout, when the spin slots are full, or after the spin found no data;
  // the full timeout_ms then applies.
  return PollReadable(fd_, timeout_ms);
}

std::size_t TTcpSocket::Send(const void* data, std::size_t n) {
  if (!Valid()) Fail(EBADF, "send on a closed socket");
  for (;;) {
    // MSG_NOSIGNAL makes a closed peer give an EPIPE error instead of raising SIGPIPE. A send may
    // take fewer than n bytes, which is why SendAll loops.
    ssize_t r = ::send(fd_, data, n, MSG_NOSIGNAL);
    if (r > 0) return std::size_t(r);
    if (r < 0 && errno == EINTR) continue;
    Fail(r < 0 ? errno : EPIPE, "send");
  }
}

std::size_t TTcpSocket::Receive(void* data, std::size_t n) {
  if (!Valid()) Fail(EBADF, "receive on a closed socket");
  for (;;) {
    ssize_t r = ::recv(fd_, data, n, 0);
    // 0 means the peer has closed the connection, or that n was 0.
    if (r >= 0) return std::size_t(r);
    if (errno == EINTR) continue;
    Fail(errno, "receive");
  }
}

std::ptrdiff_t TTcpSocket::ReceiveNow(void* data, std::size_t n) {
  if (!Valid()) Fail(EBADF, "receive on a closed socket");
  for (;;) {
    ssize_t r = ::recv(fd_, data, n, MSG_DONTWAIT);
    if (r >= 0) return std::ptrdiff_t(r);
    if (errno == EINTR) continue;
    // kNothingYet separates "no data yet" from 0, which is the peer closing.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kNothingYet;
    Fail(errno, "receive");
  }
}

void TTcpSocket::SendAll(const void* data, std::size_t n) {
  auto p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    std::size_t sent = Send(p, n);
    p += sent;
    n -= sent;
  }
}

void TTcpSocket::Close() noexcept {
  // Resetting to -1 makes a second Close and the move assignment harmless.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TTcpSocket::Shutdown() noexcept {
  // The descriptor stays open; a thread blocked receiving on it wakes and sees end-of-stream.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

std::string TTcpSocket::PeerAddress() const {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  // An empty string when closed, unconnected, or not IPv4.
  if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET)
    return {};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return text;
}

TTcpListener& TTcpListener::operator=(TTcpListener&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    port_ = other.port_;
    other.fd_ = -1;
  }
  return *this;
}

TTcpListener TTcpListener::Listen(std::string_view address, std::int32_t port, int backlog) {
  if (port < 0 || port > 65535) Fail(0, "Invalid port " + std::to_string(port));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(std::uint16_t(port));
  // An empty address binds every local interface.
  const std::string name(address.empty() ? "0.0.0.0" : address);
  if (::inet_pton(AF_INET, name.c_str(), &local.sin_addr) != 1) Fail(0, "Invalid address '" + name + "'");

  TTcpListener l;
  l.fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l.fd_ < 0) Fail(errno, "socket");
  // SO_REUSEADDR lets a restarted server bind the port while earlier connections linger in
  // TIME_WAIT.
  int one = 1;
  ::setsockopt(l.fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(l.fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    Fail(errno, "bind to " + Endpoint(name, std::uint16_t(port)));
  if (::listen(l.fd_, backlog) != 0) Fail(errno, "listen on " + Endpoint(name, std::uint16_t(port)));
  // Reads back the port the system picked when port was 0.
  socklen_t len = sizeof local;
  ::getsockname(l.fd_, reinterpret_cast<sockaddr*>(&local), &len);
  l.port_ = ntohs(local.sin_port);
  return l;
}

TTcpSocket TTcpListener::Accept(int timeout_ms) {
  // An empty, invalid socket tells the caller nothing was accepted.
  if (fd_ < 0) return {};
  if (!PollReadable(fd_, timeout_ms)) return {};
  int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    // A shut-down listener, or a connection reset before it was taken:
    // neither is the caller's business beyond "nothing accepted".
    if (errno == EINVAL || errno == EBADF || errno == ECONNABORTED || errno == EINTR || errno == EAGAIN) return {};
    Fail(errno, "accept");
  }
  SetNoDelay(fd);
  return TTcpSocket(fd);
}

// Lets another thread waiting in Accept wake up, and its accept failure then returns an empty
// socket.
void TTcpListener::Shutdown() noexcept {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TTcpListener::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace gavrix::platform
