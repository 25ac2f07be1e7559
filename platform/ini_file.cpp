/*
 * Parses an INI file into an in-memory list of sections, each an ordered list of lines, edits that
 * list, and writes it back whole. The constructor keeps every line: key lines are split into a
 * trimmed key and value, while comments, blank lines and malformed lines keep their raw text under
 * an empty key, so UpdateFile reproduces them. Every lookup walks sections and lines in order with
 * an ASCII case-insensitive compare and takes the first match. UpdateFile writes a sibling ".tmp"
 * file and renames it over the original.
 */
#include "platform/ini_file.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace gavrix::platform {
namespace fs = std::filesystem;

namespace {

// ASCII only: every byte outside a to z, including all bytes above 0x7F, compares as itself.
constexpr char Upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// Strips spaces and tabs at both ends, and a carriage return at the end only.
std::string_view Trim(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// An empty line also counts as a comment, so blank lines are kept as text lines.
bool IsComment(std::string_view line) noexcept { return line.empty() || line.front() == ';' || line.front() == '#'; }

}  // namespace

TIniFile::TIniFile(fs::path file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  // A missing or unreadable file leaves the object empty; no error is reported.
  if (!in) return;
  std::string raw;
  TSection* current = nullptr;
  while (std::getline(in, raw)) {
    // The CR of a CR LF line is dropped before raw is stored, so kept lines are written back with
    // LF only.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string_view text = Trim(raw);
    if (!text.empty() && text.front() == '[') {
      std::size_t close = text.find(']');
      // Without a closing bracket the rest of the line is the name; text after "]" is lost, so
      // "[x] y" reads as section "x".
      std::string_view name = Trim(text.substr(1, close == std::string_view::npos ? text.npos : close - 1));
      // A repeated section name still gets its own entry; FindSection and every later edit reach
      // only the first.
      sections_.push_back(TSection{.Name = std::string(name)});
      current = &sections_.back();
      continue;
    }
    std::size_t eq = text.find('=');
    // Lines before the first section, comments, lines without "=" and lines with an empty key are
    // stored as raw rather than trimmed text, so their leading blanks survive a rewrite.
    if (!current || IsComment(text) || eq == std::string_view::npos || Trim(text.substr(0, eq)).empty()) {
      (current ? current->Lines : preamble_).push_back(TLine{.Text = raw});
      continue;
    }
    // Splits at the first "=", so a value may contain "=": "a = b=c" gives key "a" and value
    // "b=c".
    current->Lines.push_back(TLine{.Key = std::string(Trim(text.substr(0, eq))),
                                   .Text = std::string(Trim(text.substr(eq + 1)))});
  }
}

const TIniFile::TSection* TIniFile::FindSection(std::string_view name) const {
  for (const TSection& s : sections_)
    if (SameName(s.Name, name)) return &s;
  return nullptr;
}

TIniFile::TSection* TIniFile::FindSection(std::string_view name) {
  // The cast only returns a pointer into this non-const object's own sections, found by the const
  // search.
  return const_cast<TSection*>(static_cast<const TIniFile*>(this)->FindSection(name));
}

// Lines with an empty key never match, so an empty key is never found, even when one is sought.
const TIniFile::TLine* TIniFile::FindKey(const TSection& section, std::string_view key) {
  for (const TLine& line : section.Lines)
    if (!line.Key.empty() && SameName(line.Key, key)) return &line;
  return nullptr;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const {
  const TSection* s = FindSection(section);
  const TLine* line = s ? FindKey(*s, key) : nullptr;
  if (!line) return std::string(fallback);
  std::string_view v = line->Text;
  // Only a matching pair is removed: a value starting with a quote but not ending with one stays
  // as it is, and a value of just two quotes reads as empty.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

std::int64_t TIniFile::ReadInteger(std::string_view section, std::string_view key, std::int64_t fallback) const {
  // A missing key reads as the empty string, which the checks below turn into the fallback.
  const std::string text = ReadString(section, key, "");
  std::string_view v = Trim(text);
  bool negative = false;
  if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  int base = 10;
  // Examples: "-0x10" gives sign minus, base 16, magnitude 16, result -16; "$FF" gives 255; "0x"
  // alone is parsed as decimal, stops after "0" and returns the fallback.
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    base = 16;
    v.remove_prefix(2);
  } else if (v.size() > 1 && v[0] == '$') {
    base = 16;
    v.remove_prefix(1);
  }
  // A second sign, as in "--5" or "-0x-5", and an empty value return the fallback.
  if (v.empty() || v.front() == '-' || v.front() == '+') return fallback;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), magnitude, base);
  if (ec != std::errc() || end != v.data() + v.size()) return fallback;
  constexpr std::uint64_t kMax = std::uint64_t(INT64_MAX);
  // The negative limit is one larger: "-9223372036854775808" is accepted, "9223372036854775808"
  // returns the fallback.
  if (magnitude > kMax + (negative ? 1 : 0)) return fallback;
  // 0 - magnitude wraps in unsigned arithmetic; the conversion to int64 then yields the negative
  // value.
  return negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  // A value that is not an integer reads as the fallback, so "true" or "yes" does not mean true.
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  TSection* s = FindSection(section);
  if (!s) {
    // Before a new section is appended, the previous last section gets one blank line unless it
    // already ends with a line that has neither key nor text, so sections stay apart when written.
    if (!sections_.empty() && (sections_.back().Lines.empty() || !sections_.back().Lines.back().Text.empty() ||
                               !sections_.back().Lines.back().Key.empty()))
      sections_.back().Lines.push_back(TLine{});
    // The name is stored trimmed, as the parser reads names.
    sections_.push_back(TSection{.Name = std::string(Trim(section))});
    s = &sections_.back();
  }
  if (const TLine* found = FindKey(*s, key)) {
    // Only the first matching key changes; later duplicates keep their values. The value is stored
    // as given, but blanks at its ends are lost on rereading, since the parser trims values.
    const_cast<TLine*>(found)->Text = std::string(value);
    return;
  }
  // New keys follow the last key, ahead of the blank lines that end the section.
  auto at = s->Lines.end();
  while (at != s->Lines.begin() && std::prev(at)->Key.empty()) --at;
  // Example: with lines a=1, "; note", blank, the walk back stops after a=1, so the new key goes
  // before the comment; in a section with no keys it goes first.
  s->Lines.insert(at, TLine{.Key = std::string(Trim(key)), .Text = std::string(value)});
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, std::int64_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  const TSection* s = FindSection(section);
  return s && FindKey(*s, key);
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const TSection& s : sections_)
    if (FindSection(s.Name) == &s) names.push_back(s.Name);
  return names;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  const TSection* s = FindSection(section);
  if (!s) return keys;
  for (const TLine& line : s->Lines)
    if (!line.Key.empty() && FindKey(*s, line.Key) == &line) keys.push_back(line.Key);
  return keys;
}

