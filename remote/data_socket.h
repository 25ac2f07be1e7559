// TDataSocket: the client end of one remote connection.
//
// A blocking TCP socket that moves at most 65,536 bytes per call and waits
// for readability with a time-out. Every socket failure records its
// operating-system error number as the engine's pending SocketErrorCode (it
// travels into the next engine error raised on this thread) and is passed
// on as platform::ESocketError.
//
// Thread-safety: one thread at a time; Shutdown() may come from another
// thread to wake a blocked one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/tcp_socket.h"

namespace gavrix::remote {

// Most bytes one send or receive call moves.
inline constexpr std::size_t kSocketStep = 65536;

class TDataSocket {
 public:
  // Connects to host (by name) when not empty, else to the dotted address;
  // to the service's port when a service is named, else to port. Neither
  // host nor address: "No address specified".
  static TDataSocket Open(std::string_view host, std::string_view address, std::string_view service,
                          std::int32_t port);

  TDataSocket() = default;
  TDataSocket(TDataSocket&&) noexcept = default;
  TDataSocket& operator=(TDataSocket&&) noexcept = default;

  bool Connected() const noexcept { return socket_.Valid(); }
  // False when timeout_ms passed with nothing to read.
  bool WaitReadable(int timeout_ms);
  // Up to kSocketStep bytes; Send moves at least one, Receive returns 0
  // when the peer closed the connection.
  std::size_t Send(std::span<const std::uint8_t> data);
  std::size_t Receive(std::span<std::uint8_t> data);
  // What has already arrived, without waiting (platform::TTcpSocket::kNothingYet: nothing).
  std::ptrdiff_t ReceiveNow(std::span<std::uint8_t> data);
  void Close() noexcept { socket_.Close(); }
  void Shutdown() noexcept { socket_.Shutdown(); }

 private:
  explicit TDataSocket(platform::TTcpSocket socket) noexcept : socket_(std::move(socket)) {}
  platform::TTcpSocket socket_;
};

}  // namespace gavrix::remote
