/*
 * Compares each destination record, in cursor order, with the digest sent at the same position,
 * and reports differing records by number, how many more differ, and any mismatch in the count.
 */
#include "app/core/sent_records.h"

namespace gavrix::app {

std::vector<std::string> CompareWithSent(TEngineCursor& cursor, std::span<const TDigest> sent, std::int64_t& count) {
  std::vector<std::string> problems;
  std::size_t differing = 0;
  count = 0;
  for (cursor.First(); cursor.OnRecord(); cursor.Next()) {
    const std::size_t n = std::size_t(count++);
    // Records past the end of the sent list are counted but not compared, so only the count line
    // reports them.
    if (n >= sent.size() || CurrentRecordDigest(cursor) == sent[n]) continue;
    if (++differing <= kMaxReportedRecords)
      problems.push_back("record " + std::to_string(n + 1) + " differs from the record sent");
  }
  if (differing > kMaxReportedRecords)
    problems.push_back(std::to_string(differing - kMaxReportedRecords) + " more records differ from the records sent");
  if (std::size_t(count) != sent.size())
    problems.push_back("holds " + std::to_string(count) + " records, " + std::to_string(sent.size()) + " were sent");
  return problems;
}

}  // namespace gavrix::app
