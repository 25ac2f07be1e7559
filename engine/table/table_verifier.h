// The consistency check of a table (what `gavrix verify` runs): the data
// header and descriptors (through opening), every record (status byte, null
// bytes, record hash), the deleted-record chain (in range, deleted slots
// only, no cycle, every deleted slot on it), the record count, every B-tree
// (TIndexChecker invariants, one key per record and index, each key built
// from its record and pointing at it) and the text index (its tree, and one
// key per word of each record's string and MEMO fields). Checking never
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
