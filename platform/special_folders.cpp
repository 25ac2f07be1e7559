#include "platform/special_folders.h"

#include <cstdlib>
#include <system_error>

namespace gavrix::platform {

std::filesystem::path LocalAppDataFolder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".config";
  return ".config";
}

std::filesystem::path ProgramFile() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

std::filesystem::path ProductSettingsFolder() { return LocalAppDataFolder() / "Gavrix" / "Gavrix Transfer"; }

}  // namespace gavrix::platform
