// A read-only source file with positional reads. Source files are opened
// for reading only; nothing here ever writes to a user's data.
//
// Thread-safety: one object per thread (reads share the stream position).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

namespace gavrix::bde {

class TSourceFile {
 public:
  // Raises ESourceError (seNotFound / seAccess) naming the file.
  explicit TSourceFile(const std::filesystem::path& path);
  // nullptr when the file does not exist or cannot be opened.
  static std::unique_ptr<TSourceFile> TryOpen(const std::filesystem::path& path);

  ~TSourceFile();
  TSourceFile(const TSourceFile&) = delete;
  TSourceFile& operator=(const TSourceFile&) = delete;

  const std::filesystem::path& Path() const noexcept { return path_; }
  std::uint64_t Size() const noexcept { return size_; }
  // Reads up to out.size() bytes at offset; returns the count read (short
  // only at the end of the file). Raises on an I/O error.
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out);

 private:
  struct TNoThrow {};
  TSourceFile(const std::filesystem::path& path, TNoThrow);
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
};

// The file beside `file` with the same stem and extension `ext` (".dbt"),
// matched case-insensitively; empty when there is none.
std::filesystem::path FindCompanion(const std::filesystem::path& file, std::string_view ext);
// The file in `directory` named `name`, matched case-insensitively.
std::filesystem::path FindFileNoCase(const std::filesystem::path& directory, std::string_view name);

}  // namespace gavrix::bde
