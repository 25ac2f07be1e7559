// Plain text files of lines, as the logs are saved and read: each line ended
// by a line break, bytes passed unchanged.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace gavrix::app {

// Writes (replaces) the file; raises std::runtime_error naming the file
// when it cannot be written.
void WriteTextLines(const std::filesystem::path& file, const std::vector<std::string>& lines);
// The lines of the file (a final line without a break counts, "\r\n" ends
// a line as "\n" does); raises std::runtime_error naming the file when it
// cannot be read.
std::vector<std::string> ReadTextLines(const std::filesystem::path& file);

}  // namespace gavrix::app
