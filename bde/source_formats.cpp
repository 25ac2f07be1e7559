#include "bde/source_formats.h"

#include <array>

#include "bde/ascii.h"
#include "bde/dbf_table_reader.h"

namespace gavrix::bde {

namespace {
std::unique_ptr<TTableReader> OpenDbf(const TReaderOptions& options) {
  return std::make_unique<TDbfTableReader>(options);
}

// Add a format here: extension, alias driver, factory.
const std::array<TSourceFormat, 1> kFormats = {{
    {".dbf", "DBASE", &OpenDbf},
}};
}  // namespace

std::span<const TSourceFormat> SourceFormats() { return kFormats; }

const TSourceFormat* FormatOfFile(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  for (const TSourceFormat& f : kFormats)
    if (EqualsNoCase(ext, f.Extension)) return &f;
  return nullptr;
}

}  // namespace gavrix::bde
