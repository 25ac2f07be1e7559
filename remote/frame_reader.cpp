/*
 * Reads one framed message from a TByteSource into a TWireMessage. TFrameReader::Read and
 * ReadMessage both run ReadFrame. It takes any carried-over bytes first, checks the head's digest
 * and announced length as soon as the head is in, and then grows the buffer step by step until the
 * announced length has arrived. TFrameReader passes its pending vector, so bytes past the
 * message's end are kept for the next Read. ReadMessage passes none and limits every read to the
 * head and then to the message's end.
 */
#include "remote/frame_reader.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_engine.h"

namespace gavrix::remote {
namespace {

constexpr std::size_t kHeadSize = kOffsetMessageLength + 4;  // digest and length

// Rounds n up to a whole number of kBufferStep steps; 0 stays 0, and one byte past a step boundary
// takes a whole further step.
std::size_t StepsFor(std::size_t n) { return (n + kBufferStep - 1) / kBufferStep * kBufferStep; }

// The reading itself; `pending` null: exact reads, nothing past the end.
TFrameResult ReadFrame(TByteSource& source, TWireMessage& msg, std::size_t max_message,
                       std::vector<std::uint8_t>* pending, const TFrameReader::TProgress& progress) {
  static const TDigest kDefaultDigest = Md5(kDefaultEngineSignature);
  std::size_t have = 0;
  std::size_t length = 0;  // 0 until the head is in
  // At least one step, and enough whole steps for every carried-over byte, so the copy below
  // always fits the buffer.
  std::size_t room = std::max(kBufferStep, StepsFor(pending ? pending->size() : 0));
  std::span<std::uint8_t> buffer = msg.Receive(room);
  if (pending && !pending->empty()) {
    have = pending->size();
    std::copy(pending->begin(), pending->end(), buffer.begin());
    pending->clear();
  }
  for (;;) {
    if (length == 0 && have >= kHeadSize) {
      const TDigest& own = Engine().SignatureDigest();
      if (!std::equal(own.begin(), own.end(), buffer.begin()) &&
          !std::equal(kDefaultDigest.begin(), kDefaultDigest.end(), buffer.begin()))
        return TFrameResult::frBadSignature;
      std::int32_t announced = 0;
      std::memcpy(&announced, buffer.data() + kOffsetMessageLength, 4);
      // A length below kHeaderSize cannot hold a message head, and a negative value fails the same
      // test; a length above the cap is refused before the buffer grows toward it.
      if (announced < std::int32_t(kHeaderSize) || std::size_t(announced) > max_message)
        return TFrameResult::frBadLength;
      length = std::size_t(announced);
    }
    if (length != 0) {
      if (progress) progress(std::min(have, length), length);
      if (have >= length) break;
    }
    // The buffer full: one step more (the message goes on past it).
    if (have == room) {
      room += kBufferStep;
      buffer = msg.Receive(room);
    }
    // Exact reads stop at the head, then at the message's end.
    std::size_t end = room;
    if (!pending) end = std::min(room, length != 0 ? length : kHeadSize);
    // The last argument is true only while nothing of this message has arrived, so the source can
    // apply its idle wait before the first byte and its stall wait after it.
    const std::ptrdiff_t r = source.Read(buffer.data() + have, end - have, have == 0);
    // A time-out or a close before the first byte is an ordinary end between messages; once any
    // byte has arrived, either one means the message was cut short.
    if (r == TByteSource::kReadTimedOut) return have == 0 ? TFrameResult::frTimedOut : TFrameResult::frTruncated;
    if (r <= 0) return have == 0 ? TFrameResult::frClosed : TFrameResult::frTruncated;
    have += std::size_t(r);
  }
  // Bytes past the announced length are the start of the next message; they go back into pending,
  // and the next Read copies them in before reading.
  if (pending && have > length) pending->assign(buffer.begin() + std::ptrdiff_t(length), buffer.begin() + std::ptrdiff_t(have));
  msg.Receive(length);
  return TFrameResult::frComplete;
}

}  // namespace

std::string_view FrameResultText(TFrameResult r) noexcept {
  switch (r) {
    case TFrameResult::frComplete: return "complete";
    case TFrameResult::frClosed: return "closed by the client";
    case TFrameResult::frTimedOut: return "timed out";
    case TFrameResult::frBadSignature: return "a message with a foreign signature";
    case TFrameResult::frBadLength: return "a message with an invalid or oversized length";
    case TFrameResult::frTruncated: return "a message cut short";
  }
  return "";
}

TFrameResult TFrameReader::Read(TByteSource& source, TWireMessage& msg, std::size_t max_message,
                                const TProgress& progress) {
  return ReadFrame(source, msg, max_message, &pending_, progress);
}

TFrameResult ReadMessage(TByteSource& source, TWireMessage& msg, std::size_t max_message) {
  return ReadFrame(source, msg, max_message, nullptr, {});
}

}  // namespace gavrix::remote
