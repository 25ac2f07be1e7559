// The 25-byte prefix every record of a data file starts with, shared by the
// data file (which stores it) and the BLOB buffers (which read a record's
// number and RecordID from a cursor's record in memory).
//
// | Off | Size | Meaning                                                       |
// |-----|------|---------------------------------------------------------------|
// | 0   | 1    | status: 0 active, 1 deleted                                   |
// | 1   | 4    | int32: on disk, a deleted record's next link in the deleted-  |
// |     |      | record chain (an active record stores 0); in a cursor's       |
// |     |      | record in memory, the record's physical number (bookmark)     |
// | 5   | 4    | RecordID, int32                                               |
// | 9   | 16   | RecordHash                                                    |
#pragma once

#include <cstddef>
#include <cstdint>

namespace gavrix {

inline constexpr std::size_t kRecordStatusOffset = 0;  // 0 active, 1 deleted
inline constexpr std::size_t kRecordLinkOffset = 1;    // on disk: deleted-chain link
inline constexpr std::size_t kRecordNumberOffset = 1;  // in memory: physical record number
inline constexpr std::size_t kRecordIDOffset = 5;
inline constexpr std::size_t kRecordHashOffset = 9;
inline constexpr std::int32_t kRecordPrefixSize = 25;

// The field numbers of the two system fields of the prefix, as field lists
// of the data file and of index descriptors name them (-1 and -2; 65535 and
// 65534 where the number is read as unsigned).
inline constexpr std::int16_t kRecordIDField = -1;
inline constexpr std::int16_t kRecordHashField = -2;

}  // namespace gavrix
