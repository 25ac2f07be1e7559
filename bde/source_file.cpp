/*
 * Reads a file by offset through a platform descriptor, serving small reads from one cached window
 * and larger ones straight into the caller's buffer. It also finds files and companion files by
 * case-insensitive name. Both public ways of opening go through the non-throwing constructor; they
 * differ only in how they report a file that did not open.
 */
#include "bde/source_file.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <system_error>

#include "bde/ascii.h"
#include "bde/source_error.h"

namespace gavrix::bde {

namespace fs = std::filesystem;

// On failure the descriptor stays closed and size_ stays 0; callers check file_.IsOpen().
TSourceFile::TSourceFile(const fs::path& path, TNoThrow) : path_(path) {
  if (platform::TOsFile::OpenForReading(path.string(), file_) < 0) return;
  const std::int64_t size = file_.Size();
  // A negative size is taken as 0, so every later ReadAt returns 0.
  size_ = size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

TSourceFile::TSourceFile(const fs::path& path) : TSourceFile(path, TNoThrow{}) {
  if (file_.IsOpen()) return;
  // errno is taken before fs::exists, whose own system calls may change it.
  const int err = platform::LastFileErrno();
  std::error_code ec;
  const bool missing = !fs::exists(path, ec);
  RaiseSourceError(missing ? TSourceErrorKind::seNotFound : TSourceErrorKind::seAccess, path.string(),
                   missing ? "file not found" : std::string("cannot open the file: ") + std::strerror(err));
}

std::unique_ptr<TSourceFile> TSourceFile::TryOpen(const fs::path& path) {
  // Uses new rather than make_unique, which cannot reach the private constructor.
  std::unique_ptr<TSourceFile> f(new TSourceFile(path, TNoThrow{}));
  if (!f->file_.IsOpen()) return nullptr;
  return f;
}

TSourceFile::~TSourceFile() = default;

std::size_t TSourceFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (out.empty() || offset >= size_) return 0;
  const auto fail = [&](std::uint64_t at) {
    RaiseSourceError(TSourceErrorKind::seAccess, path_.string(),
                     "read error at offset " + std::to_string(at) + ": " + std::strerror(platform::LastFileErrno()));
  };
  // Reads of at least kWindow bytes bypass the window and leave it untouched.
  if (out.size() >= kWindow) {
    const std::int64_t n = file_.ReadAt(out.data(), out.size(), static_cast<std::int64_t>(offset));
    if (n < 0) fail(offset);
    return static_cast<std::size_t>(n);
  }
  // A request ending past the bytes the window actually holds, as near the end of the file, also
  // refills it.
  if (offset < window_start_ || offset + out.size() > window_start_ + window_length_) {
    // Start the window on a page boundary when the request still fits.
    std::uint64_t start = offset & ~std::uint64_t{4095};
    // Example: offset 4095 with 65530 bytes would end past 0 + 65536, so the window starts at 4095
    // instead of 0.
    if (offset + out.size() > start + kWindow) start = offset;
    window_.resize(kWindow);
    // Emptied before the read, so a read that raises leaves a window that every later request
    // misses.
    window_length_ = 0;
    const std::int64_t n = file_.ReadAt(window_.data(), kWindow, static_cast<std::int64_t>(start));
    if (n < 0) fail(start);
    window_start_ = start;
    window_length_ = static_cast<std::size_t>(n);
  }
  const std::uint64_t from = offset - window_start_;
  // A window cut short by the end of the file yields 0 bytes, or fewer than asked.
  const std::size_t n = from >= window_length_ ? 0 : std::min<std::size_t>(out.size(), window_length_ - from);
  std::memcpy(out.data(), window_.data() + from, n);
  return n;
}

std::string ReadFileBytes(const fs::path& path, std::uint64_t offset, std::size_t size) {
  const std::unique_ptr<TSourceFile> file = TSourceFile::TryOpen(path);
  if (!file) return {};
  // Zero-filled to size, then cut to the count actually read.
  std::string bytes(size, '\0');
  bytes.resize(file->ReadAt(offset, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), size)));
  return bytes;
}

fs::path FindFileNoCase(const fs::path& directory, std::string_view name) {
  std::error_code ec;
  // The exact name is tried first; the scan returns the first match in directory order, and an
  // unlistable directory gives an empty path.
  fs::path direct = directory / std::string(name);
  if (fs::is_regular_file(direct, ec)) return direct;
  // An empty directory lists the current one, since the direct path above is then relative to it.
  fs::directory_iterator it(directory.empty() ? fs::path(".") : directory, ec);
  if (ec) return {};
  for (const fs::directory_entry& entry : it)
    if (EqualsNoCase(entry.path().filename().string(), name) && entry.is_regular_file(ec)) return entry.path();
  return {};
}

fs::path FindCompanion(const fs::path& file, std::string_view ext) {
  // Example: data/Sales.DBF with .dbt looks for Sales.dbt in data and may return data/SALES.DBT.
  return FindFileNoCase(file.parent_path(), file.stem().string() + std::string(ext));
}

}  // namespace gavrix::bde
