// TTraceRecord: one event of a remote connection, as the session hands it to
// its trace hook (and the application writes it to its trace log).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/date_time.h"

namespace gavrix {

enum class TTraceEventType : std::uint8_t { teConnect = 0, teReconnect = 1, teDisconnect = 2, teRequest = 3, teReply = 4 };

struct TTraceRecord {
  // Strings of a record hold at most this many characters.
  static constexpr std::size_t kMaxText = 255;

  TLocalDateTime EventDateTime;  // when the record was made
  TTraceEventType EventType = TTraceEventType::teConnect;
  // Milliseconds taken: opening the socket (connect, reconnect), closing it
  // (disconnect), writing the whole request (request), waiting for and
  // reading the whole reply (reply).
  std::int32_t Duration = 0;
  bool Encrypted = false;
  std::uint8_t Compression = 0;
  std::string RemoteHost;
  std::string RemoteAddress;
  std::int32_t RemotePort = 0;
  std::string RemoteService;
  std::string RemoteUser;
  // Request records only.
  std::uint16_t RequestCode = 0;
  std::string RequestName;
  std::int32_t RequestSize = 0;  // MessageLength as sent
  std::int32_t RequestRecords = 0;  // records a block request carries or asks for, else 0
  // Reply records only.
  std::uint16_t ReplyCode = 0;
  std::string ReplyName;       // GAVRIX_NONE for 0
  std::int32_t ReplySize = 0;  // 27 + the payload after decompression
};

}  // namespace gavrix
