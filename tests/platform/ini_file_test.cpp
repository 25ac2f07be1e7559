/*
 * Tests TIniFile reading, writing and error reporting on files the test writes into a temporary
 * directory. Reads must ignore case in section and key names, trim blanks and strip quotes. For a
 * key or section that appears twice, only the first occurrence counts. Integers and booleans are
 * parsed up to their range edges. UpdateFile must rewrite the file keeping comments, blank lines
 * and order. A file in a missing folder must fail with its name in the error.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace gavrix::platform {
namespace {

// Reads in binary mode so line endings are compared exactly as written.
std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(IniFile, ReadsKeysWithBlanksCommentsAndFirstOccurrences) {
  test::TTempDir dir;
  const auto file = dir.Path() / "a.ini";
  // The file mixes CRLF and LF endings. It has a key repeated in another case, a repeated section
  // name, a line with no equals sign, and comments starting with ';' and '#'.
  std::ofstream(file, std::ios::binary) << "; top comment\r\n"
                                           "[Transfer Info]\r\n"
                                           "Source Directory = /data/my tables \r\n"
                                           "User Major Version=7\r\n"
                                           "user major version=9\r\n"
                                           "Quoted=\"  padded  \"\r\n"
                                           "# a note\r\n"
                                           "no equals sign here\r\n"
                                           "[ Main Window ]\n"
                                           "Top=-5\n"
                                           "[transfer info]\n"
                                           "Locale ID=1033\n";
  const TIniFile ini(file);
  EXPECT_EQ(ini.ReadString("TRANSFER INFO", "source directory", ""), "/data/my tables");
  // Gives 7, not 9: the second spelling of the same key is ignored.
  EXPECT_EQ(ini.ReadInteger("Transfer Info", "User Major Version", 0), 7);  // the first one
  EXPECT_EQ(ini.ReadString("Transfer Info", "Quoted", ""), "  padded  ");
  EXPECT_EQ(ini.ReadInteger("Main Window", "Top", 0), -5);
  // Keys under a second section of an already seen name are not found, so the fallback 0 comes
  // back.
  EXPECT_EQ(ini.ReadInteger("Transfer Info", "Locale ID", 0), 0);  // in the second section of that name
  // Each section name keeps the spelling of its first occurrence, and the blanks inside the
  // brackets of Main Window are trimmed.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Transfer Info", "Main Window"}));
  EXPECT_EQ(ini.ReadSection("Transfer Info"),
            (std::vector<std::string>{"Source Directory", "User Major Version", "Quoted"}));
  EXPECT_FALSE(ini.ValueExists("Transfer Info", "no equals sign here"));
  EXPECT_EQ(ini.ReadString("Nowhere", "Key", "fallback"), "fallback");
}

TEST(IniFile, IntegersAndBooleans) {
  struct Case {
    const char* text;
    std::int64_t expected;
  };
  // The fallback -77 marks each text that must be rejected: empty, trailing letters, a doubled
  // sign, a bare 0x, or a value one past INT64_MAX. Hex is accepted after 0x or $.
  const Case cases[] = {
      {"12005", 12005},  {"-1", -1},          {"+3", 3},
      {" 42 ", 42},      {"0x1F", 31},        {"$ff", 255},
      {"", -77},         {"12a", -77},        {"--1", -77},
      {"9223372036854775807", INT64_MAX},     {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", -77},           {"0x", -77},
  };
  test::TTempDir dir;
  const auto file = dir.Path() / "n.ini";
  {
    std::ofstream out(file);
    out << "[N]\n";
    for (std::size_t i = 0; i < std::size(cases); ++i) out << "K" << i << "=" << cases[i].text << "\n";
    // ReadBool goes through the integer reading: 0 is false, any other number such as 2 is true,
    // and non-numeric text gives the fallback.
    out << "Yes=1\nNo=0\nOdd=2\nWord=true\n";
  }
  const TIniFile ini(file);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(ini.ReadInteger("N", "K" + std::to_string(i), -77), cases[i].expected) << cases[i].text;
  EXPECT_TRUE(ini.ReadBool("N", "Yes", false));
  EXPECT_FALSE(ini.ReadBool("N", "No", true));
  EXPECT_TRUE(ini.ReadBool("N", "Odd", false));
  EXPECT_TRUE(ini.ReadBool("N", "Word", true));  // not a number: the fallback
  EXPECT_FALSE(ini.ReadBool("N", "Word", false));
}

TEST(IniFile, WritesInPlaceKeepingCommentsAndOrder) {
  test::TTempDir dir;
  const auto file = dir.Path() / "w.ini";
  // The comment, the blank line between sections and the comment inside Other must all survive the
  // writes below.
  std::ofstream(file, std::ios::binary) << "; kept\n[Main Window]\nTop=1\n\n[Other]\n; note\nA=b\n";
  TIniFile ini(file);
  // Section lookup ignores case, so this replaces Top in place. Left is then added after the last
  // key of Main Window, before the blank line.
  ini.WriteInteger("main window", "Top", 20);
  ini.WriteInteger("Main Window", "Left", 30);
  ini.WriteString("Transfer Info", "Source Alias", "My Alias");
  ini.WriteBool("Transfer Info", "Transliterate", true);
  // Only the key line goes; the section's comment and the blank line stay, as the expected text
  // shows.
  ini.DeleteKey("Other", "A");
  // The new section Transfer Info goes at the end of the file, and WriteBool stores true as 1.
  ini.UpdateFile();
  EXPECT_EQ(ReadAll(file),
            "; kept\n[Main Window]\nTop=20\nLeft=30\n\n[Other]\n; note\n\n"
            "[Transfer Info]\nSource Alias=My Alias\nTransliterate=1\n");
  const TIniFile again(file);
  EXPECT_EQ(again.ReadString("Transfer Info", "Source Alias", ""), "My Alias");
  // No .tmp file may be left beside the ini file once UpdateFile returns.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

  TIniFile erased(file);
  // EraseSection matches the name without regard to case, so "other" removes Other.
  erased.EraseSection("other");
  EXPECT_FALSE(erased.SectionExists("Other"));
  EXPECT_TRUE(erased.SectionExists("TRANSFER INFO"));
}

TEST(IniFile, MissingFileReadsEmptyAndUnwritableFileIsNamed) {
  test::TTempDir dir;
  // The folder does not exist, so reads see no sections and only UpdateFile fails.
  TIniFile ini(dir.Path() / "missing" / "x.ini");
  EXPECT_TRUE(ini.ReadSections().empty());
  ini.WriteString("S", "K", "V");
  try {
    ini.UpdateFile();
    FAIL() << "no error for a missing folder";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("x.ini"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace gavrix::platform
