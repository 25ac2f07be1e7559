/*
 * Maps each table file extension to its format's reader factory and alias driver name;
 * FormatOfFile picks the entry by case-insensitive extension.
 */
#include "bde/source_formats.h"

#include <array>

#include "bde/ascii.h"
#include "bde/dbf_table_reader.h"
#include "bde/paradox/paradox_table_reader.h"

namespace gavrix::bde {

namespace {
std::unique_ptr<TTableReader> OpenDbf(const TReaderOptions& options) {
  return std::make_unique<TDbfTableReader>(options);
}
std::unique_ptr<TTableReader> OpenParadox(const TReaderOptions& options) {
  return std::make_unique<paradox::TParadoxTableReader>(options);
}

// Add a format here: extension, alias driver, factory.
const std::array<TSourceFormat, 2> kFormats = {{
    {".db", "PARADOX", &OpenParadox},
    {".dbf", "DBASE", &OpenDbf},
}};
}  // namespace

std::span<const TSourceFormat> SourceFormats() { return kFormats; }

const TSourceFormat* FormatOfFile(const std::filesystem::path& file) {
  // The extension keeps its dot, so T.DBF gives .DBF and matches .dbf; a name without an extension
  // matches nothing.
  const std::string ext = file.extension().string();
  for (const TSourceFormat& f : kFormats)
    if (EqualsNoCase(ext, f.Extension)) return &f;
  return nullptr;
}

}  // namespace gavrix::bde
