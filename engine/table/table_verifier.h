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

#include <string>
#include <string_view>
#include <vector>

#include "engine/table/data_directory.h"

namespace gavrix {

// An empty list when the table is sound. A table that cannot be opened
// gives one line with the error's message.
std::vector<std::string> VerifyTable(TDataDirectory& directory, std::string_view table);

}  // namespace gavrix
