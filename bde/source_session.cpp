/*
 * Holds the alias list, turns a database name into a directory, driver and code page, and lists or
 * finds the table files in that directory. ResolveDatabase underlies TableNames and table opening.
 * The session-wide code page is stored as text and parsed again on each resolve. Session builds
 * one default session that loads the default alias file on its first call.
 */
#include "bde/source_session.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "bde/ascii.h"
#include "bde/source_error.h"
#include "bde/source_formats.h"
#include "platform/ini_file.h"
#include "platform/special_folders.h"

namespace gavrix::bde {

namespace fs = std::filesystem;

void RaiseSourceError(TSourceErrorKind kind, std::string_view file, std::string_view problem) {
  std::string message;
  // With an empty file name the message is the problem text alone.
  if (!file.empty()) {
    message.append("Table '").append(file).append("': ");
  }
  message.append(problem);
  throw ESourceError(kind, message);
}

void ParseCodePageSetting(std::string_view setting, const platform::TCodePage*& page, bool& force) {
  setting = TrimBlanks(setting);
  // Example: " !866 " gives force true and the page found for 866; "!" alone gives force true and
  // a null page.
  force = !setting.empty() && setting.front() == '!';
  if (force) setting = TrimBlanks(setting.substr(1));
  page = nullptr;
  if (setting.empty()) return;
  page = platform::TCodePage::Find(setting);
  if (!page) RaiseSourceError(TSourceErrorKind::seUsage, "", "Unknown code page '" + std::string(setting) + "'");
}

fs::path TSourceSession::DefaultAliasesFile() { return platform::ProductSettingsFolder() / "aliases.ini"; }

void TSourceSession::LoadAliases(const fs::path& file) {
  // Cleared first, so a missing file leaves no aliases rather than the old ones.
  aliases_.clear();
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  // A file that exists but cannot be opened raises seAccess before the INI reader sees it.
  if (!std::ifstream(file, std::ios::binary))
    RaiseSourceError(TSourceErrorKind::seAccess, "", "Cannot read the alias file '" + file.string() + "'");
  const platform::TIniFile ini(file);
  for (const std::string& name : ini.ReadSections()) {
    // A section with an empty name is skipped.
    if (name.empty()) continue;
    TSourceAlias alias{.Name = name};
    alias.Path = fs::path(ini.ReadString(name, "Path", ""));
    // A missing Driver= keeps STANDARD; the value is upper-cased, so dbase becomes DBASE.
    alias.Driver = UpperAscii(ini.ReadString(name, "Driver", alias.Driver));
    alias.CodePage = ini.ReadString(name, "CodePage", "");
    aliases_.push_back(std::move(alias));
  }
}

// There is no duplicate check; FindAlias returns the first match, so a later alias with the same
// name is never found.
void TSourceSession::AddAlias(TSourceAlias alias) { aliases_.push_back(std::move(alias)); }

std::vector<std::string> TSourceSession::AliasNames() const {
  std::vector<std::string> names;
  for (const auto& a : aliases_) names.push_back(a.Name);
  return names;
}

const TSourceAlias* TSourceSession::FindAlias(std::string_view name) const {
  for (const auto& a : aliases_)
    if (EqualsNoCase(a.Name, name)) return &a;
  return nullptr;
}

void TSourceSession::SetSourceCodePage(std::string_view setting) {
  const platform::TCodePage* page;
  bool force;
  // Parsed only to raise on an unknown page; the raw text is stored and parsed again in
  // ResolveDatabase. A failed setting keeps the previous one.
  ParseCodePageSetting(setting, page, force);  // validates
  source_code_page_ = std::string(setting);
}

TSourceDatabase TSourceSession::ResolveDatabase(std::string_view database) const {
  TSourceDatabase db;
  std::string code_page = source_code_page_;
  // An alias wins over a directory of the same name. The session setting wins over the alias's
  // CodePage=, which is used only when the session has none.
  if (const TSourceAlias* alias = FindAlias(database)) {
    db.Directory = alias->Path;
    // An alias with an empty Driver= counts as STANDARD.
    db.Driver = alias->Driver.empty() ? "STANDARD" : alias->Driver;
    if (code_page.empty()) code_page = alias->CodePage;
  } else {
    // A plain directory keeps the default STANDARD driver and only the session code page.
    db.Directory = fs::path(std::string(database));
    std::error_code ec;
    if (!fs::is_directory(db.Directory, ec))
      RaiseSourceError(TSourceErrorKind::seNotFound, "",
                       "'" + std::string(database) + "' is neither an alias nor a directory");
  }
  ParseCodePageSetting(code_page, db.CodePage, db.ForceCodePage);
  return db;
}

namespace {
bool DriverAllows(const std::string& driver, const TSourceFormat& format) {
  // An empty or STANDARD driver allows every format; any other value must equal the format's
  // Driver, ignoring case.
  return driver.empty() || driver == "STANDARD" || EqualsNoCase(driver, format.Driver);
}
}  // namespace

std::vector<std::string> TSourceSession::TableNames(std::string_view database) const {
  TSourceDatabase db = ResolveDatabase(database);
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(db.Directory, ec);
  if (ec)
    RaiseSourceError(TSourceErrorKind::seNotFound, "",
                     "Cannot list the directory '" + db.Directory.string() + "': " + ec.message());
  const platform::TCodePage& ansi = platform::AnsiCodePage();
  for (const fs::directory_entry& entry : it) {
    std::error_code type_ec;
    // Entries whose type cannot be read are skipped like non-files.
    if (!entry.is_regular_file(type_ec)) continue;
    const TSourceFormat* format = FormatOfFile(entry.path());
    if (!format || !DriverAllows(db.Driver, *format)) continue;
    names.push_back(ansi.FromUtf8(entry.path().filename().string()));
  }
  // Sorted by upper-cased name so that case does not split the order; names equal but for case
  // keep no set order.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return UpperAscii(a) < UpperAscii(b); });
  return names;
}

fs::path FindTableFile(const fs::path& directory, std::string_view ansi_name) {
  const platform::TCodePage& ansi = platform::AnsiCodePage();
  // The direct try converts the ANSI name to UTF-8, while the scan compares in ANSI instead and,
  // unlike FindFileNoCase, accepts any entry type.
  fs::path direct = directory / ansi.ToUtf8(ansi_name);
  std::error_code ec;
  if (fs::is_regular_file(direct, ec)) return direct;
  fs::directory_iterator it(directory, ec);
  if (ec) return {};
  for (const fs::directory_entry& entry : it)
    if (EqualsNoCase(ansi.FromUtf8(entry.path().filename().string()), ansi_name)) return entry.path();
  return {};
}

TSourceSession& Session() {
  // A function-local static is initialised once; if LoadAliases raises, the next call tries again.
  static TSourceSession session = [] {
    TSourceSession s;
    s.LoadAliases(TSourceSession::DefaultAliasesFile());
    return s;
  }();
  return session;
}

}  // namespace gavrix::bde
