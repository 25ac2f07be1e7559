// Handing a finished protocol message to a receiver as the socket would.
#pragma once

#include <algorithm>
#include <cstddef>

#include "remote/wire_message.h"

namespace gavrix::test {

// Copies a finished message into a fresh receiver and decodes it there.
inline void Deliver(const remote::TWireMessage& sent, remote::TWireMessage& received, void* cipher = nullptr,
                    std::size_t max_payload = 1 << 24) {
  auto bytes = sent.Bytes();
  auto dest = received.Receive(bytes.size());
  std::copy(bytes.begin(), bytes.end(), dest.begin());
  received.Decode(cipher, max_payload);
}

}  // namespace gavrix::test
