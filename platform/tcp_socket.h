// TCP sockets: the one place that talks to the operating system's socket
// interface. Client and server of the remote protocol build on it.
//
// Every socket is blocking; waiting with a time-out is a poll() for
// readability. TCP_NODELAY is set on every connected socket: the protocol
// sends one small request per record and waits for its reply, so Nagle's
// algorithm (with the peer's delayed acknowledgement) would add tens of
// milliseconds to every exchange. SIGPIPE is never raised: sends use
// MSG_NOSIGNAL and a closed peer surfaces as an ESocketError.
//
// Thread-safety: a socket is used by one thread at a time, except that
// Shutdown() may be called from another thread to wake one blocked in
// WaitReadable, Receive or Accept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace gavrix::platform {

// A failed socket call: the errno value (0 for failures that have none,
// such as an unknown host) and a text naming the call and the endpoint.
class ESocketError : public std::runtime_error {
 public:
  ESocketError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

class TTcpSocket {
 public:
  TTcpSocket() = default;
  explicit TTcpSocket(int fd) noexcept : fd_(fd) {}
  ~TTcpSocket() { Close(); }
  TTcpSocket(TTcpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TTcpSocket& operator=(TTcpSocket&& other) noexcept;
  TTcpSocket(const TTcpSocket&) = delete;
  TTcpSocket& operator=(const TTcpSocket&) = delete;

  // Connects to host (resolved by name) when not empty, otherwise to the
  // dotted IPv4 address; to the port of the service name when not empty,
  // otherwise to port. Both host and address empty: "No address specified".
  static TTcpSocket Connect(std::string_view host, std::string_view address, std::string_view service,
                            std::int32_t port);

  bool Valid() const noexcept { return fd_ >= 0; }
  // Waits until data (or the peer's close) can be read: false when
  // timeout_ms passed first; a negative time-out waits for ever.
  bool WaitReadable(int timeout_ms);
  // Moves some bytes (at least one) and returns their count; Receive
  // returns 0 when the peer closed the connection.
  std::size_t Send(const void* data, std::size_t n);
  std::size_t Receive(void* data, std::size_t n);
  void SendAll(const void* data, std::size_t n);
  // Receive without waiting: the bytes that are already there, 0 when the
  // peer closed the connection, kNothingYet when nothing has arrived.
  static constexpr std::ptrdiff_t kNothingYet = -1;
  std::ptrdiff_t ReceiveNow(void* data, std::size_t n);
  void Close() noexcept;
  // Ends both directions without releasing the descriptor: a thread
  // blocked on this socket wakes up and sees the connection closed.
  void Shutdown() noexcept;
  // Dotted IPv4 address of the peer ("" when unknown).
  std::string PeerAddress() const;

 private:
  int fd_ = -1;
};

class TTcpListener {
 public:
  TTcpListener() = default;
  ~TTcpListener() { Close(); }
  TTcpListener(TTcpListener&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }
  TTcpListener& operator=(TTcpListener&& other) noexcept;
  TTcpListener(const TTcpListener&) = delete;
  TTcpListener& operator=(const TTcpListener&) = delete;

  // Binds the dotted IPv4 address ("" or "0.0.0.0" for every interface) and
  // port (0 picks a free one) and listens.
  static TTcpListener Listen(std::string_view address, std::int32_t port, int backlog = 64);
  bool Valid() const noexcept { return fd_ >= 0; }
  std::int32_t Port() const noexcept { return port_; }
  // The next connection, or an invalid socket when timeout_ms passed or the
  // listener was shut down.
  TTcpSocket Accept(int timeout_ms);
  void Shutdown() noexcept;
  void Close() noexcept;

 private:
  int fd_ = -1;
  std::int32_t port_ = 0;
};

}  // namespace gavrix::platform
