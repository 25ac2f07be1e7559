// libFuzzer target: arbitrary bytes as a Paradox table (.db) with its BLOB
// file (.mb) and validity-check file (.val). The input is split by its first
// four bytes (two little-endian 16-bit lengths: .mb and .val), the rest is
// the .db. Every outcome but a source error is a finding.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bde/paradox/paradox_table_reader.h"
#include "bde/source_error.h"

namespace fs = std::filesystem;

namespace {
const fs::path& Dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("gavrix_paradox_fuzz_" + std::to_string(std::random_device{}()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void Write(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::size_t mb = static_cast<std::size_t>(data[0] | (data[1] << 8));
  std::size_t val = static_cast<std::size_t>(data[2] | (data[3] << 8));
  data += 4;
  size -= 4;
  mb = std::min(mb, size);
  val = std::min(val, size - mb);
  const std::size_t db = size - mb - val;
  Write(Dir() / "t.db", data + mb + val, db);
  Write(Dir() / "t.mb", data, mb);
  Write(Dir() / "t.val", data + mb, val);
  try {
    gavrix::bde::paradox::TParadoxTableReader reader({.Path = Dir() / "t.db"});
    std::vector<gavrix::bde::TSourceValue> values(reader.FieldDefs().size());
    std::int32_t n = 0;
    while (reader.ReadNext(values)) ++n;
    if (n != reader.RecordCount()) __builtin_trap();
    (void)reader.TakeWarnings();
  } catch (const gavrix::bde::ESourceError&) {
  }
  return 0;
}
