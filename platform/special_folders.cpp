/*
 * Resolves the program's folders from environment variables, the password database and /proc. Each
 * step falls back to the next, so a path is returned rather than an error, and
 * ProductSettingsFolder is built on LocalAppDataFolder.
 */
#include "platform/special_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace gavrix::platform {

std::filesystem::path LocalAppDataFolder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
  // For example, HOME=/home/u gives /home/u/.config.
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".config";
  return ".config";
}

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  std::error_code ec;
  // With an error_code, a failure gives an empty path instead of throwing.
  return std::filesystem::current_path(ec);
}

std::filesystem::path ProgramFile() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // On Linux, /proc/self/exe is a link to the running executable; any error yields an empty path.
  return ec ? std::filesystem::path() : exe;
}

std::filesystem::path ProductSettingsFolder() { return LocalAppDataFolder() / "Gavrix" / "Gavrix Transfer"; }

}  // namespace gavrix::platform
