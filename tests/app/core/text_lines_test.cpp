/*
 * Round-trips lines through WriteTextLines and ReadTextLines, then checks that foreign line ends
 * are read and that a missing file or directory raises std::runtime_error.
 */
#include "app/core/text_lines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace gavrix::app {
namespace {

TEST(TextLines, WrittenLinesReadBackAndForeignLineEndsAreTaken) {
  test::TTempDir dir;
  const auto file = dir.Path() / "log.TXT";
  const std::vector<std::string> lines = {"first", "", "caf\xE9 \t end  "};
  WriteTextLines(file, lines);
  EXPECT_EQ(ReadTextLines(file), lines);
  WriteTextLines(file, {});
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
  EXPECT_TRUE(ReadTextLines(file).empty());

  // Binary mode keeps the CRLF, the bare LF and the unterminated last line exactly as written.
  std::ofstream(file, std::ios::binary) << "a\r\nb\nc";
  EXPECT_EQ(ReadTextLines(file), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_THROW(ReadTextLines(dir.Path() / "missing.TXT"), std::runtime_error);
  EXPECT_THROW(WriteTextLines(dir.Path() / "no" / "such.TXT", lines), std::runtime_error);
}

}  // namespace
}  // namespace gavrix::app
