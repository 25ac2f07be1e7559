// Index definitions of a Paradox table.
//
// - The primary key: the first KeyFields fields of the .db header, an
//   unnamed index with ixPrimary and ixUnique (its B-tree is the .px file).
// - Single-field secondary indexes .Xnn (nn = the field number in hex, with
//   its B-tree in .Ynn), named after their field; case-sensitive.
// - Composite or case-insensitive secondary indexes .XGn (.YGn), named in
//   their header after the sort order name. Their key fields are the
//   index's own fields followed by the table's key fields (or, for a table
//   without a key, by two record-number fields); the field number list holds
//   the table's field numbers with bit 15 for descending fields, and the
//   header's flag byte 0x55 marks case-insensitive (0x01) and, in
//   Paradox 7, unique (0x20) indexes.
// File types 3 and 6 are indexes Paradox does not keep up to date: they get
// ixNonMaintained.
//
// Out-of-date index files: a table restructured after an index was built
// can leave the index's field numbers pointing at other fields, while the
// index still names its own fields. When every name is a field of the
// table, the definition is carried over by those names (the destination
// builds its index from the data) and a warning says the index was out of
// date; a name the table lacks skips the index.
//
// A password-protected table's index files have no verified reading: its
// secondary indexes are skipped with a warning (the primary key comes from
// the .db header and stays).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bde/paradox/paradox_header.h"
#include "bde/table_reader.h"

namespace gavrix::bde::paradox {

// The primary index of the table, then its secondary indexes in file-name
// order. A secondary index file that cannot be read or does not fit the
// table is skipped with a warning.
std::vector<TSourceIndexDef> ReadIndexDefs(const std::filesystem::path& table, const TParadoxHeader& header,
                                           const std::function<void(std::string)>& warn);

// The secondary index defined by one .Xnn/.XGn file; raises a corrupt error
// naming the file when it does not describe an index of the table. An
// out-of-date index is reported through warn.
TSourceIndexDef ReadSecondaryIndex(const std::filesystem::path& file, const TParadoxHeader& table,
                                   const std::function<void(std::string)>& warn);

}  // namespace gavrix::bde::paradox
