/*
 * Tests the wire message format and the frame reader. The checks cover lengths and padding, which
 * bytes are enciphered, the adaptive compression codes, a large compressed and enciphered round
 * trip, the refusal of malformed input, error replies and request names. Messages are built with
 * Begin, the Write calls and Finish, then handed to a receiver by Deliver or framed out of a byte
 * stream by a TFrameReader over a TPiecesSource, and read back after Decode. The lengths follow
 * one rule: 27 bytes plus the payload, rounded up to a multiple of 8.
 */
#include "remote/wire_message.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/cipher.h"
#include "engine/core/data_engine.h"
#include "remote/frame_reader.h"
#include "tests/support/raised.h"
#include "tests/support/wire_delivery.h"

namespace gavrix::remote {
namespace {

using test::CodeOf;
using test::Deliver;

// Two peer versions on either side of adaptive compression: the old peer always gets the
// configured level, as the compression cases show.
constexpr std::int64_t kModernPeer = 44400;
constexpr std::int64_t kOldPeer = 41000;

TEST(WireMessage, LengthsAndPadding) {
  TWireMessage msg;
  msg.Begin(1);
  msg.Finish(Engine().SignatureDigest(), 0, kModernPeer, nullptr);
  // Even an empty payload makes a 32-byte message, because 27 + 0 is rounded up to 32.
  EXPECT_EQ(msg.PayloadLength(), 0);
  EXPECT_EQ(msg.MessageLength(), 32);

  msg.Begin(270);
  msg.WriteItem(std::span<const std::uint8_t>());  // 4-byte length alone
  std::uint8_t one = 7;
  msg.WriteItem(&one, 1);  // 5 more bytes
  msg.Finish(Engine().SignatureDigest(), 0, kModernPeer, nullptr);
  // 4 + 5 = 9 payload bytes, so the message is 27 + 9 = 36 bytes, rounded up to 40.
  EXPECT_EQ(msg.PayloadLength(), 9);
  EXPECT_EQ(msg.MessageLength(), 40);
  EXPECT_EQ(msg.Code(), 270);
  auto bytes = msg.Bytes();
  // The message begins with the signature digest.
  EXPECT_TRUE(std::equal(Engine().SignatureDigest().begin(), Engine().SignatureDigest().end(), bytes.begin()));
  // Bytes 36 to 39 are the padding after the 36 used bytes, and they are zero.
  for (std::size_t i = 36; i < 40; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST(WireMessage, EncipheredFromByte20WithTheLastFourBytesInClear) {
  TCipherContextHolder ctx(Engine().CryptoInit(Md5("mossgranite")));
  TWireMessage plain, secret;
  for (TWireMessage* m : {&plain, &secret}) {
    m->Begin(80);
    std::uint8_t five[1] = {0xAB};  // 4-byte length + 1 byte = 5 payload bytes
    m->WriteItem(five, 1);
  }
  plain.Finish(Engine().SignatureDigest(), 0, kModernPeer, nullptr);
  secret.Finish(Engine().SignatureDigest(), 0, kModernPeer, ctx.Data());
  // 27 + 5 = 32: no padding, four 8-byte blocks.
  ASSERT_EQ(secret.MessageLength(), 32);
  auto p = plain.Bytes(), s = secret.Bytes();
  EXPECT_TRUE(std::equal(p.begin(), p.begin() + 20, s.begin()));        // digest and length in clear
  EXPECT_FALSE(std::equal(p.begin() + 20, p.begin() + 28, s.begin() + 20));  // one block enciphered
  EXPECT_TRUE(std::equal(p.begin() + 28, p.end(), s.begin() + 28));     // last four bytes in clear

  TWireMessage received;
  // Delivering with the same context deciphers the message before decoding it.
  Deliver(secret, received, ctx.Data());
  std::uint8_t value = 0;
  EXPECT_EQ(received.ReadItem(std::span(&value, 1)), 1);
  EXPECT_EQ(value, 0xAB);
  EXPECT_TRUE(received.AtEnd());
}

TEST(WireMessage, AdaptiveCompressionCodes) {
  struct Case {
    std::uint8_t configured;
    std::size_t payload;
    std::int64_t peer;
    std::uint8_t code;
  };
  // For a modern peer, a smaller payload lowers the level in force, and the code then carries both
  // levels: 91 is configured 9 used at 1, as LevelOfCode and ConfiguredLevelOfCode show below. A
  // payload of 2000 keeps 9 as it is. An old peer always gets the configured level, and a
  // configured 0 or 1 is sent unchanged.
  const Case cases[] = {
      {9, 2000, kModernPeer, 9},  {9, 1000, kModernPeer, 91}, {9, 12, kModernPeer, 90},
      {9, 2000, kOldPeer, 9},     {9, 1000, kOldPeer, 9},     {9, 12, kOldPeer, 9},
      {6, 10, kModernPeer, 60},   {6, 500, kModernPeer, 61},  {1, 500, kModernPeer, 1},
      {0, 5000, kModernPeer, 0},  {0, 5, kModernPeer, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompressionCodeFor(c.configured, c.payload, c.peer), c.code)
        << int(c.configured) << "/" << c.payload << "/" << c.peer;
  }
  EXPECT_EQ(LevelOfCode(91), 1);
  EXPECT_EQ(ConfiguredLevelOfCode(91), 9);
  EXPECT_EQ(LevelOfCode(9), 9);
  EXPECT_EQ(ConfiguredLevelOfCode(60), 6);
}

TEST(WireMessage, CompressedAndEncipheredRoundTripOfALargeMessage) {
  TCipherContextHolder ctx(Engine().CryptoInit(Md5("key")));
  TWireMessage out, in;
  out.Begin(470);
  std::string big(300000, 'x');
  // A letter at every seventh byte keeps the text from being a single repeated character.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = char('a' + i % 26);
  out.WriteString("customer");
  out.WriteString(big);
  out.WriteValue<std::int64_t>(44400);
  out.Finish(Engine().SignatureDigest(), 6, kModernPeer, ctx.Data());
  // Compression brought the 300000-byte string below 300000 bytes.
  EXPECT_LT(out.PayloadLength(), 300000);
  // The padding keeps the length a multiple of 8 even after compression and encipherment.
  EXPECT_EQ(out.MessageLength() % 8, 0);
  Deliver(out, in, ctx.Data());
  // The payload is large, so the code stays the configured 6 rather than a two-digit code.
  EXPECT_EQ(in.CompressionCode(), 6);
  EXPECT_EQ(in.Code(), 470);
  EXPECT_EQ(in.ReadString(), "customer");
  EXPECT_EQ(in.ReadString(), big);
  EXPECT_EQ(in.ReadValue<std::int64_t>(), 44400);
  EXPECT_TRUE(in.AtEnd());
  // Receiving about 300000 bytes grew the buffer past one step; ShrinkBuffer returns it to exactly
  // kBufferStep.
  EXPECT_GT(in.BufferCapacity(), kBufferStep);
  in.ShrinkBuffer();
  EXPECT_EQ(in.BufferCapacity(), kBufferStep);
}

TEST(WireMessage, MalformedRepliesAreError15002AndNeverReadThePadding) {
  TWireMessage out, in;
  out.Begin(0);
  out.WriteString("abc");  // 7 payload bytes, 34 -> 40 with padding
  out.Finish(Engine().SignatureDigest(), 0, kModernPeer, nullptr);
  Deliver(out, in);
  EXPECT_EQ(in.ReadString(), "abc");
  EXPECT_EQ(CodeOf([&] { in.ReadString(); }), GAVRIX_UNCOMPRESS);  // padding is not an item

  // An item that claims more bytes than the payload has.
  out.Begin(0);
  std::uint32_t lie = 1000;
  out.WriteValue(lie);
  out.Finish(Engine().SignatureDigest(), 0, kModernPeer, nullptr);
  Deliver(out, in);
  // Both reads run in one call, so the check holds whichever of the two runs past the payload.
  EXPECT_EQ(CodeOf([&] { in.ReadBytes(); in.ReadBytes(); }), GAVRIX_UNCOMPRESS);

  // A fixed-size value read from an item of another size.
  out.Begin(0);
  out.WriteValue<std::int16_t>(5);
  out.Finish(Engine().SignatureDigest(), 0, kModernPeer, nullptr);
  Deliver(out, in);
  EXPECT_EQ(CodeOf([&] { in.ReadValue<std::int32_t>(); }), GAVRIX_UNCOMPRESS);

  // A damaged compressed payload, a payload length beyond the message, a
  // decompressed size over the cap.
  out.Begin(0);
  out.WriteString(std::string(5000, 'q'));
  out.Finish(Engine().SignatureDigest(), 9, kModernPeer, nullptr);
  std::vector<std::uint8_t> bytes(out.Bytes().begin(), out.Bytes().end());
  // Flipping byte 30, inside the compressed payload, must make Decode fail rather than give wrong
  // data.
  bytes[30] ^= 0xFF;
  // Receive gives a buffer of the requested size to fill, as a socket read would.
  auto dest = in.Receive(bytes.size());
  std::copy(bytes.begin(), bytes.end(), dest.begin());
  EXPECT_EQ(CodeOf([&] { in.Decode(nullptr, 1 << 20); }), GAVRIX_UNCOMPRESS);
  bytes = std::vector<std::uint8_t>(out.Bytes().begin(), out.Bytes().end());
  bytes[remote::kOffsetPayloadLength] = 0xFF;
  dest = in.Receive(bytes.size());
  std::copy(bytes.begin(), bytes.end(), dest.begin());
  EXPECT_EQ(CodeOf([&] { in.Decode(nullptr, 1 << 20); }), GAVRIX_UNCOMPRESS);
  // A cap of 1000 is below the 5004 bytes the payload decompresses to (4 + 5000).
  EXPECT_EQ(CodeOf([&] { Deliver(out, in, nullptr, 1000); }), GAVRIX_UNCOMPRESS);
}

TEST(WireMessage, ErrorRepliesCarryTheirContext) {
  TErrorInfo info{.ErrorCode = GAVRIX_KEYVIOL, .ErrorTableName = "customer", .ErrorIndexName = "ByName",
                  .ErrorLine = 3, .ErrorColumn = 4};
  // One peer on each side of kVersionErrorPosition; the older reply carries no position, so its
  // line reads as 0.
  for (std::int64_t peer : {kModernPeer, std::int64_t(40800)}) {
    TWireMessage out, in;
    WriteErrorReply(out, info, peer);
    out.Finish(Engine().SignatureDigest(), 0, peer, nullptr);
    Deliver(out, in);
    try {
      // The exception is built from the reply and takes the server name given here, db1.
      RaiseReplyError(in, "db1", peer);
      // Reached only when no exception was thrown.
      FAIL();
    } catch (const EGavrixEngineError& e) {
      EXPECT_STREQ(e.what(), "Gavrix Engine Error # 9729 Duplicate key found in the index 'ByName' of the table "
                             "'customer'");
      EXPECT_EQ(e.Info().ErrorServerName, "db1");
      EXPECT_EQ(e.Info().ErrorLine, peer >= kVersionErrorPosition ? 3 : 0);
    }
  }
}

TEST(WireMessage, RequestNames) {
  EXPECT_EQ(RequestName(0), "REQUEST_CONNECTPARAMS");
  EXPECT_EQ(RequestName(270), "REQUEST_APPENDRECORD");
  EXPECT_EQ(RequestName(1360), "REQUEST_DELETERECORDBLOCK");
  // Codes with no request give an empty name.
  EXPECT_EQ(RequestName(840), "");
  EXPECT_EQ(RequestName(2), "");
}

// Bytes handed out in pieces of the sizes given (the last repeats), as
// receives would; 0 after the end (the peer closed).
class TPiecesSource : public TByteSource {
 public:
  TPiecesSource(std::vector<std::uint8_t> bytes, std::vector<std::size_t> pieces)
      : bytes_(std::move(bytes)), pieces_(std::move(pieces)) {}
  // Each read takes the next piece size, repeating the last one, and never more than asked for or
  // left over. The bool argument is ignored.
  std::ptrdiff_t Read(std::uint8_t* data, std::size_t size, bool) override {
    ++reads;
    // Once next_ passes the end of the list, the index stays on the last piece.
    const std::size_t piece = pieces_[std::min(next_++, pieces_.size() - 1)];
    const std::size_t n = std::min({size, piece, bytes_.size() - at_});
    std::copy_n(bytes_.begin() + std::ptrdiff_t(at_), n, data);
    at_ += n;
    return std::ptrdiff_t(n);
  }
  int reads = 0;

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::size_t> pieces_;
  std::size_t next_ = 0, at_ = 0;
};

// Three messages (small, larger than a buffer step, small) sent back to
// back: the reader frames each whatever the receives return, keeping what
// came past one message for the next; a small message that has arrived
// whole costs one receive; the exact reader never takes a byte past its
// message.
TEST(FrameReader, FramesMessagesThatArriveTogetherOrInPieces) {
  std::vector<std::uint8_t> stream;
  std::vector<std::string> texts = {"first", std::string(200000, 'x'), "third"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    TWireMessage msg;
    msg.Begin(std::uint16_t(270 + i));
    msg.WriteString(texts[i]);
    msg.Finish(Engine().SignatureDigest(), 0, kModernPeer, nullptr);
    stream.insert(stream.end(), msg.Bytes().begin(), msg.Bytes().end());
  }
  // Cut patterns: everything at once, one byte per receive, uneven small pieces followed by 4096,
  // and 20 followed by 65536.
  const std::vector<std::vector<std::size_t>> cuts = {{1 << 30}, {1}, {7, 13, 4096}, {20, 65536}};
  for (const auto& pieces : cuts) {
    SCOPED_TRACE(::testing::PrintToString(pieces));
    TPiecesSource source(stream, pieces);
    TFrameReader reader;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      TWireMessage got;
      ASSERT_EQ(reader.Read(source, got, 1 << 20), TFrameResult::frComplete);
      got.Decode(nullptr, 1 << 20);
      EXPECT_EQ(got.Code(), 270 + i);
      EXPECT_EQ(got.ReadString(), texts[i]);
    }
    TWireMessage none;
    // After the third message the source returns 0, which the reader reports as the peer closing.
    EXPECT_EQ(reader.Read(source, none, 1 << 20), TFrameResult::frClosed);
  }
  {
    // Only the first message, 27 + 4 + 5 = 36 bytes rounded up to 40.
    TPiecesSource source(std::vector<std::uint8_t>(stream.begin(), stream.begin() + 40), {1 << 30});
    TFrameReader reader;
    TWireMessage got;
    ASSERT_EQ(reader.Read(source, got, 1 << 20), TFrameResult::frComplete);
    // A message that arrived whole is framed in a single receive.
    EXPECT_EQ(source.reads, 1);
  }
  // ReadMessage frames each message without a TFrameReader holding bytes between calls.
  TPiecesSource source(stream, {1 << 30});
  for (std::size_t i = 0; i < texts.size(); ++i) {
    TWireMessage got;
    ASSERT_EQ(ReadMessage(source, got, 1 << 20), TFrameResult::frComplete);
    got.Decode(nullptr, 1 << 20);
    EXPECT_EQ(got.ReadString(), texts[i]);
  }
  // A length beyond the cap and a stream cut short.
  TPiecesSource big(stream, {1 << 30});
  TFrameReader capped;
  TWireMessage got;
  // The first message fits under 100000 bytes; the second carries 200000 and is refused from its
  // length alone.
  ASSERT_EQ(capped.Read(big, got, 100000), TFrameResult::frComplete);
  EXPECT_EQ(capped.Read(big, got, 100000), TFrameResult::frBadLength);
  // 30 bytes end inside the first message, so the stream is cut short.
  TPiecesSource cut(std::vector<std::uint8_t>(stream.begin() + 0, stream.begin() + 30), {1 << 30});
  EXPECT_EQ(TFrameReader().Read(cut, got, 1 << 20), TFrameResult::frTruncated);
}

}  // namespace
}  // namespace gavrix::remote
