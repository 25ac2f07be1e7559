// The table formats the source layer reads, one TTableReader implementation
// each, chosen by file extension (case-insensitive).
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "bde/table_reader.h"

namespace gavrix::bde {

struct TSourceFormat {
  std::string_view Extension;  // ".dbf"
  std::string_view Driver;     // the alias Driver= value that selects it: "DBASE", "PARADOX"
  std::unique_ptr<TTableReader> (*Open)(const TReaderOptions& options);
};

std::span<const TSourceFormat> SourceFormats();
// The format of a table file, nullptr when no format owns its extension.
const TSourceFormat* FormatOfFile(const std::filesystem::path& file);

}  // namespace gavrix::bde
