// The session level of the source layer: aliases and table lists.
//
// Aliases come from an INI file (aliases.ini beside the settings file, or the
// file the gavrix tool is given): one section per alias,
//   [Sales]
//   Path=/srv/data/sales
//   Driver=DBASE          ; PARADOX, DBASE or STANDARD (both, the default)
//   CodePage=866          ; for tables that name no code page; "!866" forces it
// A database name is an alias name (case-insensitive) or a directory path.
//
// Thread-safety: a session is used by one thread at a time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page.h"

namespace gavrix::bde {

struct TSourceAlias {
  std::string Name;
  std::filesystem::path Path;
  std::string Driver = "STANDARD";
  std::string CodePage;  // as written, "" when none
};

// Where a database name leads.
struct TSourceDatabase {
  std::filesystem::path Directory;
  std::string Driver = "STANDARD";
  const platform::TCodePage* CodePage = nullptr;  // for files that name none
  bool ForceCodePage = false;
};

// Parses a code-page setting ("866", "ibm-866", "!1251"); raises ESourceError
// for an unknown page. An empty text gives a null page.
void ParseCodePageSetting(std::string_view setting, const platform::TCodePage*& page, bool& force);

class TSourceSession {
 public:
  // $XDG_CONFIG_HOME (or ~/.config) /Gavrix/Gavrix Transfer/aliases.ini
  static std::filesystem::path DefaultAliasesFile();

  // Replaces the alias list with the file's; a missing file gives no aliases.
  void LoadAliases(const std::filesystem::path& file);
  void AddAlias(TSourceAlias alias);

  // In the file's order.
  std::vector<std::string> AliasNames() const;
  const TSourceAlias* FindAlias(std::string_view name) const;

  // The --source-codepage setting; it wins over an alias's CodePage=.
  void SetSourceCodePage(std::string_view setting);

  TSourceDatabase ResolveDatabase(std::string_view database) const;

  // The table files of an alias or directory: *.db and *.dbf as the driver
  // allows, matched case-insensitively, each with its extension, sorted by
  // name, converted from the file system's UTF-8 to the ANSI code page.
  std::vector<std::string> TableNames(std::string_view database) const;

 private:
  std::vector<TSourceAlias> aliases_;
  std::string source_code_page_;
};

// The default session, created on first use.
TSourceSession& Session();

}  // namespace gavrix::bde

namespace gavrix::bde {
// The file in directory whose name, converted to the ANSI code page, is
// ansi_name (case-insensitive ASCII); an empty path when there is none.
std::filesystem::path FindTableFile(const std::filesystem::path& directory, std::string_view ansi_name);
}  // namespace gavrix::bde
