// Arbitrary bytes as a .dbf table and its companion files.
//
// Input: u16 LE length of the table part, the table bytes, then the rest,
// which is written as the memo file (.dbt and .fpt) and as the index files
// (.mdx and .cdx) beside the table. The reader must never crash, hang or
// read out of bounds: it either raises ESourceError or delivers records.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bde/dbf_table_reader.h"
#include "bde/source_error.h"

namespace {

namespace fs = std::filesystem;

const fs::path& WorkDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("gavrix-dbf-fuzz-" + std::to_string(std::random_device{}()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void Write(const fs::path& file, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t table = static_cast<std::size_t>(data[0] | data[1] << 8);
  data += 2;
  size -= 2;
  if (table > size) table = size;
  const fs::path& dir = WorkDir();
  Write(dir / "t.dbf", data, table);
  for (const char* ext : {"t.dbt", "t.fpt", "t.mdx", "t.cdx"}) Write(dir / ext, data + table, size - table);

  try {
    gavrix::bde::TDbfTableReader reader(gavrix::bde::TReaderOptions{.Path = dir / "t.dbf"});
    std::vector<gavrix::bde::TSourceValue> values(reader.FieldDefs().size());
    const std::int32_t count = reader.RecordCount();
    std::int32_t read = 0;
    reader.Rewind();
    while (reader.ReadNext(values)) ++read;
    if (read != count) __builtin_trap();  // the count must be what navigation delivers
    reader.TakeWarnings();
  } catch (const gavrix::bde::ESourceError&) {
  }
  return 0;
}
