// Messages of the client/server protocol.
//
// Layout (both directions, integers little-endian):
//
//   offset  size  field
//   0       16    SignatureDigest   MD5 of the sender's engine signature
//   16      4     MessageLength     header + payload + padding, a multiple of 8
//   20      1     CompressionCode   see CompressionCodeFor
//   21      2     RequestCode       request: the request code;
//                                   reply: 0 ok, 11284 callback, else an error code
//   23      4     PayloadLength     payload bytes as carried (after compression)
//   27      n     payload           items, or a zlib stream of items
//   27 + n  ..    padding           zeros up to MessageLength
//
// A payload is a sequence of items, each a 4-byte signed length followed by
// that many bytes; fixed-size values are items of their size, strings items
// of their characters without terminator.
//
// With encryption on, bytes 20 .. MessageLength-1 are enciphered in whole
// 8-byte blocks (the last 4 bytes of every message stay in clear); the
// digest and the length are never enciphered so that a receiver can frame a
// message before deciphering it.
//
// The buffer grows in 65,536-byte steps (new space zeroed) and is cut back
// to 65,536 bytes between operations (ShrinkBuffer).
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/core/errors.h"
#include "engine/core/md5.h"

namespace gavrix::remote {

inline constexpr std::size_t kHeaderSize = 27;
inline constexpr std::size_t kOffsetMessageLength = 16;
inline constexpr std::size_t kOffsetCompressionCode = 20;
inline constexpr std::size_t kOffsetRequestCode = 21;
inline constexpr std::size_t kOffsetPayloadLength = 23;
inline constexpr std::size_t kEncryptedFrom = 20;
inline constexpr std::size_t kBufferStep = 65536;

// Versions travel as the version x 10000.
inline constexpr std::int64_t kVersionErrorPosition = 40900;      // 4.09: error line and column
inline constexpr std::int64_t kVersionAdaptiveCompression = 41100;  // 4.11

inline constexpr std::uint16_t kReplyOk = 0;
inline constexpr std::uint16_t kReplyCallback = GAVRIX_REMOTECALLBACK;

// The REQUEST_ name of a code; empty for an unknown code.
std::string_view RequestName(std::uint16_t code) noexcept;

// The compression code byte of a message with the session's configured
// level C and an uncompressed payload of `payload` bytes. With a peer of
// 4.11 or later the level used is 0 up to 16 bytes, 1 up to 1024, else C;
// the byte is that level when it equals C, else level + 10 x C.
std::uint8_t CompressionCodeFor(std::uint8_t configured, std::size_t payload, std::int64_t peer_version) noexcept;
// The level a message was compressed with, and the sender's configured level.
inline std::uint8_t LevelOfCode(std::uint8_t code) noexcept { return code < 10 ? code : code % 10; }
inline std::uint8_t ConfiguredLevelOfCode(std::uint8_t code) noexcept { return code < 10 ? code : code / 10; }

class TWireMessage {
 public:
  TWireMessage() { buffer_.resize(kBufferStep); }

  // --- Building ---------------------------------------------------------------
  void Begin(std::uint16_t code);
  void WriteItem(const void* data, std::int32_t size);
  void WriteItem(std::span<const std::uint8_t> data) { WriteItem(data.data(), std::int32_t(data.size())); }
  void WriteString(std::string_view s) { WriteItem(s.data(), std::int32_t(s.size())); }
  template <typename T>
    requires std::is_trivially_copyable_v<T>
  void WriteValue(T value) {
    WriteItem(&value, sizeof value);  // little-endian host
  }
  // Where the next item goes; Patch overwrites bytes written before it
  // (a count that is known only once the items after it are in).
  std::size_t WritePosition() const noexcept { return write_pos_; }
  void Patch(std::size_t position, const void* data, std::size_t size) {
    if (position < kHeaderSize || position + size > write_pos_) throw std::out_of_range("TWireMessage::Patch");
    std::memcpy(buffer_.data() + position, data, size);
  }
  // Compresses (at the level CompressionCodeFor decides), fills the header,
  // pads and, when cipher is given, enciphers from byte 20.
  void Finish(const TDigest& signature, std::uint8_t configured_level, std::int64_t peer_version,
              void* cipher_context);

  // --- Receiving ----------------------------------------------------------------
  // The transport reads a whole message into Receive(n) and then calls Decode.
  std::span<std::uint8_t> Receive(std::size_t message_length);
  // Deciphers (when cipher is given), decompresses and makes the payload
  // readable; limits the uncompressed size to max_payload.
  void Decode(void* cipher_context, std::size_t max_payload);

  // --- Reading ---------------------------------------------------------------------
  // Next item into dest, which must be exactly the item's size; returns it.
  std::int32_t ReadItem(std::span<std::uint8_t> dest);
  // Next item of any size.
  std::span<const std::uint8_t> ReadBytes();
  std::string ReadString();
  template <typename T>
    requires std::is_trivially_copyable_v<T>
  T ReadValue() {
    T value{};
    ReadItem(std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof value));
    return value;
  }
  bool AtEnd() const noexcept { return read_pos_ >= kHeaderSize + std::size_t(payload_length_); }

  // --- Header ------------------------------------------------------------------------
  // The request or reply code: kept apart from the header bytes, which are
  // enciphered once a message is finished.
  std::uint16_t Code() const noexcept { return code_; }
  std::uint8_t CompressionCode() const noexcept { return buffer_[kOffsetCompressionCode]; }
  std::int32_t MessageLength() const noexcept;
  std::int32_t PayloadLength() const noexcept { return payload_length_; }
  // The finished message as it goes on the wire.
  std::span<const std::uint8_t> Bytes() const noexcept {
    return {buffer_.data(), std::size_t(MessageLength())};
  }

  // Records a block request carries or asks for (for its trace record);
  // Begin clears it.
  std::int32_t TraceRecords() const noexcept { return trace_records_; }
  void SetTraceRecords(std::int32_t n) noexcept { trace_records_ = n; }

  void ShrinkBuffer();
  std::size_t BufferCapacity() const noexcept { return buffer_.size(); }

 private:
  void Reserve(std::size_t n);
  [[noreturn]] void RaiseMalformed() const;
  std::uint16_t HeaderCode() const noexcept;

  std::vector<std::uint8_t> buffer_;
  std::size_t write_pos_ = kHeaderSize;
  std::size_t read_pos_ = kHeaderSize;
  std::int32_t payload_length_ = 0;
  std::uint16_t code_ = 0;
  std::int32_t trace_records_ = 0;
};

// Error replies carry the context of the error as strings (user, database,
// table, field, index, message, procedure, event), then, for peers of 4.09
// and later, the line and column.
void WriteErrorReply(TWireMessage& msg, const TErrorInfo& info, std::int64_t peer_version);
// The context items alone, in a message begun already (a callback carries
// an error's context after items of its own).
void WriteErrorContext(TWireMessage& msg, const TErrorInfo& info, std::int64_t peer_version);
TErrorInfo ReadErrorContext(TWireMessage& msg, std::uint16_t code, std::string_view server_name,
                            std::int64_t peer_version);
[[noreturn]] void RaiseReplyError(TWireMessage& reply, std::string_view server_name, std::int64_t peer_version);
// The context of an error reply, read up to its last item (a reply may
// carry items of its own after it).
TErrorInfo ReadErrorReply(TWireMessage& reply, std::string_view server_name, std::int64_t peer_version);

}  // namespace gavrix::remote
