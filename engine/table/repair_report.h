// What a table repair (table_repair.h) found and kept; a local directory
// and a server's database report the same.
#pragma once

#include <cstdint>

namespace gavrix {

struct TRepairReport {
  std::int64_t CountedRecords = 0;    // active records the header counted
  std::int64_t RecoveredRecords = 0;  // whole records taken in past the count
  std::int64_t LeftOutSlots = 0;      // slots past the count from the first not whole on
  std::int64_t RecordCount = 0;       // active records after the repair
  std::int64_t IndexesRebuilt = 0;    // B-trees built: primary, secondaries, text index
  std::int64_t FreedBlobBlocks = 0;   // blocks no value holds, put on the free list
};

}  // namespace gavrix
