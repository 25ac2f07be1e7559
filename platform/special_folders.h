// The folders the program keeps its files in.
#pragma once

#include <filesystem>

namespace gavrix::platform {

// The user's local application-data folder: $XDG_CONFIG_HOME when set and
// not empty, else $HOME/.config (".config" in the working directory when
// neither is set). Not created here.
std::filesystem::path LocalAppDataFolder();

// The user's home directory: $HOME when set and not empty, else the
// account's directory from the password database, else the working
// directory.
std::filesystem::path HomeFolder();

// The running program file (empty when the system does not tell).
std::filesystem::path ProgramFile();

// The folder of the program's own settings and aliases:
// LocalAppDataFolder()/Gavrix/Gavrix Transfer.
std::filesystem::path ProductSettingsFolder();

}  // namespace gavrix::platform
