// The Paradox table family on disk: the .db data file, its .mb BLOB file, the
// .px primary index, the .Xnn/.Ynn and .XGn/.YGn secondary indexes and the
// .val validity-check file, versions 3.0 to 7.x.
//
// Integers in headers and pointers are little-endian. Field values inside
// records are big-endian with the sign bit inverted (so that bytes sort like
// the values); an all-zero field is blank (NULL).
//
// Common file header (every file of the family except .mb and .val):
//
//   offset size type  meaning
//   0x00   2    u16   record size (data file: one record; index: one entry)
//   0x02   2    u16   header size; block 1 starts right after it
//   0x04   1    u8    file type (kFileType* below)
//   0x05   1    u8    block size in KiB (1, 2, 3, 4, 8, 16, 32)
//   0x06   4    u32   record count
//   0x0A   2    u16   blocks in use
//   0x0C   2    u16   blocks in the file
//   0x0E   2    u16   first data block (0 = none)
//   0x10   2    u16   last data block
//   0x15   1    u8    secondary index: number of its first field in the table
//   0x21   2    u16   field count
//   0x23   2    u16   data file: primary key fields (the first n fields);
//                     secondary index: key fields of an entry
//   0x25   4    u32   key of a password-protected table (0 = not protected);
//                     4.x and later: 0xFF00FF00, the key is at 0x5C
//   0x39   1    u8    file version (kVersion* below)
//   0x49   4    u32   last auto-increment value
//   0x55   1    u8    .XGn: index flags (kIndexFlag*)
//   -- extended header: data files and .Xnn/.XGn of version 4.x and later --
//   0x5C   4    u32   key of a protected table (4.x and later)
//   0x6A   2    u16   code page (0 = not stated)
//   then, at kFieldInfoOffset / kFieldInfoOffsetShort:
//   n*2         u8,u8 per field: type code, size in bytes (# : decimals)
//   4           ptr   table name pointer (stale memory address)
//   n*4         ptr   field name pointers (absent in .px and .Ynn)
//   79 or 261   char  table name, zero-padded (261 from version 7.x)
//   ...         char  n zero-terminated field names
//   n*2         u16   field numbers (.Xnn/.XGn: the table's field number,
//                     bit 15 = descending)
//   ...         char  zero-terminated sort order name ("ascii", "ANSII850")
//   ...         char  .XGn: zero-terminated index name
//
// Data block (block n at header size + (n - 1) * block size):
//   0x00 u16 next block (0 = last), 0x02 u16 previous block,
//   0x04 i16 offset of the last record = (records - 1) * record size,
//            negative when the block is empty; records follow at 0x06.
//
// .mb file: 4 KiB chunks; each block starts with its type byte.
//   type 0 header (block at offset 0), 4 free;
//   type 2 one BLOB: 0x01 u16 chunks in the block, 0x03 u32 length,
//     0x07 u16 modification number, data from 0x09;
//   type 3 up to 64 small BLOBs: 0x01 u16 chunks (1), a table at 0x0C of 64
//     entries of 5 bytes: u8 data offset / 16, u8 length / 16 rounded up,
//     u16 modification number, u8 length % 16 (0 = a multiple of 16);
//     an entry with offset 0 is free.
// A BLOB field of size s holds s - 10 bytes of "leader" (the start of the
// value, enough for short values) and a 10-byte pointer:
//   u32 offset (bits 8-31: offset of the .mb block, bits 0-7: entry of a
//   type 3 block or 0xFF for a type 2 block; 0 = the value is all in the
//   leader), u32 length (0 = blank), u16 modification number.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace gavrix::bde::paradox {

// File types of the common header.
inline constexpr std::uint8_t kFileTypeIndexedData = 0;     // .db with a primary key
inline constexpr std::uint8_t kFileTypePrimaryIndex = 1;    // .px
inline constexpr std::uint8_t kFileTypeData = 2;            // .db without a key
inline constexpr std::uint8_t kFileTypeSecondaryStatic = 3; // .Xnn, not maintained
inline constexpr std::uint8_t kFileTypeSecondaryTree = 4;   // .Ynn
inline constexpr std::uint8_t kFileTypeSecondary = 5;       // .Xnn, maintained
inline constexpr std::uint8_t kFileTypeCompositeStatic = 6; // .XGn, not maintained
inline constexpr std::uint8_t kFileTypeCompositeTree = 7;   // .YGn
inline constexpr std::uint8_t kFileTypeComposite = 8;       // .XGn, maintained

