// Framing received messages: one reader for the client's replies and the
// server's requests.
//
// A message is framed by its first 20 bytes: the 16-byte signature digest
// (the engine's own or that of the default signature) and the 4-byte
// MessageLength, which must lie between 27 and the receiver's cap and is
// checked before anything is allocated for it (wire_message.h).
//
// Each receive takes everything that has arrived, up to the end of the
// message buffer's current 65,536-byte step: a reply of a few hundred bytes
// costs one receive, not one for the digest, one for the length and one for
// the rest. The buffer grows one step ahead of what has arrived, never to
// the announced length at once. Bytes that arrived past the message's end
// (the start of the next message) stay in the reader for the next Read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "remote/wire_message.h"

namespace gavrix::remote {

// A source of received bytes: Read returns how many it placed (> 0), 0 when
// the peer closed the connection, or kReadTimedOut.
class TByteSource {
 public:
  static constexpr std::ptrdiff_t kReadTimedOut = -1;
  virtual ~TByteSource() = default;
  // `first`: the read that starts a message (the idle wait), otherwise a
  // read in the middle of one (the stall wait).
  virtual std::ptrdiff_t Read(std::uint8_t* data, std::size_t size, bool first) = 0;
};

enum class TFrameResult : std::uint8_t { frComplete, frClosed, frTimedOut, frBadSignature, frBadLength, frTruncated };
// Short text for the log.
std::string_view FrameResultText(TFrameResult r) noexcept;

class TFrameReader {
 public:
  // Called after every receive once the length is known: bytes of the
  // message so far, and its length.
  using TProgress = std::function<void(std::size_t received, std::size_t length)>;

  // Reads one whole message into `msg` (not yet decoded).
  TFrameResult Read(TByteSource& source, TWireMessage& msg, std::size_t max_message, const TProgress& progress = {});
  // Drops what arrived past the last message (a new connection).
  void Reset() noexcept { pending_.clear(); }
  std::size_t Pending() const noexcept { return pending_.size(); }

 private:
  std::vector<std::uint8_t> pending_;
};

// One message from a source that may hold nothing else: never reads past
// its end.
TFrameResult ReadMessage(TByteSource& source, TWireMessage& msg, std::size_t max_message);

}  // namespace gavrix::remote
