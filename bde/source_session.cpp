#include "bde/source_session.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "bde/ascii.h"
#include "bde/source_error.h"
#include "bde/source_formats.h"

namespace gavrix::bde {

namespace fs = std::filesystem;

void RaiseSourceError(TSourceErrorKind kind, std::string_view file, std::string_view problem) {
  std::string message;
  if (!file.empty()) {
    message.append("Table '").append(file).append("': ");
  }
  message.append(problem);
  throw ESourceError(kind, message);
}

void ParseCodePageSetting(std::string_view setting, const platform::TCodePage*& page, bool& force) {
  setting = TrimBlanks(setting);
  force = !setting.empty() && setting.front() == '!';
  if (force) setting = TrimBlanks(setting.substr(1));
  page = nullptr;
  if (setting.empty()) return;
  page = platform::TCodePage::Find(setting);
  if (!page) RaiseSourceError(TSourceErrorKind::seUsage, "", "Unknown code page '" + std::string(setting) + "'");
}

fs::path TSourceSession::DefaultAliasesFile() {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) base = fs::path(home) / ".config";
  else base = ".config";
  return base / "Gavrix" / "Gavrix Transfer" / "aliases.ini";
}

void TSourceSession::LoadAliases(const fs::path& file) {
  aliases_.clear();
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  std::ifstream in(file, std::ios::binary);
  if (!in) RaiseSourceError(TSourceErrorKind::seAccess, "", "Cannot read the alias file '" + file.string() + "'");
  std::string line;
  TSourceAlias* current = nullptr;
  while (std::getline(in, line)) {
    std::string_view text = TrimBlanks(line);
    if (text.empty() || text.front() == ';' || text.front() == '#') continue;
    if (text.front() == '[') {
      auto close = text.find(']');
      std::string name(TrimBlanks(text.substr(1, close == std::string_view::npos ? text.npos : close - 1)));
      current = nullptr;
      if (name.empty()) continue;
      aliases_.erase(std::remove_if(aliases_.begin(), aliases_.end(),
                                    [&](const TSourceAlias& a) { return EqualsNoCase(a.Name, name); }),
                     aliases_.end());
      aliases_.push_back(TSourceAlias{.Name = name});
      current = &aliases_.back();
      continue;
    }
    auto eq = text.find('=');
    if (!current || eq == std::string_view::npos) continue;
    std::string_view key = TrimBlanks(text.substr(0, eq));
    std::string_view value = TrimBlanks(text.substr(eq + 1));
    if (EqualsNoCase(key, "Path")) current->Path = fs::path(std::string(value));
    else if (EqualsNoCase(key, "Driver")) current->Driver = UpperAscii(value);
    else if (EqualsNoCase(key, "CodePage")) current->CodePage = std::string(value);
  }
}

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
  ParseCodePageSetting(setting, page, force);  // validates
  source_code_page_ = std::string(setting);
}

TSourceDatabase TSourceSession::ResolveDatabase(std::string_view database) const {
  TSourceDatabase db;
  std::string code_page = source_code_page_;
  if (const TSourceAlias* alias = FindAlias(database)) {
    db.Directory = alias->Path;
    db.Driver = alias->Driver.empty() ? "STANDARD" : alias->Driver;
    if (code_page.empty()) code_page = alias->CodePage;
  } else {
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
    if (!entry.is_regular_file(type_ec)) continue;
    const TSourceFormat* format = FormatOfFile(entry.path());
    if (!format || !DriverAllows(db.Driver, *format)) continue;
    names.push_back(ansi.FromUtf8(entry.path().filename().string()));
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return UpperAscii(a) < UpperAscii(b); });
  return names;
}

fs::path FindTableFile(const fs::path& directory, std::string_view ansi_name) {
  const platform::TCodePage& ansi = platform::AnsiCodePage();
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
  static TSourceSession session = [] {
    TSourceSession s;
    s.LoadAliases(TSourceSession::DefaultAliasesFile());
    return s;
  }();
  return session;
}

}  // namespace gavrix::bde
