// The error every Paradox reader raises, and a bounded read helper.
//
// Reads are positional and bounded: the readers check every length they
// take from a file against its size before they read, and ReadExact turns a
// short read into a corrupt-file error naming what was being read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "bde/source_file.h"

namespace gavrix::bde::paradox {

// Raises the source layer's error naming the file and the problem, as a
// corrupt file ("Table '<path>': <problem>").
[[noreturn]] void RaiseCorrupt(const std::filesystem::path& path, std::string_view problem);

// Reads exactly out.size() bytes at offset or raises a corrupt error.
void ReadExact(TSourceFile& file, std::uint64_t offset, std::span<std::uint8_t> out, std::string_view what);
// The corrupt error of a read that ran past the end of the file.
[[noreturn]] void RaiseShortRead(const TSourceFile& file, std::uint64_t offset, std::string_view what);

}  // namespace gavrix::bde::paradox
