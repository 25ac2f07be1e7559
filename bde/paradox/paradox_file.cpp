#include "bde/paradox/paradox_file.h"

#include <string>

#include "bde/source_error.h"

namespace gavrix::bde::paradox {

void RaiseCorrupt(const std::filesystem::path& path, std::string_view problem) {
  RaiseSourceError(TSourceErrorKind::seCorrupt, path.string(), problem);
}

void ReadExact(TSourceFile& file, std::uint64_t offset, std::span<std::uint8_t> out, std::string_view what) {
  if (file.ReadAt(offset, out) != out.size()) RaiseShortRead(file, offset, what);
}

void RaiseShortRead(const TSourceFile& file, std::uint64_t offset, std::string_view what) {
  RaiseCorrupt(file.Path(), std::string(what) + " at offset " + std::to_string(offset) +
                                " runs past the end of the file (" + std::to_string(file.Size()) + " bytes)");
}

}  // namespace gavrix::bde::paradox
