// Mutations of source tables written by the samples, for runs that must
// stop at a given record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace gavrix::app {

// Overwrites the ID field (N(10), the first field, the unique tag of the
// production index) of record `index` (0-based) of a benchmark table with
// `key`, right-aligned: the copy stops there with a key violation when an
// earlier record holds the same key.
inline void SetBenchKey(const std::filesystem::path& dbf, unsigned index, std::int64_t key) {
  std::fstream f(dbf, std::ios::in | std::ios::out | std::ios::binary);
  char header[12];
  f.read(header, sizeof header);
  const unsigned header_size = std::uint8_t(header[8]) | std::uint8_t(header[9]) << 8;
  const unsigned record_size = std::uint8_t(header[10]) | std::uint8_t(header[11]) << 8;
  std::string text = std::to_string(key);
  text.insert(0, 10 - text.size(), ' ');
  f.seekp(header_size + index * record_size + 1);
  f.write(text.data(), 10);
}

}  // namespace gavrix::app
