// TDbfTableBuilder: writes the bytes of a dBASE/FoxPro table (.dbf) from a
// field list and records, for the sample tables, the benchmarks and the
// reader's tests. The layout it writes is the one bde/dbf_table_reader.h
// reads:
//
//   header      32 bytes (68 at level 7): 0 version, 1..3 last update
//               YY MM DD, 4 u32 record count, 8 u16 header length,
//               10 u16 record length, 28 table flags, 29 language driver
//               id; level 7: 32..63 the language driver name
//   descriptors 32 bytes each (48 at level 7): name, type letter at 11 (32),
//               length at 16 (33), decimals at 17 (34); then 0x0D
//   properties  level 7: the field properties, as given, after the 0x0D
//   records     a flag byte (' ' valid, '*' deleted) and the field values
//   end         0x1A
//
// All integers little-endian. Values are written as given: the builder
// pads a value to its field's width but never encodes one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace gavrix::samples {

struct TDbfField {
  std::string Name;
  char Type = 'C';
  unsigned Length = 0;
  unsigned Decimals = 0;
};

struct TDbfTableBuilder {
  static constexpr char kEndOfFile = 0x1A;

  std::uint8_t Version = 0x03;  // 0x83 dBASE III with memo, 0x8B dBASE IV with memo, 0x04 level 7, 0xF5 FoxPro 2
  std::array<std::uint8_t, 3> LastUpdate = {124, 1, 1};
  std::uint8_t TableFlags = 0;      // 0x01: a production index (.mdx) exists
  std::uint8_t LanguageDriver = 0;  // 0x57 Windows-1252, 0x03 Windows-1252 (FoxPro), 0x26 866, ...
  std::string DriverName;           // level 7: "DBWINUS0", "DB866RU0", ...
  std::vector<TDbfField> Fields;
  std::vector<std::uint8_t> Properties;  // level 7, after the terminator
  // Whole records (flag byte included), for Build().
  std::vector<std::string> Records;

  bool Level7() const { return (Version & 7) == 4; }
  unsigned HeaderLength() const;
  unsigned RecordLength() const;

  // Header, descriptors, terminator and properties for a table of
  // record_count records.
  std::string Header(std::uint32_t record_count) const;
  // One record: the flag, then each value padded to its field's width (N
  // and F to the right, everything else to the left) and cut to it.
  std::string Record(char flag, const std::vector<std::string>& values) const;
  // The whole file: the header for Records, the records, the end mark.
  // Throws std::invalid_argument for a record of the wrong length.
  std::vector<std::uint8_t> Build() const;
};

}  // namespace gavrix::samples
