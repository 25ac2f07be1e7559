// The common header of the Paradox files that have one (.db, .px, .Xnn,
// .Ynn, .XGn, .YGn): its layout is in paradox_format.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bde/paradox/paradox_file.h"
#include "bde/paradox/paradox_format.h"

namespace gavrix::bde::paradox {

struct TParadoxFieldInfo {
  TParadoxType Type{};
  std::uint8_t SizeByte = 0;  // the stored size byte (# : decimals)
  std::size_t Width = 0;      // bytes in the record
  std::size_t Offset = 0;     // offset in the record
  std::string Name;           // in the table's code page
  std::uint16_t Number = 0;   // the field number list entry (indexes: table field, bit 15 descending)
};

struct TParadoxHeader {
  std::uint16_t RecordSize = 0;
  std::uint16_t HeaderSize = 0;
  std::uint8_t FileType = 0;
  std::uint32_t BlockSize = 0;
  std::uint32_t RecordCount = 0;
  std::uint16_t FileBlocks = 0;
  std::uint16_t FirstBlock = 0;
  std::uint8_t IndexField = 0;
  std::uint16_t KeyFields = 0;
  std::uint8_t Version = 0;
  std::uint32_t Encryption = 0;  // key of a password-protected table, 0 = not protected
  std::uint32_t AutoInc = 0;
  std::uint8_t IndexFlags = 0;
  std::uint16_t CodePage = 0;  // 0 = not stated
  std::string TableName;
  std::string SortOrder;
  std::string IndexName;  // .XGn only
  std::vector<TParadoxFieldInfo> Fields;

  // Reads and checks the header of file: sizes, field types and widths that
  // add up to the record size, names inside the header. Raises a corrupt
  // error naming the file otherwise.
  static TParadoxHeader Read(TSourceFile& file);

  bool IsDataFile() const noexcept { return FileType == kFileTypeIndexedData || FileType == kFileTypeData; }
  // "3.0", "3.5", "4.x", "5.x", "7.x".
  const char* VersionText() const noexcept;
  // Table level: 3, 4, 5 or 7.
  std::uint16_t Level() const noexcept;
};

}  // namespace gavrix::bde::paradox