void TIniFile::EraseSection(std::string_view section) {
  // Removes every section of this name, duplicates included, while writes reach only the first.
  std::erase_if(sections_, [&](const TSection& s) { return SameName(s.Name, section); });
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  if (TSection* s = FindSection(section))
    std::erase_if(s->Lines, [&](const TLine& line) { return !line.Key.empty() && SameName(line.Key, key); });
}

void TIniFile::UpdateFile() const {
  std::ostringstream out;
  // Preamble, comment and blank lines carry their raw text; key lines are written as key=value
  // with no quoting, and each section header is rebuilt from its stored name.
  for (const TLine& line : preamble_) out << line.Text << "\n";
  for (const TSection& s : sections_) {
    out << '[' << s.Name << "]\n";
    for (const TLine& line : s.Lines) {
      if (!line.Key.empty()) out << line.Key << '=';
      out << line.Text << "\n";
    }
  }
  const std::string text = out.str();
  fs::path temp = file_;
  // The temporary file sits beside the target, so the rename stays in one directory.
  temp += ".tmp";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(text.data(), std::streamsize(text.size()));
    f.flush();
    // Flushing before the check lets buffered write errors show in the stream state; the stream
    // closes when the block ends, before the rename.
    if (!f) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw std::runtime_error("Cannot write the settings file '" + file_.string() + "'");
    }
  }
  std::error_code ec;
  // fs::rename replaces an existing target; on failure the temporary file is removed and the old
  // file stays.
  fs::rename(temp, file_, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw std::runtime_error("Cannot replace the settings file '" + file_.string() + "': " + ec.message());
  }
}

}  // namespace gavrix::platform
