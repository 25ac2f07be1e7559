// gavrix-samples DIR [RECORDS]: writes the sample source tables into DIR.
// gavrix-samples --bench DIR RECORDS [MEMO_BYTES]: writes the benchmark
// table bench.dbf (with .dbt and .mdx) of RECORDS records into DIR; with
// MEMO_BYTES, every record has a memo of that many bytes (by default one
// record in three has a short one).
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "samples/sample_tables.h"

int main(int argc, char** argv) {
  const bool bench = argc > 1 && std::string_view(argv[1]) == "--bench";
  const int first = bench ? 2 : 1;
  if (argc - first < (bench ? 2 : 1) || argc - first > (bench ? 3 : 2)) {
    std::cerr << "usage: gavrix-samples DIR [RECORDS]\n       gavrix-samples --bench DIR RECORDS [MEMO_BYTES]\n";
    return 2;
  }
  int records = argc - first >= 2 ? std::atoi(argv[first + 1]) : 25;
  if (records < 0) {
    std::cerr << "RECORDS must be 0 or more\n";
    return 2;
  }
  const long long memo_bytes = argc - first == 3 ? std::atoll(argv[first + 2]) : 0;
  if (memo_bytes < 0 || memo_bytes > (1 << 30)) {
    std::cerr << "MEMO_BYTES must be between 0 and 1073741824\n";
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[first];
    if (bench) {
      std::filesystem::create_directories(dir);
      if (memo_bytes > 0) gavrix::samples::WriteBenchDbf(dir / "bench.dbf", records, std::size_t(memo_bytes), 1);
      else gavrix::samples::WriteBenchDbf(dir / "bench.dbf", records);
      std::cout << (dir / "bench.dbf").string() << '\n';
      return 0;
    }
    for (const auto& f : gavrix::samples::WriteSampleTables(dir, records)) std::cout << f.string() << '\n';
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
