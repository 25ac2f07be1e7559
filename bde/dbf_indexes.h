// Index definitions of a dBASE/FoxPro table, read from the index files
// beside it: the production .mdx (dBASE IV, 5, 7), the structural .cdx
// (FoxPro) and an .ndx of the table's own name (dBASE III). Only the tag
// headers are read (name, key expression, unique, descending); keys are not.
//
// .mdx (little-endian, 512-byte pages):
//   offset size  meaning
//   0      1     version (2)
//   4      16    data file name
//   25     1     maximum tag entries (48)
//   26     1     tag entry length (32)
//   28     1     tags in use
//   544    32*n  tag table; entry: 0 u32 page of the tag header, 4 char[11]
//                tag name, 15 u8 key format (0x08 descending, 0x40 unique),
//                20 u8 key type
//   tag header at page * 512: 8 u8 key format (as above), 9 key type,
//                12 u16 key length, 24 char[220] key expression (NUL-ended)
// .ndx (one key, 512-byte header): 12 u16 key length, 22 u8 unique,
//   24 char[488] key expression.
// .cdx (FoxPro compound index; little-endian header, big-endian key data):
//   every header is 1024 bytes: 0 u32 root node offset, 12 u16 key length,
//   14 u8 options (0x01 unique, 0x04 candidate, 0x08 has FOR clause,
//   0x20 compact, 0x40 compound), 502 u16 order (1 descending),
//   510 u16 key expression pool length, 512 char[512] key then FOR expression.
//   The file's first header indexes the tags: its B-tree's keys are the tag
//   names, their record numbers the offsets of the tag headers.
//   Node (512 bytes): 0 u16 attributes (1 root, 2 leaf), 2 u16 key count,
//   4 u32 left, 8 u32 right sibling (0xFFFFFFFF none).
//   Interior node from 12: per key the key bytes, u32 BE record, u32 BE child.
//   Leaf node: 14 u32 record mask, 18 u8 duplicate mask, 19 u8 trail mask,
//   20 u8 record bits, 21 u8 duplicate bits, 23 u8 bytes per entry; entries
//   from 24, key bytes packed backwards from the end of the node; a key is
//   the previous key's first `duplicate` bytes + its own bytes + `trail`
//   blanks.
//
// A key that names one field of the table becomes that field; anything else
// (A+B, UPPER(A), a long name no container resolves) stays an expression
// with ixExpression. Unreadable index files are reported as warnings and
// ignored: the table's data does not depend on them.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bde/table_reader.h"

namespace gavrix::bde {

struct TDbfIndexInput {
  std::filesystem::path Table;
  std::vector<std::string> FieldNames;
  // Long field name (upper-case) -> the table's field name, from a Visual
  // FoxPro database container; may be empty.
  std::map<std::string, std::string> LongNames;
  bool FoxPro = false;  // .cdx, otherwise .mdx
};

std::vector<TSourceIndexDef> ReadDbfIndexes(const TDbfIndexInput& input, std::vector<std::string>& warnings);

// Turns a key expression into fields or an ixExpression definition.
void ClassifyIndexKey(std::string_view key, const TDbfIndexInput& input, TSourceIndexDef& def);

}  // namespace gavrix::bde
