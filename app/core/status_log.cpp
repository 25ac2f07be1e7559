#include "app/core/status_log.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace gavrix::app {

void TStatusLog::Add(std::string line) {
  lines_.push_back(std::move(line));
  if (OnLine) OnLine(lines_.back());
}

void TStatusLog::SaveToFile(const std::filesystem::path& file) const {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const auto& line : lines_) out << line << '\n';
  out.flush();
  if (!out) throw std::runtime_error("Cannot write the status log to " + file.string() + ": " + std::strerror(errno));
}

}  // namespace gavrix::app
