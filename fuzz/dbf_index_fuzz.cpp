// Arbitrary bytes as the index file beside a dBASE/FoxPro table: the first
// byte picks the kind (.mdx production index, .cdx structural index, .ndx
// of the table's name), the rest is the file. The reader takes the tag
// headers (and a .cdx's tag tree); it must deliver definitions or warnings,
// never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bde/dbf_indexes.h"
#include "bde/source_error.h"

namespace {

namespace fs = std::filesystem;

const fs::path& WorkDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("gavrix-dbf-index-fuzz-" + std::to_string(std::random_device{}()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const char* const kExtensions[] = {".mdx", ".cdx", ".ndx"};
  const std::size_t kind = data[0] % 3;
  ++data;
  --size;
  const fs::path& dir = WorkDir();
  for (const char* ext : kExtensions) fs::remove(dir / (std::string("t") + ext));
  std::ofstream(dir / (std::string("t") + kExtensions[kind]), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  gavrix::bde::TDbfIndexInput input;
  input.Table = dir / "t.dbf";
  input.FieldNames = {"ID", "NAME", "CITY", "AMOUNT", "CREATED"};
  input.LongNames = {{"CUSTOMER_NAME", "NAME"}};
  input.FoxPro = kind == 1;
  std::vector<std::string> warnings;
  try {
    for (const auto& def : gavrix::bde::ReadDbfIndexes(input, warnings)) (void)def.Name.size();
  } catch (const gavrix::bde::ESourceError&) {
  }
  return 0;
}
