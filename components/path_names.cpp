/*
 * Converts between the components' stored paths, which use "\" as the separator, and the paths the
 * engine opens on the file system. It also tells a stored path from a plain name.
 */
#include "components/path_names.h"

#include <algorithm>
#include <filesystem>

namespace gavrix {

std::string StoredPath(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

std::string FileSystemPath(std::string_view stored) {
  if (stored.empty()) return {};
  std::string s(stored);
  std::replace(s.begin(), s.end(), '\\', '/');
  std::string normal = std::filesystem::path(s).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

bool IsPathName(std::string_view stored) noexcept {
  if (stored.find_first_of(":\\") != std::string_view::npos) return true;
  const std::size_t dot = stored.find('.');
  return dot != std::string_view::npos && dot + 1 < stored.size() && stored[dot + 1] == '\\';
}

}  // namespace gavrix
