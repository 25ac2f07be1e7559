#include "app/core/trace_file.h"

#include <gtest/gtest.h>

namespace gavrix::app {
namespace {

// Pieces padded to their widths; a longer piece is kept whole; only
// requests and replies carry a name and a size.
TEST(TraceLine, PadsEachPieceToItsWidth) {
  TTraceRecord r;
  r.EventDateTime = TLocalDateTime{738950, ((13 * 60 + 4) * 60 + 5) * 1000 + 678};  // 2024-03-05 13:04:05.678
  r.EventType = TTraceEventType::teRequest;
  r.Duration = 12;
  r.RequestName = "REQUEST_OPENCURSOR";
  r.RequestSize = 64;
  EXPECT_EQ(TraceLine(r),
            "2024-03-05 13:04:05      Request    12 msecs         REQUEST_OPENCURSOR             64 bytes        ");
  r.EventType = TTraceEventType::teReply;
  r.ReplyName = "GAVRIX_NAME_LONGER_THAN_THIRTY_CHARS";
  r.ReplySize = 1234567;
  EXPECT_EQ(TraceLine(r),
            "2024-03-05 13:04:05      Reply      12 msecs         GAVRIX_NAME_LONGER_THAN_THIRTY_CHARS 1234567 bytes   ");
  r.EventType = TTraceEventType::teReconnect;
  EXPECT_EQ(TraceLine(r), "2024-03-05 13:04:05      Re-connect 12 msecs        ");
}

}  // namespace
}  // namespace gavrix::app
