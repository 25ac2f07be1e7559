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
// flushed to the disk before it is closed; then the data and BLOB files
// are cut after the last slot and block they count. A table that is sound
// comes out with the same records and its indexes rebuilt.
#pragma once

#include <string_view>

#include "engine/table/data_directory.h"
#include "engine/table/repair_report.h"

namespace gavrix {

// Raises the error of opening the table (a table in use, a damaged header,
// a missing password) or of writing it.
TRepairReport RepairTable(TDataDirectory& directory, std::string_view table);

}  // namespace gavrix
