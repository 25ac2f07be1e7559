// Arbitrary bytes as an engine table: its data file (header, field and
// index descriptors, records), index file (header and B-tree pages) and
// BLOB file, written as a directory of three files and then opened,
// verified and dumped as `gavrix verify` and `gavrix dump` would.
//
// Input: u16 LE length of the data file, u16 LE length of the index file,
// the data file, the index file, then the BLOB file (a file of length 0 is
// left out). Every outcome must be a result or a database error: never a
// crash, a hang or a read out of bounds.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "app/core/local_tables.h"
#include "app/core/table_dump.h"
#include "engine/core/errors.h"
#include "engine/table/table_verifier.h"
#include "platform/code_page.h"

namespace {

namespace fs = std::filesystem;

const fs::path& WorkDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("gavrix-table-fuzz-" + std::to_string(std::random_device{}()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void Write(const fs::path& file, const std::uint8_t* data, std::size_t size) {
  fs::remove(file);
  if (size > 0)
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// The records in the order of an index (or natural order); a damaged table
// may stop the walk with a database error.
void Dump(const gavrix::app::TLocalTables& tables, int index) {
  try {
    auto cursor = tables.Open("t");
    cursor->SetIndex(index);
    std::ostringstream out;
    gavrix::app::WriteCsv(*cursor, out, gavrix::platform::AnsiCodePage());
  } catch (const gavrix::EDatabaseError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::size_t data_size = std::size_t(data[0] | data[1] << 8);
  std::size_t index_size = std::size_t(data[2] | data[3] << 8);
  data += 4;
  size -= 4;
  data_size = std::min(data_size, size);
  index_size = std::min(index_size, size - data_size);
  const fs::path& dir = WorkDir();
  Write(dir / "t.dat", data, data_size);
  Write(dir / "t.idx", data + data_size, index_size);
  Write(dir / "t.blb", data + data_size + index_size, size - data_size - index_size);
  try {
    gavrix::app::TLocalTables tables(dir.string(), "");
    (void)gavrix::VerifyTable(tables.Directory(), "t");
    Dump(tables, gavrix::TDataCursor::kNaturalOrder);
    Dump(tables, 0);
    Dump(tables, 1);
  } catch (const gavrix::EDatabaseError&) {
  }
  return 0;
}
