// The consistency check of a table (what `gavrix verify` runs): the data
// header and descriptors (through opening), every record (status byte, null
// bytes, record hash), the record identifiers (unique, below the next one
// the header would issue), the deleted-record chain (in range, deleted
// slots only, no cycle, every deleted slot on it), the record count, every
// B-tree (TIndexChecker invariants, one key per record and index, each key
// built from its record and pointing at it), the text index (its tree, and
// one key per word of each record's string and MEMO fields) and the BLOB file
// (every value's chain, and every block held exactly once by a chain or the
// free list; a block held by neither is reported as leaked). Checking never
// changes the table. Each problem is one line of text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table/data_directory.h"

namespace gavrix {

struct TVerifyReport {
  // One line per problem; empty when the table is sound.
  std::vector<std::string> Problems;
  // The index-write marker is set: a writer stopped while its indexes were
  // unfinished. The records, the chain and the BLOB file are checked as
  // always; the stale trees are not, since they are never read: repair, or
  // the next open for writing, builds them afresh from the records. A
  // sound state, not a problem.
  bool IndexesUnfinished = false;
  // Whole record slots the data file holds past the header's count (a
  // writer stopped before the header counted them): no reader sees them;
  // repair takes in those that hold whole records.
  std::int64_t SlotsPastCount = 0;
  // BLOB blocks that belong to no record and are not free (a writer
  // stopped between a new chain and the record naming it): space lost,
  // nothing read; repair frees them.
  std::int64_t LeakedBlobBlocks = 0;
  std::int64_t FirstLeakedBlobBlock = 0;
};

// A table that cannot be opened gives one problem with the error's message.
TVerifyReport VerifyTableReport(TDataDirectory& directory, std::string_view table);
// The problems alone.
std::vector<std::string> VerifyTable(TDataDirectory& directory, std::string_view table);

}  // namespace gavrix