// File version byte at 0x39.
inline constexpr std::uint8_t kVersion30 = 3;
inline constexpr std::uint8_t kVersion35 = 4;
inline constexpr std::uint8_t kVersion40 = 5;   // 5..9: 4.x
inline constexpr std::uint8_t kVersion50 = 10;  // 10, 11: 5.x
inline constexpr std::uint8_t kVersion70 = 12;  // 12: 7.x

// Header offsets.
inline constexpr std::size_t kOffRecordSize = 0x00;
inline constexpr std::size_t kOffHeaderSize = 0x02;
inline constexpr std::size_t kOffFileType = 0x04;
inline constexpr std::size_t kOffBlockSize = 0x05;
inline constexpr std::size_t kOffRecordCount = 0x06;
inline constexpr std::size_t kOffFileBlocks = 0x0C;
inline constexpr std::size_t kOffFirstBlock = 0x0E;
inline constexpr std::size_t kOffIndexField = 0x15;
inline constexpr std::size_t kOffFieldCount = 0x21;
inline constexpr std::size_t kOffKeyFields = 0x23;
inline constexpr std::size_t kOffEncryption3 = 0x25;
inline constexpr std::size_t kOffVersion = 0x39;
inline constexpr std::size_t kOffAutoInc = 0x49;
inline constexpr std::size_t kOffIndexFlags = 0x55;
inline constexpr std::size_t kOffEncryption4 = 0x5C;
inline constexpr std::uint32_t kEncryptionMoved = 0xFF00FF00;  // at 0x25: the key is at 0x5C
inline constexpr std::size_t kOffCodePage = 0x6A;
inline constexpr std::size_t kFieldInfoOffset = 0x78;       // with the extended header
inline constexpr std::size_t kFieldInfoOffsetShort = 0x58;  // without it
inline constexpr std::size_t kTableNameLength = 79;
inline constexpr std::size_t kTableNameLength7 = 261;

// .XGn flags at 0x55.
inline constexpr std::uint8_t kIndexFlagCaseInsensitive = 0x01;
inline constexpr std::uint8_t kIndexFlagDescending = 0x10;
inline constexpr std::uint8_t kIndexFlagUnique = 0x20;
// Field number list of an index: bit 15 marks a descending field.
inline constexpr std::uint16_t kFieldNumberDescending = 0x8000;

// Data blocks.
inline constexpr std::size_t kBlockHeaderSize = 6;

// .mb file.
inline constexpr std::size_t kBlobChunkSize = 4096;
inline constexpr std::uint8_t kBlobBlockHeader = 0;
inline constexpr std::uint8_t kBlobBlockSingle = 2;
inline constexpr std::uint8_t kBlobBlockSuballocated = 3;
inline constexpr std::uint8_t kBlobBlockFree = 4;
inline constexpr std::size_t kBlobSingleDataOffset = 9;
inline constexpr std::size_t kBlobEntryTableOffset = 12;
inline constexpr std::size_t kBlobEntrySize = 5;
inline constexpr std::size_t kBlobEntryCount = 64;
inline constexpr std::uint8_t kBlobIndexSingle = 0xFF;
inline constexpr std::size_t kBlobPointerSize = 10;

// Field type codes of the field list.
enum class TParadoxType : std::uint8_t {
  Alpha = 0x01,          // A
  Date = 0x02,           // D
  Short = 0x03,          // S
  Long = 0x04,           // I
  Currency = 0x05,       // $
  Number = 0x06,         // N
  Logical = 0x09,        // L
  Memo = 0x0C,           // M
  Binary = 0x0D,         // B
  FormattedMemo = 0x0E,  // F
  Ole = 0x0F,            // O
  Graphic = 0x10,        // G
  Time = 0x14,           // T
  Timestamp = 0x15,      // @
  AutoInc = 0x16,        // +
  Bcd = 0x17,            // #
  Bytes = 0x18,          // Y
};

// The letter a user of Paradox knows the type by; '?' for an unknown code.
char TypeLetter(TParadoxType type) noexcept;
bool IsKnownType(std::uint8_t code) noexcept;
bool IsBlobType(TParadoxType type) noexcept;
// Width of a field in the record: the stored size byte except for '#',
// whose size byte holds the decimals and whose width is always 17.
inline constexpr std::size_t kBcdWidth = 17;
inline constexpr std::size_t kBcdDigits = 32;

// Little-endian reads from a span the caller has checked.
inline std::uint16_t Le16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Le32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint16_t Be16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t Be32(const std::uint8_t* p) noexcept {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline bool AllZero(std::span<const std::uint8_t> bytes) noexcept {
  for (std::uint8_t b : bytes)
    if (b != 0) return false;
  return true;
}

}  // namespace gavrix::bde::paradox
