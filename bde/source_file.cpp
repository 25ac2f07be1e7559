#include "bde/source_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "bde/ascii.h"
#include "bde/source_error.h"

namespace gavrix::bde {

namespace fs = std::filesystem;

TSourceFile::TSourceFile(const fs::path& path, TNoThrow) : path_(path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return;
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) return;
  if (std::fseek(file_, 0, SEEK_END) == 0) {
    long end = std::ftell(file_);
    size_ = end < 0 ? 0 : static_cast<std::uint64_t>(end);
  }
}

TSourceFile::TSourceFile(const fs::path& path) : TSourceFile(path, TNoThrow{}) {
  if (file_) return;
  const int err = errno;
  std::error_code ec;
  const bool missing = !fs::exists(path, ec);
  RaiseSourceError(missing ? TSourceErrorKind::seNotFound : TSourceErrorKind::seAccess, path.string(),
                   missing ? "file not found" : std::string("cannot open the file: ") + std::strerror(err));
}

std::unique_ptr<TSourceFile> TSourceFile::TryOpen(const fs::path& path) {
  std::unique_ptr<TSourceFile> f(new TSourceFile(path, TNoThrow{}));
  if (!f->file_) return nullptr;
  return f;
}

TSourceFile::~TSourceFile() {
  if (file_) std::fclose(file_);
}

std::size_t TSourceFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (out.empty() || offset >= size_) return 0;
  if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0)
    RaiseSourceError(TSourceErrorKind::seAccess, path_.string(), "cannot seek to offset " + std::to_string(offset));
  const std::size_t n = std::fread(out.data(), 1, out.size(), file_);
  if (n < out.size() && std::ferror(file_)) {
    std::clearerr(file_);
    RaiseSourceError(TSourceErrorKind::seAccess, path_.string(), "read error at offset " + std::to_string(offset));
  }
  return n;
}

fs::path FindFileNoCase(const fs::path& directory, std::string_view name) {
  std::error_code ec;
  fs::path direct = directory / std::string(name);
  if (fs::is_regular_file(direct, ec)) return direct;
  fs::directory_iterator it(directory.empty() ? fs::path(".") : directory, ec);
  if (ec) return {};
  for (const fs::directory_entry& entry : it)
    if (EqualsNoCase(entry.path().filename().string(), name) && entry.is_regular_file(ec)) return entry.path();
  return {};
}

fs::path FindCompanion(const fs::path& file, std::string_view ext) {
  return FindFileNoCase(file.parent_path(), file.stem().string() + std::string(ext));
}

}  // namespace gavrix::bde
