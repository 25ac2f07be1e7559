// Repair of a table that a writer left half-written (what `gavrix repair`
// runs): a process killed in the middle of a copy, a machine that stopped.
//
// What such a writer leaves, and what repair does with it:
//   1. Records written to the data file past the header's count (the cache
//      wrote them; the header that counts them never came). Repair takes in
//      the slots after the count one after another while each is whole: all
//      its bytes in the file, status byte 0 (active), every null byte 0 or
//      1, the record hash matching the data, a RecordID of at least 1, and
//      every BLOB value it names readable from an intact chain that carries
//      its stamp (and unpacks, when the field is compressed). It stops at
//      the first slot that is not whole; the slots from there on are left
//      out, so the table keeps a prefix of what was written.
//   2. BLOB blocks written past the BLOB header's count: the blocks of the
//      kept records' chains are counted again; blocks that no chain holds
//      (values of records left out, chains a writer never finished) go on
//      the free list.
//   3. The index-write marker set, the index file stale: every B-tree is
//      built afresh from the kept records, and the deleted-record chain,
//      the record count and the last issued identifiers are made to agree
//      with the slots.
// The table is opened exclusively for writing; everything is written and
// flushed to the disk before it is closed. A table that is sound comes out
// with the same records and its indexes rebuilt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/table/data_directory.h"

namespace gavrix {

struct TRepairReport {
  std::int64_t CountedRecords = 0;    // active records the header counted
  std::int64_t RecoveredRecords = 0;  // whole records taken in past the count
  std::int64_t LeftOutSlots = 0;      // slots past the count from the first not whole on
  std::int64_t RecordCount = 0;       // active records after the repair
  std::size_t IndexesRebuilt = 0;     // B-trees built: primary, secondaries, text index
  std::int64_t FreedBlobBlocks = 0;   // blocks no value holds, put on the free list
};

// Raises the error of opening the table (a table in use, a damaged header,
// a missing password) or of writing it.
TRepairReport RepairTable(TDataDirectory& directory, std::string_view table);

}  // namespace gavrix
