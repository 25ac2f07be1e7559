// The dBASE and FoxPro table header on disk (.dbf): dBASE III, IV, 5 and 7,
// FoxPro 2 and Visual FoxPro. Integers are little-endian.
//
// Table header:
//
//   offset size  meaning
//   0      1     version: bits 0-2 the level (3 = III/IV/5, 4 = 7), 0x80 a
//                .dbt exists; 0x30/0x31/0x32 Visual FoxPro, 0xF5/0xFB FoxPro
//   1      3     last update YY MM DD
//   4      4     record count (deleted records included)
//   8      2     header length = offset of the first record
//   10     2     record length, deleted flag included
//   28     1     table flags (0x01 production index, 0x02 memo (VFP),
//                0x04 part of a database container)
//   29     1     language driver id (code page); 0 = none
//   32     32    level 7 only: language driver name ("DB866RU0", "DBWINWE0")
//   32/68        field descriptors, ended by 0x0D (one real file lacks it)
//
// Field descriptor, levels III-5 and FoxPro (32 bytes):
//
//   offset size  meaning
//   0      11    name, NUL-padded
//   11     1     type letter
//   12     4     displacement in the record (FoxPro; 0 in some files, so
//                offsets are summed by the reader instead)
//   16     1     length
//   17     1     decimals
//   18     1     VFP flags (0x01 system field, 0x02 nullable, 0x04 binary,
//                0x0C autoincrement)
//
// Field descriptor, level 7 (48 bytes):
//
//   offset size  meaning
//   0      32    name, NUL-padded
//   32     1     type letter
//   33     1     length
//   34     1     decimals
//   37     1     production index tag flag
//   40     4     next autoincrement value
//
// After the terminator: VFP, a 263-byte backlink to the database container
// (.dbc); level 7, the field properties (dbf_table_reader.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace gavrix::bde {

// Table header.
inline constexpr std::size_t kDbfOffVersion = 0;
inline constexpr std::size_t kDbfOffLastUpdate = 1;
inline constexpr std::size_t kDbfOffRecordCount = 4;
inline constexpr std::size_t kDbfOffHeaderLength = 8;
inline constexpr std::size_t kDbfOffRecordLength = 10;
inline constexpr std::size_t kDbfOffTableFlags = 28;
inline constexpr std::size_t kDbfOffLanguageDriver = 29;
inline constexpr std::size_t kDbf7OffDriverName = 32;
inline constexpr std::size_t kDbf7DriverNameSize = 32;
inline constexpr std::size_t kDbfHeaderSize = 32;   // the prefix before the descriptors
inline constexpr std::size_t kDbf7HeaderSize = 68;  // the same at level 7

// Field descriptor, levels III-5 and FoxPro.
inline constexpr std::size_t kDbfFieldOffName = 0;
inline constexpr std::size_t kDbfFieldNameSize = 11;
inline constexpr std::size_t kDbfFieldOffType = 11;
inline constexpr std::size_t kDbfFieldOffDisplacement = 12;
inline constexpr std::size_t kDbfFieldOffLength = 16;
inline constexpr std::size_t kDbfFieldOffDecimals = 17;
inline constexpr std::size_t kDbfFieldOffVfpFlags = 18;
inline constexpr std::size_t kDbfFieldSize = 32;

// Field descriptor, level 7.
inline constexpr std::size_t kDbf7FieldNameSize = 32;
inline constexpr std::size_t kDbf7FieldOffType = 32;
inline constexpr std::size_t kDbf7FieldOffLength = 33;
inline constexpr std::size_t kDbf7FieldOffDecimals = 34;
inline constexpr std::size_t kDbf7FieldOffTagFlag = 37;
inline constexpr std::size_t kDbf7FieldOffNextAutoInc = 40;
inline constexpr std::size_t kDbf7FieldSize = 48;

inline constexpr std::uint8_t kDbfFieldTerminator = 0x0D;
inline constexpr std::size_t kVfpBacklinkSize = 263;

}  // namespace gavrix::bde
