/*
 * Each socket call of TDataSocket runs through Recorded. It passes the result through unchanged
 * and, on ESocketError, stores the error code as the engine's pending socket error before
 * rethrowing the same exception. Send and both receives cap each call at kSocketStep bytes, so a
 * caller with a larger span must loop on the returned count.
 */
#include "remote/data_socket.h"

#include <algorithm>

#include "engine/core/data_engine.h"

namespace gavrix::remote {
namespace {

// Runs one socket call; a failure leaves its error number pending.
template <typename F>
auto Recorded(F&& call) {
  try {
    return call();
  } catch (const platform::ESocketError& e) {
    // The plain rethrow keeps the exception's type and text, so callers still catch
    // platform::ESocketError after the code has been recorded.
    Engine().SetPendingSocketError(e.Code());
    throw;
  }
}

}  // namespace

TDataSocket TDataSocket::Open(std::string_view host, std::string_view address, std::string_view service,
                              std::int32_t port) {
  return TDataSocket(Recorded([&] { return platform::TTcpSocket::Connect(host, address, service, port); }));
}

bool TDataSocket::WaitReadable(int timeout_ms) {
  return Recorded([&] { return socket_.WaitReadable(timeout_ms); });
}

std::size_t TDataSocket::Send(std::span<const std::uint8_t> data) {
  return Recorded([&] { return socket_.Send(data.data(), std::min(data.size(), kSocketStep)); });
}

std::size_t TDataSocket::Receive(std::span<std::uint8_t> data) {
  return Recorded([&] { return socket_.Receive(data.data(), std::min(data.size(), kSocketStep)); });
}

std::ptrdiff_t TDataSocket::ReceiveNow(std::span<std::uint8_t> data) {
  return Recorded([&] { return socket_.ReceiveNow(data.data(), std::min(data.size(), kSocketStep)); });
}

}  // namespace gavrix::remote
