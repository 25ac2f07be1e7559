#include "app/core/status_log.h"

#include "app/core/text_lines.h"

namespace gavrix::app {

// Stores the line first, then passes the stored copy to OnLine when one is set.
void TStatusLog::Add(std::string line) {
  lines_.push_back(std::move(line));
  if (OnLine) OnLine(lines_.back());
}

void TStatusLog::SaveToFile(const std::filesystem::path& file) const { WriteTextLines(file, lines_); }

}  // namespace gavrix::app
