/*
 * Builds one fixed-column text line per trace record: the time stamp, event name and duration are
 * padded to their widths, and requests and replies add a name and a byte size, with requests that
 * carry records also getting a count.
 */
#include "app/core/trace_line.h"

#include <cstdint>
#include <cstdio>

namespace gavrix::app {
namespace {

constexpr std::size_t kTimeStampWidth = 24;
constexpr std::size_t kEventWidth = 10;
constexpr std::size_t kDurationWidth = 16;
constexpr std::size_t kNameWidth = 30;
constexpr std::size_t kSizeWidth = 16;

// A piece longer than its width is kept whole and pushes the later columns right.
void AppendPadded(std::string& line, std::string_view piece, std::size_t width) {
  line += piece;
  if (piece.size() < width) line.append(width - piece.size(), ' ');
}

}  // namespace

std::string_view TraceEventName(TTraceEventType type) noexcept {
  switch (type) {
    case TTraceEventType::teConnect: return "Connect";
    case TTraceEventType::teReconnect: return "Re-connect";
    case TTraceEventType::teDisconnect: return "Disconnect";
    case TTraceEventType::teRequest: return "Request";
    case TTraceEventType::teReply: return "Reply";
  }
  // Reached only for a value outside the enumeration, giving an empty event column that is still
  // padded.
  return "";
}

std::string TraceTimeStamp(const TLocalDateTime& when) {
  std::int32_t year = 0, month = 0, day = 0;
  DecodeDayNumber(when.Days, year, month, day);
  // Msecs counts milliseconds since midnight: 45296789 gives 45296 seconds, printed as 12:34:56.
  const std::int32_t seconds = when.Msecs / 1000;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", int(year), int(month), int(day),
                int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
  return text;
}

std::string FormatTraceLine(const TTraceRecord& r) {
  std::string line;
  AppendPadded(line, TraceTimeStamp(r.EventDateTime), kTimeStampWidth);
  line += ' ';
  AppendPadded(line, TraceEventName(r.EventType), kEventWidth);
  line += ' ';
  // The duration is an unsigned count of milliseconds.
  AppendPadded(line, std::to_string(std::uint32_t(r.Duration)) + " msecs", kDurationWidth);
  // Request lines take the request's name and size, and reply lines take the reply's.
  const bool request = r.EventType == TTraceEventType::teRequest;
  if (request || r.EventType == TTraceEventType::teReply) {
    line += ' ';
    AppendPadded(line, request ? r.RequestName : r.ReplyName, kNameWidth);
    line += ' ';
    AppendPadded(line, std::to_string(request ? r.RequestSize : r.ReplySize) + " bytes", kSizeWidth);
    // The records piece is unpadded, comes last, and appears only when the count is positive.
    if (request && r.RequestRecords > 0) line += ' ' + std::to_string(r.RequestRecords) + " records";
  }
  return line;
}

}  // namespace gavrix::app
