/*
 * Writes a list of strings as newline-ended lines, replacing the file, and reads such files back;
 * both raise std::runtime_error with the file name and the errno text on failure.
 */
#include "app/core/text_lines.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace gavrix::app {

void WriteTextLines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const auto& line : lines) out << line << '\n';
  out.flush();
  if (!out) throw std::runtime_error("Cannot write the text file " + file.string() + ": " + std::strerror(errno));
}

std::vector<std::string> ReadTextLines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read the text file " + file.string() + ": " + std::strerror(errno));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // Strips one trailing carriage return, so files with CRLF endings read like LF ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  // Reaching end of file does not set bad(), so only a real read error raises here.
  if (in.bad()) throw std::runtime_error("Cannot read the text file " + file.string() + ": " + std::strerror(errno));
  return lines;
}

}  // namespace gavrix::app
