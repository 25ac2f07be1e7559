// One line of the remote trace per trace event of a session. The line is
// built from pieces, each padded on the right with blanks to its width (a
// longer piece is kept whole), joined by single blanks:
//
//   piece                                   width   events
//   time stamp "YYYY-MM-DD HH:MM:SS"          24     all
//   event name                                10     all
//   duration + " msecs"                       16     all
//   request / reply name                      30     requests, replies
//   size + " bytes"                           16     requests, replies
//   records + " records"                       -     block requests (unpadded)
//
// Event names: "Connect", "Re-connect", "Disconnect", "Request", "Reply".
#pragma once

#include <string>
#include <string_view>

#include "remote/trace_record.h"

namespace gavrix::app {

std::string_view TraceEventName(TTraceEventType type) noexcept;
// The local date and time as "YYYY-MM-DD HH:MM:SS".
std::string TraceTimeStamp(const TLocalDateTime& when);
std::string FormatTraceLine(const TTraceRecord& record);

}  // namespace gavrix::app
