// gavrix-samples DIR [RECORDS]: writes the sample source tables into DIR.
#include <cstdlib>
#include <iostream>

#include "samples/sample_tables.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: gavrix-samples DIR [RECORDS]\n";
    return 2;
  }
  int records = argc == 3 ? std::atoi(argv[2]) : 25;
  if (records < 0) {
    std::cerr << "RECORDS must be 0 or more\n";
    return 2;
  }
  try {
    for (const auto& f : gavrix::samples::WriteSampleTables(argv[1], records)) std::cout << f.string() << '\n';
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
