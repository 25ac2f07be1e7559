// The driver that replays a fuzz target's corpus without libFuzzer: every
// file named, and every file of every directory named (in name order), is
// fed to the target's entry point once. A crash, a sanitizer report or a
// trap in the target fails the run; so does finding no input at all, which
// would otherwise pass for a clean replay.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

void Replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A private copy of exactly the file's size, so that a read past the end
  // is caught as it would be under libFuzzer.
  std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  std::cout << file.filename().string() << " (" << input.size() << " bytes)" << std::endl;
  (void)LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg = argv[i];
    if (fs::is_directory(arg)) {
      for (const auto& entry : fs::directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.push_back(arg);
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::cerr << "usage: " << argv[0] << " FILE|DIR...: no input found\n";
    return 2;
  }
  for (const fs::path& file : files) Replay(file);
  std::cout << files.size() << " inputs replayed\n";
  return 0;
}
