// TIniFile: the settings files of the program (settings, aliases, server
// configuration) as INI text, read and written by us.
//
// Format, one item per line (read with LF or CR LF, written with LF):
//   [Section Name]        a section; blanks around the name are dropped
//   Key With Blanks=value a key; blanks around key and value are dropped,
//                         blanks inside are kept as they are (no escaping)
//   ; text  or  # text    a comment, kept in place when the file is rewritten
// Section and key names compare case-insensitively (ASCII). When a section or
// a key appears twice, the first one is the one read and written. A value
// enclosed in a matching pair of double quotes is read without them.
// Text is taken as bytes: no code-page conversion.
//
// Edits are kept in memory until UpdateFile writes the whole file, through a
// temporary file that replaces the old one, so a crash leaves either the old
// or the new file. A missing or unreadable file reads as empty.
//
// Thread-safety: one object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gavrix::platform {

class TIniFile {
 public:
  explicit TIniFile(std::filesystem::path file);

  const std::filesystem::path& FileName() const noexcept { return file_; }

  std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
  // Decimal (with an optional sign) or hexadecimal with "0x" or "$"; the
  // fallback for anything else, also for a value outside 64-bit range.
  std::int64_t ReadInteger(std::string_view section, std::string_view key, std::int64_t fallback) const;
  // An integer value: 0 is false, any other is true.
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int64_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  // Section names in file order.
  std::vector<std::string> ReadSections() const;
  // Key names of a section in file order.
  std::vector<std::string> ReadSection(std::string_view section) const;
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);

  // Writes the file (its directory must exist); raises std::runtime_error
  // naming the file when it cannot be written.
  void UpdateFile() const;

 private:
  struct TLine {
    std::string Key;   // empty: a comment or other text kept as it is
    std::string Text;  // the value, or the whole line of a comment
  };
  struct TSection {
    std::string Name;
    std::vector<TLine> Lines;
  };

  const TSection* FindSection(std::string_view name) const;
  TSection* FindSection(std::string_view name);
  static const TLine* FindKey(const TSection& section, std::string_view key);

  std::filesystem::path file_;
  std::vector<TLine> preamble_;  // lines before the first section
  std::vector<TSection> sections_;
};

}  // namespace gavrix::platform
