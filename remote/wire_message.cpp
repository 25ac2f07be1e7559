/*
 * Builds and parses the protocol's messages in one reusable buffer. A sender calls Begin, writes
 * length-prefixed items, then calls Finish, which compresses, pads, fills the header and
 * enciphers. A receiver calls Receive, lets the transport fill the returned span, then calls
 * Decode, which deciphers, checks the lengths, decompresses and limits reading to the payload.
 * ReadBytes, ReadItem and ReadString then consume the items in the order they were written. The
 * error-reply writers and readers share one item order, gated on the peer's version, so both sides
 * must be given the same version.
 */
#include "remote/wire_message.h"

#include <algorithm>
#include <span>

#include "engine/core/data_engine.h"

namespace gavrix::remote {
namespace {

struct TRequestEntry {
  std::uint16_t code;
  std::string_view name;
};

// Sorted by code.
constexpr TRequestEntry kRequests[] = {
    {0, "REQUEST_CONNECTPARAMS"},
    {1, "REQUEST_PING"},
    {10, "REQUEST_RECONNECT"},
    {20, "REQUEST_LOGIN"},
    {30, "REQUEST_LOGOUT"},
    {40, "REQUEST_SESSIONPARAMS"},
    {41, "REQUEST_DELALLMEMTABLES"},
    {50, "REQUEST_GETTABLENAMES"},
    {60, "REQUEST_OPENDATADIR"},
    {70, "REQUEST_CLOSEDATADIR"},
    {80, "REQUEST_ADDPASSWORD"},
    {90, "REQUEST_DELPASSWORD"},
    {100, "REQUEST_DELALLPASSWORDS"},
    {110, "REQUEST_STARTTRANS"},
    {120, "REQUEST_COMMITTRANS"},
    {130, "REQUEST_ROLLBACKTRANS"},
    {131, "REQUEST_BACKUP"},
    {132, "REQUEST_BACKUPINFO"},
    {133, "REQUEST_RESTORE"},
    {140, "REQUEST_CREATECURSOR"},
    {150, "REQUEST_OPENCURSOR"},
    {160, "REQUEST_CLOSECURSOR"},
    {170, "REQUEST_FREECURSOR"},
    {180, "REQUEST_SETINDEXNAME"},
    {190, "REQUEST_SETTOBEGIN"},
    {200, "REQUEST_SETTOEND"},
    {210, "REQUEST_SETTORECNO"},
    {220, "REQUEST_SETTOCURSOR"},
    {230, "REQUEST_GETCURRECORD"},
    {240, "REQUEST_CLONECURRECORD"},
    {250, "REQUEST_GETNEXTRECORD"},
    {260, "REQUEST_GETPRIORRECORD"},
    {270, "REQUEST_APPENDRECORD"},
    {280, "REQUEST_MODIFYRECORD"},
    {290, "REQUEST_DELETERECORD"},
    {300, "REQUEST_CANCELRECORD"},
    {310, "REQUEST_FLUSHBUFFERS"},
    {320, "REQUEST_FLUSHOSBUFFERS"},
    {330, "REQUEST_REFRESH"},
    {340, "REQUEST_SETTOBOOKMARK"},
    {350, "REQUEST_FIND"},
    {360, "REQUEST_LOCATE"},
    {370, "REQUEST_SETRANGE"},
    {380, "REQUEST_RESETRANGE"},
    {390, "REQUEST_LOCKTABLE"},
    {400, "REQUEST_UNLOCKTABLE"},
    {410, "REQUEST_UNLOCKRECORD"},
    {420, "REQUEST_LOCKSEMAPHORE"},
    {430, "REQUEST_UNLOCKSEMAPHORE"},
    {440, "REQUEST_GETDATAHEADER"},
    {450, "REQUEST_TABLEEXISTS"},
    {451, "REQUEST_TABLESIZE"},
    {470, "REQUEST_CREATETABLE"},
    {480, "REQUEST_ALTERTABLE"},
    {490, "REQUEST_REPAIRTABLE"},
    {500, "REQUEST_UPGRADETABLE"},
    {510, "REQUEST_EMPTYTABLE"},
    {520, "REQUEST_DELETETABLE"},
    {530, "REQUEST_RENAMETABLE"},
    {540, "REQUEST_OPTIMIZETABLE"},
    {550, "REQUEST_COPYTABLE"},
    {560, "REQUEST_IMPORTTABLE"},
    {570, "REQUEST_EXPORTTABLE"},
    {580, "REQUEST_LOADFROMSTREAM"},
    {590, "REQUEST_SAVETOSTREAM"},
    {600, "REQUEST_ADDPRIMARYINDEX"},
    {610, "REQUEST_ADDSECONDARYINDEX"},
    {620, "REQUEST_DELETEINDEX"},
    {630, "REQUEST_DELETEALLINDEXES"},
    {640, "REQUEST_OPENBLOB"},
    {650, "REQUEST_FREEBLOB"},
    {660, "REQUEST_FREEALLBLOBS"},
    {670, "REQUEST_GETBLOB"},
    {680, "REQUEST_PUTBLOB"},
    {690, "REQUEST_TRUNCATEBLOB"},
    {700, "REQUEST_GETBLOBSIZE"},
    {710, "REQUEST_TEXTINDEXPARAMS"},
    {720, "REQUEST_ADDEXPRFILTER"},
    {730, "REQUEST_ADDCALLBACKFILTER"},
    {740, "REQUEST_DROPFILTER"},
    {750, "REQUEST_ACTIVATEFILTER"},
    {760, "REQUEST_DEACTIVATEFILTER"},
    {770, "REQUEST_GETFILTEROPTIMIZELEVEL"},
    {780, "REQUEST_CALLBACKRESPONSE"},
    {790, "REQUEST_CREATESTMT"},
    {800, "REQUEST_PREPARESTMT"},
    {810, "REQUEST_EXECUTESTMT"},
    {820, "REQUEST_FREESTMT"},
    {830, "REQUEST_SAVERESULT"},
    {850, "REQUEST_GETUSERNAMES"},
    {860, "REQUEST_ADDUSER"},
    {870, "REQUEST_MODIFYUSER"},
    {880, "REQUEST_DELETEUSER"},
    {890, "REQUEST_GETUSER"},
    {900, "REQUEST_GETDBNAMES"},
    {901, "REQUEST_GETPROCNAMES"},
    {910, "REQUEST_ADDDB"},
    {911, "REQUEST_ADDPROC"},
    {920, "REQUEST_MODIFYDB"},
    {921, "REQUEST_MODIFYPROC"},
    {930, "REQUEST_DELETEDB"},
    {931, "REQUEST_DELETEPROC"},
    {940, "REQUEST_GETDB"},
    {941, "REQUEST_GETPROC"},
    {950, "REQUEST_GETDBUSERNAMES"},
    {951, "REQUEST_GETPROCUSERNAMES"},
    {960, "REQUEST_ADDDBUSER"},
    {961, "REQUEST_ADDPROCUSER"},
    {970, "REQUEST_MODIFYDBUSER"},
    {971, "REQUEST_MODIFYPROCUSER"},
    {980, "REQUEST_DELETEDBUSER"},
    {981, "REQUEST_DELETEPROCUSER"},
    {990, "REQUEST_GETDBUSER"},
    {991, "REQUEST_GETPROCUSER"},
    {1000, "REQUEST_GETEVENTNAMES"},
    {1010, "REQUEST_ADDEVENT"},
    {1020, "REQUEST_MODIFYEVENT"},
    {1030, "REQUEST_DELETEEVENT"},
    {1040, "REQUEST_GETEVENT"},
    {1050, "REQUEST_MODIFYCONFIG"},
    {1060, "REQUEST_GETCONFIG"},
    {1070, "REQUEST_GETLOGCOUNT"},
    {1080, "REQUEST_GETLOGRECORD"},
    {1090, "REQUEST_GETSERVERNAME"},
    {1100, "REQUEST_GETSERVERDESC"},
    {1110, "REQUEST_STARTSERVER"},
    {1120, "REQUEST_STOPSERVER"},
    {1130, "REQUEST_GETUPTIME"},
    {1140, "REQUEST_GETMEMORYUSAGE"},
    {1150, "REQUEST_GETMAINPORT"},
    {1160, "REQUEST_GETADMINPORT"},
    {1170, "REQUEST_GETMAINADDRESS"},
    {1171, "REQUEST_GETMAINTHREADCACHESIZE"},
    {1180, "REQUEST_GETADMINADDRESS"},
    {1181, "REQUEST_GETADMINTHREADCACHESIZE"},
    {1190, "REQUEST_GETSESSIONS"},
    {1200, "REQUEST_GETCONNECTEDSESSIONS"},
    {1210, "REQUEST_GETSESSIONINFO"},
    {1220, "REQUEST_DISCONNECTSESSION"},
    {1230, "REQUEST_REMOVESESSION"},
    {1240, "REQUEST_GETDATETIME"},
    {1250, "REQUEST_GETUTCDATETIME"},
    {1251, "REQUEST_PROCEDURE"},
    {1270, "REQUEST_READNEXTRECORDBLOCK"},
    {1280, "REQUEST_READPRIORRECORDBLOCK"},
    {1290, "REQUEST_READFIRSTRECORDBLOCK"},
    {1300, "REQUEST_READLASTRECORDBLOCK"},
    {1310, "REQUEST_READABSOLUTERECORDBLOCK"},
    {1320, "REQUEST_READBOOKMARKRECORDBLOCK"},
    {1330, "REQUEST_REFRESHRECORDBLOCK"},
    {1340, "REQUEST_ADDRECORDBLOCK"},
    {1350, "REQUEST_UPDATERECORDBLOCK"},
    {1360, "REQUEST_DELETERECORDBLOCK"},
};

// Requires strictly increasing codes, which also rules out duplicate codes; RequestName's binary
// search depends on this order.
constexpr bool SortedByCode() {
  for (std::size_t i = 1; i < std::size(kRequests); ++i)
    if (kRequests[i - 1].code >= kRequests[i].code) return false;
  return true;
}
static_assert(SortedByCode());
// The entry count is fixed here, so adding or removing a table entry without changing this count
// stops the build.
static_assert(std::size(kRequests) == 153);

// Writes the least significant byte first whatever the host order, so 0x00000108 becomes 08 01 00
// 00.
void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t LoadLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Adds 7 and then clears the low three bits: 27 becomes 32, 32 stays 32, and 33 becomes 40.
std::size_t RoundUp8(std::size_t n) { return (n + 7) & ~std::size_t(7); }

}  // namespace

// lower_bound gives the first entry whose code is not below the one asked for, and the name is
// returned only on an exact match. For example, 455 lands on 470 and yields an empty view.
std::string_view RequestName(std::uint16_t code) noexcept {
  auto it = std::lower_bound(std::begin(kRequests), std::end(kRequests), code,
                             [](const TRequestEntry& e, std::uint16_t c) { return e.code < c; });
  return (it != std::end(kRequests) && it->code == code) ? it->name : std::string_view{};
}

// Trace with configured 6 and a peer at 41100: a 500-byte payload gives used 1, so the code is 1 +
// 60 = 61, which LevelOfCode reads back as 1 and ConfiguredLevelOfCode as 6. A 10-byte payload
// gives 60, which means no compression. A 2000-byte payload gives 6. Older peers always get the
// configured level, and configured 0 returns 0 before the size is looked at.
std::uint8_t CompressionCodeFor(std::uint8_t configured, std::size_t payload, std::int64_t peer_version) noexcept {
  if (configured == 0) return 0;
  std::uint8_t used = configured;
  if (peer_version >= kVersionAdaptiveCompression) {
    if (payload <= 16) {
      used = 0;
    } else if (payload <= 1024) {
      used = 1;
    }
  }
  return used == configured ? configured : std::uint8_t(used + 10 * configured);
}

// Grows to the next multiple of kBufferStep and never shrinks: n = 70000 gives 131072, with the
// new bytes zeroed. Growth may reallocate, so spans handed out earlier by Receive or ReadBytes
// must not be used after it.
void TWireMessage::Reserve(std::size_t n) {
  if (n <= buffer_.size()) return;
  buffer_.resize((n + kBufferStep - 1) / kBufferStep * kBufferStep, 0);
}

// The buffer is never smaller than kBufferStep, so zeroing the header is in bounds. The code is
// kept in code_ as well, because Finish may encipher the header bytes.
void TWireMessage::Begin(std::uint16_t code) {
  std::fill(buffer_.begin(), buffer_.begin() + kHeaderSize, 0);
  buffer_[kOffsetRequestCode] = std::uint8_t(code);
  buffer_[kOffsetRequestCode + 1] = std::uint8_t(code >> 8);
  code_ = code;
  trace_records_ = 0;
  write_pos_ = kHeaderSize;
  read_pos_ = kHeaderSize;
  payload_length_ = 0;
}

// A negative size is written as an empty item. Each item takes 4 + size bytes: a 3-byte string
// moves write_pos_ by 7.
void TWireMessage::WriteItem(const void* data, std::int32_t size) {
  if (size < 0) size = 0;
  Reserve(write_pos_ + 4 + std::size_t(size));
  StoreLe32(buffer_.data() + write_pos_, std::uint32_t(size));
  if (size) std::memcpy(buffer_.data() + write_pos_ + 4, data, std::size_t(size));
  write_pos_ += 4 + std::size_t(size);
}

// The payload is compressed out of place and copied back over itself, then padded and framed. For
// example, 10 uncompressed bytes give 37, which rounds to a MessageLength of 40 with 3 zero bytes
// of padding. Enciphering then covers bytes 20 to 39.
void TWireMessage::Finish(const TDigest& signature, std::uint8_t configured_level, std::int64_t peer_version,
                          void* cipher_context) {
  std::size_t payload = write_pos_ - kHeaderSize;
  std::uint8_t code = CompressionCodeFor(configured_level, payload, peer_version);
  std::uint8_t level = LevelOfCode(code);
  if (level != 0) {
    std::vector<std::uint8_t> packed =
        Engine().Compress(std::span<const std::uint8_t>(buffer_.data() + kHeaderSize, payload), level);
    Reserve(kHeaderSize + packed.size());
    std::copy(packed.begin(), packed.end(), buffer_.begin() + kHeaderSize);
    payload = packed.size();
  }
  std::size_t length = RoundUp8(kHeaderSize + payload);
  Reserve(length);
  // Reserve zeroes only newly added space, so padding left over from an earlier, longer message
  // has to be cleared here.
  std::fill(buffer_.begin() + std::ptrdiff_t(kHeaderSize + payload), buffer_.begin() + std::ptrdiff_t(length), 0);
  // The header fields are written before enciphering so that the compression code, the request
  // code and the payload length are enciphered with the payload. Only the digest and MessageLength
  // stay readable.
  std::copy(signature.begin(), signature.end(), buffer_.begin());
  StoreLe32(buffer_.data() + kOffsetMessageLength, std::uint32_t(length));
  buffer_[kOffsetCompressionCode] = code;
  StoreLe32(buffer_.data() + kOffsetPayloadLength, std::uint32_t(payload));
  payload_length_ = std::int32_t(payload);
  write_pos_ = kHeaderSize + payload;
  if (cipher_context)
    Engine().EncryptBuffer(cipher_context, std::span(buffer_.data() + kEncryptedFrom, length - kEncryptedFrom));
}

// Resets the read state, so until Decode runs the payload length is 0: AtEnd is true and any read
// raises.
std::span<std::uint8_t> TWireMessage::Receive(std::size_t message_length) {
  Reserve(message_length);
  read_pos_ = kHeaderSize;
  payload_length_ = 0;
  code_ = 0;
  return {buffer_.data(), message_length};
}

// Every framing or size fault is reported under the same engine error code.
void TWireMessage::RaiseMalformed() const { Engine().RaiseError(GAVRIX_UNCOMPRESS); }

// The transport must have placed a whole message of the length stored at offset 16 into the span
// from Receive before this runs.
void TWireMessage::Decode(void* cipher_context, std::size_t max_payload) {
  std::uint32_t length = LoadLe32(buffer_.data() + kOffsetMessageLength);
  if (length < kHeaderSize || length > buffer_.size()) RaiseMalformed();
  if (cipher_context)
    Engine().DecryptBuffer(cipher_context, std::span(buffer_.data() + kEncryptedFrom, length - kEncryptedFrom));
  // Taken only after deciphering, because bytes 21 and 22 lie inside the enciphered range.
  code_ = HeaderCode();
  std::int32_t payload = std::int32_t(LoadLe32(buffer_.data() + kOffsetPayloadLength));
  // Checks that the carried payload fits inside the stated length before anything is decompressed.
  if (payload < 0 || kHeaderSize + std::size_t(payload) > length) RaiseMalformed();
  std::uint8_t level = LevelOfCode(CompressionCode());
  // The decompression limit and the raw-size check both hold the readable payload to max_payload.
  if (level != 0) {
    std::vector<std::uint8_t> plain = Engine().Decompress(
        std::span<const std::uint8_t>(buffer_.data() + kHeaderSize, std::size_t(payload)), max_payload);
    Reserve(kHeaderSize + plain.size());
    std::copy(plain.begin(), plain.end(), buffer_.begin() + kHeaderSize);
    payload = std::int32_t(plain.size());
  } else if (std::size_t(payload) > max_payload) {
    RaiseMalformed();
  }
  // From here on the padding is outside the readable range.
  payload_length_ = payload;
  // Both header lengths are rewritten to describe the decoded payload. A 40-byte message carrying
  // 10 plain bytes now reports a MessageLength of 37, and Bytes() no longer includes the padding.
  StoreLe32(buffer_.data() + kOffsetMessageLength, std::uint32_t(kHeaderSize + std::size_t(payload)));
  StoreLe32(buffer_.data() + kOffsetPayloadLength, std::uint32_t(payload));
  read_pos_ = kHeaderSize;
}

// Needs 4 length bytes and then n bytes, all before the payload end. With end 37 and read_pos_ 27,
// an item may hold at most 6 bytes, after which AtEnd is true. The span points into the buffer and
// stays valid only until the buffer next grows.
std::span<const std::uint8_t> TWireMessage::ReadBytes() {
  std::size_t end = kHeaderSize + std::size_t(payload_length_);
  if (read_pos_ + 4 > end) RaiseMalformed();
  std::int32_t n = std::int32_t(LoadLe32(buffer_.data() + read_pos_));
  if (n < 0 || std::size_t(n) > end - read_pos_ - 4) RaiseMalformed();
  std::span<const std::uint8_t> item(buffer_.data() + read_pos_ + 4, std::size_t(n));
  read_pos_ += 4 + std::size_t(n);
  return item;
}

// Consumes the item even when its size does not match, since ReadBytes advances before the check
// raises.
std::int32_t TWireMessage::ReadItem(std::span<std::uint8_t> dest) {
  std::span<const std::uint8_t> item = ReadBytes();
  // A sender always writes a fixed-size value at its exact size; anything
  // else is a damaged or foreign message.
  if (item.size() != dest.size()) RaiseMalformed();
  std::copy(item.begin(), item.end(), dest.begin());
  return std::int32_t(item.size());
}

// An empty item gives an empty string, and embedded zero bytes are kept.
std::string TWireMessage::ReadString() {
  std::span<const std::uint8_t> item = ReadBytes();
  return std::string(reinterpret_cast<const char*>(item.data()), item.size());
}

// Reassembles the little-endian 16-bit code stored at offsets 21 and 22.
std::uint16_t TWireMessage::HeaderCode() const noexcept {
  return std::uint16_t(buffer_[kOffsetRequestCode] | buffer_[kOffsetRequestCode + 1] << 8);
}

// Returns the padded length after Finish, and header plus payload after Decode.
std::int32_t TWireMessage::MessageLength() const noexcept {
  return std::int32_t(LoadLe32(buffer_.data() + kOffsetMessageLength));
}

// Keeps only the first kBufferStep bytes, so call it only when the current message is no longer
// needed. Begin or Receive sets the positions up again for the next message.
void TWireMessage::ShrinkBuffer() {
  if (buffer_.size() > kBufferStep) {
    buffer_.resize(kBufferStep);
    buffer_.shrink_to_fit();
  }
}

// An error reply uses the error code itself as its reply code, followed only by the context items.
void WriteErrorReply(TWireMessage& msg, const TErrorInfo& info, std::int64_t peer_version) {
  msg.Begin(info.ErrorCode);
  WriteErrorContext(msg, info, peer_version);
}

// The item order must match ReadErrorContext exactly, and both sides must pass the same peer
// version, or the line and column items will be misread.
void WriteErrorContext(TWireMessage& msg, const TErrorInfo& info, std::int64_t peer_version) {
  msg.WriteString(info.ErrorUserName);
  msg.WriteString(info.ErrorDatabaseName);
  msg.WriteString(info.ErrorTableName);
  msg.WriteString(info.ErrorFieldName);
  msg.WriteString(info.ErrorIndexName);
  msg.WriteString(info.ErrorMessage);
  msg.WriteString(info.ErrorProcedureName);
  msg.WriteString(info.ErrorEventName);
  if (peer_version >= kVersionErrorPosition) {
    msg.WriteValue<std::int32_t>(info.ErrorLine);
    msg.WriteValue<std::int32_t>(info.ErrorColumn);
  }
}

// Reading the context advances the reply's read position before the error is raised.
void RaiseReplyError(TWireMessage& reply, std::string_view server_name, std::int64_t peer_version) {
  Engine().RaiseError(ReadErrorReply(reply, server_name, peer_version));
}

// Relies on Decode having set Code() from the header.
TErrorInfo ReadErrorReply(TWireMessage& reply, std::string_view server_name, std::int64_t peer_version) {
  return ReadErrorContext(reply, reply.Code(), server_name, peer_version);
}

// The server name comes from the caller, not from the message. Any missing item raises through
// ReadBytes. For peers before 40900, line and column keep TErrorInfo's defaults.
TErrorInfo ReadErrorContext(TWireMessage& reply, std::uint16_t code, std::string_view server_name,
                            std::int64_t peer_version) {
  TErrorInfo info;
  info.ErrorCode = code;
  info.ErrorServerName = std::string(server_name);
  info.ErrorUserName = reply.ReadString();
  info.ErrorDatabaseName = reply.ReadString();
  info.ErrorTableName = reply.ReadString();
  info.ErrorFieldName = reply.ReadString();
  info.ErrorIndexName = reply.ReadString();
  info.ErrorMessage = reply.ReadString();
  info.ErrorProcedureName = reply.ReadString();
  info.ErrorEventName = reply.ReadString();
  if (peer_version >= kVersionErrorPosition) {
    info.ErrorLine = reply.ReadValue<std::int32_t>();
    info.ErrorColumn = reply.ReadValue<std::int32_t>();
  }
  return info;
}

}  // namespace gavrix::remote
