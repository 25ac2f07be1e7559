// Arbitrary bytes as the validity-check file (.val) of a sound Paradox
// table: the sample orders table, written once, gives the header that the
// checks are matched against, so every input reaches the entries and the
// footer. The reader must raise ESourceError or deliver checks: never crash,
// hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bde/paradox/paradox_header.h"
#include "bde/paradox/paradox_validity.h"
#include "bde/source_error.h"
#include "bde/source_file.h"
#include "samples/sample_tables.h"

namespace {

namespace fs = std::filesystem;
using namespace gavrix::bde;

struct TFixture {
  fs::path dir;
  paradox::TParadoxHeader header;
};

const TFixture& Fixture() {
  static const TFixture fixture = [] {
    TFixture f;
    f.dir = fs::temp_directory_path() / ("gavrix-val-fuzz-" + std::to_string(std::random_device{}()));
    fs::create_directories(f.dir);
    gavrix::samples::WriteOrdersDb(f.dir / "orders.db", 3);
    TSourceFile db(f.dir / "orders.db");
    f.header = paradox::TParadoxHeader::Read(db);
    return f;
  }();
  return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TFixture& f = Fixture();
  const fs::path val = f.dir / "orders.val";
  std::ofstream(val, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  try {
    std::size_t warnings = 0;
    for (const VCHKDesc& c : paradox::ReadValidityChecks(val, f.header, [&](std::string) { ++warnings; }))
      if (c.iFldNum < 1 || c.iFldNum > f.header.Fields.size()) __builtin_trap();  // a check names a field
  } catch (const ESourceError&) {
  }
  return 0;
}
