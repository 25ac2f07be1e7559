// The read-back check of a transfer to a server: every record of the
// destination, read in its natural order (the order of the appends into a
// new table), against the digests of the records the transfer sent
// (TRecordDigest: the engine's record hash, BLOB values by digest).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/md5.h"
#include "engine/table/engine_cursor.h"
#include "engine/table/record_digest.h"

namespace gavrix::app {

// Reads from the cursor's first record on; `count` becomes the number of
// records read. One line per problem: at most kMaxReportedRecords records
// that differ by number (1-based), then how many more did, and a count
// that differs from the records sent.
inline constexpr std::size_t kMaxReportedRecords = 10;
std::vector<std::string> CompareWithSent(TEngineCursor& cursor, std::span<const TDigest> sent, std::int64_t& count);

}  // namespace gavrix::app
