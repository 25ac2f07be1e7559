// What the program knows about itself, and the files it derives from it.
//
// The values are compile-time constants (the version comes from the build).
// The derived paths:
//   settings file  LocalAppDataFolder/CompanyName/ProductName/<base>.ini
//   trace file     the same folder/<base><process id>.log
// where <base> is the OriginalFileName without its extension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace gavrix::app {

struct TProgramInfo {
  std::string FileDescription;
  std::string FileVersion;
  std::string OriginalFileName;
  std::string CompanyName;
  std::string ProductName;
  std::string ProductVersion;
  std::string InternalName;
  std::string LegalCopyright;

  // OriginalFileName without its extension.
  std::string ProgramBaseName() const;
};

// The program's version information.
TProgramInfo ReadVersionInfo();

// The settings file; its folder is created (with every missing parent) when
// it does not exist and can be.
std::filesystem::path GetSettingsFileName(const TProgramInfo& info);
// Settings of older versions lived beside the program (<base>.ini in the
// program directory): such a file is moved to settings_file, also across
// file systems. A move that cannot be made (the target exists, no rights)
// leaves both files as they are. True when the file was moved.
bool MoveOldSettingsFile(const std::filesystem::path& program_directory, const TProgramInfo& info,
                         const std::filesystem::path& settings_file);
// The folder a first start offers as source and destination: the program's
// own directory while the user can write there (a build tree, a copy of the
// program with its data), else the user's home directory. The directory
// the programs are installed to is no place for data even for a user who
// may write there (root), so it counts as not writable.
std::filesystem::path FirstStartDirectory(const std::filesystem::path& program_directory);

// The trace file of this process (its folder is created when the file is opened).
std::filesystem::path GetTraceLogFileName(const TProgramInfo& info, std::uint32_t process_id);

}  // namespace gavrix::app
