/*
 * Builds the program's fixed identity and derives files from it: the settings file and trace log
 * in a per-user folder named after the company and product, plus moving an older settings file
 * from the program directory and picking the folder a first start offers.
 */
#include "app/core/program_info.h"

#include <unistd.h>

#include "app/core/structure_mapping.h"
#include "app/core/version.h"
#include "platform/special_folders.h"

namespace gavrix::app {

std::string TProgramInfo::ProgramBaseName() const { return RemoveFileExt(OriginalFileName); }

TProgramInfo ReadVersionInfo() {
  return TProgramInfo{
      .FileDescription = "Gavrix Transfer",
      .FileVersion = GAVRIX_PRODUCT_VERSION,
      .OriginalFileName = "gavrix-transfer",
      .CompanyName = "Gavrix",
      .ProductName = "Gavrix Transfer",
      .ProductVersion = GAVRIX_PRODUCT_VERSION,
      .InternalName = "gavrix-transfer",
      .LegalCopyright = "Copyright (C) Gavrix",
  };
}

namespace {
std::filesystem::path SettingsFolder(const TProgramInfo& info) {
  return platform::LocalAppDataFolder() / info.CompanyName / info.ProductName;
}
}  // namespace

std::filesystem::path GetSettingsFileName(const TProgramInfo& info) {
  const std::filesystem::path folder = SettingsFolder(info);
  std::error_code ec;
  // A failure to create the folder is swallowed through ec, and the path is returned either way.
  std::filesystem::create_directories(folder, ec);
  return folder / (info.ProgramBaseName() + ".ini");
}

bool MoveOldSettingsFile(const std::filesystem::path& program_directory, const TProgramInfo& info,
                         const std::filesystem::path& settings_file) {
  namespace fs = std::filesystem;
  const fs::path old = program_directory / (info.ProgramBaseName() + ".ini");
  std::error_code ec;
  // No program directory, or no regular old file there, means nothing to move; an error while
  // checking counts as no file.
  if (program_directory.empty() || !fs::is_regular_file(old, ec)) return false;
  fs::create_directories(settings_file.parent_path(), ec);
  // An existing target, or an error while checking for it, stops the move so that nothing is
  // overwritten.
  if (fs::exists(settings_file, ec) || ec) return false;
  fs::rename(old, settings_file, ec);
  if (!ec) return true;
  // Another file system: copy (never over an existing file), then remove.
  if (!fs::copy_file(old, settings_file, fs::copy_options::none, ec)) return false;
  if (fs::remove(old, ec)) return true;
  // The copy exists but the old file stays, so the copy is removed and only the old file remains.
  fs::remove(settings_file, ec);
  return false;
}

std::filesystem::path FirstStartDirectory(const std::filesystem::path& program_directory) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // An error while comparing the paths, such as a directory that does not exist, counts as not
  // installed.
  const bool installed = fs::equivalent(program_directory, GAVRIX_INSTALL_BINDIR, ec) && !ec;
  if (!program_directory.empty() && !installed && ::access(program_directory.c_str(), W_OK) == 0)
    return program_directory;
  return platform::HomeFolder();
}

std::filesystem::path GetTraceLogFileName(const TProgramInfo& info, std::uint32_t process_id) {
  return SettingsFolder(info) / (info.ProgramBaseName() + std::to_string(process_id) + ".log");
}

}  // namespace gavrix::app
