/*
 * Checks FormatTraceLine against whole expected lines for each event type, all built from one
 * shared record, and TraceTimeStamp at the turn of a day and a year; requests and replies add a
 * name and a size column, while other events end after the padded duration.
 */
#include "app/core/trace_line.h"

#include <gtest/gtest.h>

#include <string>

namespace gavrix::app {
namespace {

// 2024-03-05 14:07:09.250
TLocalDateTime When() { return {EncodeDayNumber(2024, 3, 5), ((14 * 60 + 7) * 60 + 9) * 1000 + 250}; }

// Fills both the request and the reply fields, so each case shows which of them its event type's
// line takes.
TTraceRecord Record(TTraceEventType type, std::int32_t duration) {
  TTraceRecord r;
  r.EventDateTime = When();
  r.EventType = type;
  r.Duration = duration;
  r.RequestName = "REQUEST_LOGIN";
  r.RequestSize = 120;
  r.ReplyName = "GAVRIX_NONE";
  r.ReplySize = 27;
  return r;
}

TEST(TraceLine, PiecesArePaddedToTheirWidths) {
  const std::string stamp = "2024-03-05 14:07:09     ";  // 24
  struct Case {
    TTraceRecord record;
    std::string line;
  };
  // A 33-character name and a ten-digit size overrun their columns; the expected line keeps both
  // whole, with one space between them.
  TTraceRecord long_name = Record(TTraceEventType::teRequest, 0);
  long_name.RequestName = std::string(33, 'N');  // longer than 30: kept whole
  long_name.RequestSize = 2'000'000'000;
  const Case cases[] = {
      {Record(TTraceEventType::teConnect, 3), stamp + " Connect    3 msecs         "},
      {Record(TTraceEventType::teReconnect, 0), stamp + " Re-connect 0 msecs         "},
      {Record(TTraceEventType::teDisconnect, 1234), stamp + " Disconnect 1234 msecs      "},
      {Record(TTraceEventType::teRequest, 15),
       stamp + " Request    15 msecs         REQUEST_LOGIN                  120 bytes       "},
      {Record(TTraceEventType::teReply, 7),
       stamp + " Reply      7 msecs          GAVRIX_NONE                    27 bytes        "},
      // The duration is unsigned: a wrapped tick difference shows as such.
      {Record(TTraceEventType::teConnect, -1), stamp + " Connect    4294967295 msecs"},
      {long_name, stamp + " Request    0 msecs          " + std::string(33, 'N') + " 2000000000 bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTraceLine(c.record), c.line);
  }
  // Widths: 24 + 1 + 10 + 1 + 16 + 1 + 30 + 1 + 16.
  EXPECT_EQ(FormatTraceLine(Record(TTraceEventType::teRequest, 15)).size(), 100u);
}

TEST(TraceLine, TimeStampAtDayBoundaries) {
  // The last millisecond of a day still shows as 23:59:59 of that day, because the stamp drops the
  // milliseconds rather than rounding them.
  EXPECT_EQ(TraceTimeStamp({EncodeDayNumber(1999, 12, 31), kMsecsPerDay - 1}), "1999-12-31 23:59:59");
  EXPECT_EQ(TraceTimeStamp({EncodeDayNumber(2000, 1, 1), 0}), "2000-01-01 00:00:00");
}

}  // namespace
}  // namespace gavrix::app
