// A read-only source file with positional reads. Source files are opened
// for reading only, with no lock; nothing here ever writes to a user's data.
//
// Reads smaller than the read window (record headers, memo blocks, index
// pages) are served from one aligned window of the file, so that reading a
// memo costs no system call of its own; larger reads (a batch of records)
// go straight into the caller's buffer.
//
// Thread-safety: one object per thread (the window is shared state).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/file.h"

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
  static constexpr std::size_t kWindow = 64 * 1024;
  std::filesystem::path path_;
  platform::TOsFile file_;
  std::uint64_t size_ = 0;
  // Bytes [window_start_, window_start_ + window_length_) of the file.
  std::vector<std::uint8_t> window_;
  std::uint64_t window_start_ = 0;
  std::size_t window_length_ = 0;
};

// Bytes [offset, offset + size) of the file as it is on disk now, read
// through a descriptor of their own (no window of an open TSourceFile);
// shorter at the end of the file, empty when it cannot be opened.
std::string ReadFileBytes(const std::filesystem::path& path, std::uint64_t offset, std::size_t size);

// The file beside `file` with the same stem and extension `ext` (".dbt"),
// matched case-insensitively; empty when there is none.
std::filesystem::path FindCompanion(const std::filesystem::path& file, std::string_view ext);
// The file in `directory` named `name`, matched case-insensitively.
std::filesystem::path FindFileNoCase(const std::filesystem::path& directory, std::string_view name);

}  // namespace gavrix::bde
