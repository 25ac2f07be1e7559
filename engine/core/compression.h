// Whole-buffer zlib compression as the engine uses it for BLOB values and
// remote message payloads.
//
// Each call produces or consumes one complete zlib stream (RFC 1950 around
// RFC 1951 deflate): 15-bit window, memory level 8, default strategy.
//   compress:   output starts at (n + n/10 + 12) rounded up to a multiple of
//               256 bytes and grows by 256 bytes whenever deflate needs room
//   decompress: output starts at 65536 bytes and grows by 65536 bytes; the
//               uncompressed length need not be known
// Level 0 means "not compressed" to every caller, so these are never called
// with it. Safe from any thread: each thread reuses zlib streams of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace gavrix {

// Returns false on any zlib failure (the caller reports it as 15001).
bool ZlibCompress(std::span<const std::uint8_t> in, int level, std::vector<std::uint8_t>& out);

// Returns false unless `in` holds one complete, intact stream whose output
// fits in max_output bytes (the caller reports failure as 15002). Bytes after
// the end of the stream are ignored.
bool ZlibDecompress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                    std::size_t max_output = std::numeric_limits<std::size_t>::max());

}  // namespace gavrix
