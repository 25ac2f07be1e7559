#include "engine/core/compression.h"

#include <zlib.h>

namespace gavrix {
namespace {

constexpr std::size_t kCompressStep = 256;
constexpr std::size_t kDecompressStep = 65536;
// zlib counts in uInt; feed larger buffers in pieces.
constexpr std::size_t kMaxChunk = 1u << 30;

// zlib's state is some 256 KB for a deflate stream (window, hash chains,
// pending output) and 40 KB for an inflate stream. Made and freed per call,
// every small remote message paid for heap growth, page faults on the
// zeroed hash table and a trim back to the system (with TLB shoot-downs
// across the threads of a server). Each thread keeps one stream of each
// kind instead and resets it between calls: a reset stream behaves exactly
// as a new one, so the output is the same.
struct TThreadDeflater {
  z_stream zs{};
  int level = 0;  // 0: no stream
  ~TThreadDeflater() {
    if (level != 0) deflateEnd(&zs);
  }
  // A stream at `level` ready for a new input; null when zlib fails.
  z_stream* Ready(int wanted) {
    if (level == wanted && deflateReset(&zs) == Z_OK) return &zs;
    if (level != 0) deflateEnd(&zs);
    zs = z_stream{};
    level = 0;
    if (deflateInit2(&zs, wanted, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
    level = wanted;
    return &zs;
  }
};

struct TThreadInflater {
  z_stream zs{};
  bool open = false;
  ~TThreadInflater() {
    if (open) inflateEnd(&zs);
  }
  z_stream* Ready() {
    if (open && inflateReset(&zs) == Z_OK) return &zs;
    if (open) inflateEnd(&zs);
    zs = z_stream{};
    open = inflateInit2(&zs, 15) == Z_OK;
    return open ? &zs : nullptr;
  }
};

thread_local TThreadDeflater thread_deflater;
thread_local TThreadInflater thread_inflater;

}  // namespace

bool ZlibCompress(std::span<const std::uint8_t> in, int level, std::vector<std::uint8_t>& out) {
  if (level < 1 || level > 9) return false;
  z_stream* stream = thread_deflater.Ready(level);
  if (stream == nullptr) return false;
  z_stream& zs = *stream;
  std::size_t n = in.size();
  std::size_t cap = n + n / 10 + 12;
  cap = (cap + kCompressStep - 1) / kCompressStep * kCompressStep;
  out.resize(cap);
  std::size_t in_pos = 0, out_pos = 0;
  for (;;) {
    std::size_t in_chunk = std::min(n - in_pos, kMaxChunk);
    zs.next_in = const_cast<Bytef*>(in.data() + in_pos);
    zs.avail_in = static_cast<uInt>(in_chunk);
    if (out_pos == out.size()) out.resize(out.size() + kCompressStep);
    std::size_t out_chunk = std::min(out.size() - out_pos, kMaxChunk);
    zs.next_out = out.data() + out_pos;
    zs.avail_out = static_cast<uInt>(out_chunk);
    bool last = in_pos + in_chunk == n;
    int rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
    in_pos += in_chunk - zs.avail_in;
    out_pos += out_chunk - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
  }
  out.resize(out_pos);
  return true;
}

bool ZlibDecompress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, std::size_t max_output) {
  z_stream* stream = thread_inflater.Ready();
  if (stream == nullptr) return false;
  z_stream& zs = *stream;
  out.resize(std::min(kDecompressStep, max_output));
  std::size_t in_pos = 0, out_pos = 0;
  for (;;) {
    if (out_pos == out.size()) {
      if (out.size() >= max_output) return false;
      out.resize(std::min(out.size() + kDecompressStep, max_output));
    }
    std::size_t in_chunk = std::min(in.size() - in_pos, kMaxChunk);
    zs.next_in = const_cast<Bytef*>(in.data() + in_pos);
    zs.avail_in = static_cast<uInt>(in_chunk);
    std::size_t out_chunk = std::min(out.size() - out_pos, kMaxChunk);
    zs.next_out = out.data() + out_pos;
    zs.avail_out = static_cast<uInt>(out_chunk);
    int rc = inflate(&zs, Z_NO_FLUSH);
    std::size_t consumed = in_chunk - zs.avail_in;
    std::size_t produced = out_chunk - zs.avail_out;
    in_pos += consumed;
    out_pos += produced;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;  // damaged stream
    if (zs.avail_out == 0) continue;                     // output full: grow
    if (in_pos == in.size()) return false;               // input ended before the stream did
  }
  out.resize(out_pos);
  return true;
}

}  // namespace gavrix
