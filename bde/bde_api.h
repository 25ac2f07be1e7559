// The BDE calls the transfer makes on an open source table, with the native
// value formats of this source layer.
//
// Native formats (host byte order, little-endian on every platform we build
// for). Each minimum, maximum and default value of a VCHKDesc holds the value
// in the native format of its field's type:
//
//   type                        native value                               size
//   ftString, ftFixedChar       zero-terminated text in the table's code     <= 256
//                               page (cut to 255 bytes)
//   ftSmallint                  int16                                        2
//   ftWord                      uint16                                       2
//   ftInteger, ftAutoInc        int32                                        4
//   ftLargeint                  int64                                        8
//   ftBoolean                   int32, non-zero = true                       4
//   ftFloat, ftCurrency         IEEE double                                  8
//   ftBCD                       FMTBcd (below)                               34
//   ftDate                      DBIDATE: int32 day number, 0001-01-01 = 1    4
//   ftTime                      TIME: uint32 milliseconds since midnight     4
//   ftDateTime                  TIMESTAMP: double, DBIDATE * 86'400'000      8
//                               + TIME (whole milliseconds)
//
//   FMTBcd: iPrecision (uint8, digits), iSignSpecialPlaces (uint8: bit 7 the
//   sign, bit 6 a special value, bits 0-5 the decimal places), iFraction[32]
//   (packed decimal digits, two per byte, most significant nibble first,
//   iPrecision digits of which the last `places` are decimals).
//
// Result codes are DBIERR_NONE or one of the codes below; a failing call
// leaves the output untouched.
#pragma once

#include <array>
#include <cstdint>

namespace gavrix::bde {

class TSourceTable;
// The cursor handle: the open source table itself.
using hDBICur = const TSourceTable*;

using DBIResult = std::uint16_t;
inline constexpr DBIResult DBIERR_NONE = 0;
inline constexpr DBIResult DBIERR_INVALIDHNDL = 0x2602;   // no handle or a closed table
inline constexpr DBIResult DBIERR_OUTOFRANGE = 0x2601;    // check number beyond the count

using DBIDATE = std::int32_t;
using TIME = std::uint32_t;
using TIMESTAMP = double;

struct FMTBcd {
  std::uint8_t iPrecision = 0;
  std::uint8_t iSignSpecialPlaces = 0;
  std::array<std::uint8_t, 32> iFraction{};
};
static_assert(sizeof(FMTBcd) == 34);

inline constexpr std::size_t DBIMAXTBLNAMELEN = 260;
inline constexpr std::size_t DBIMAXNAMELEN = 31;
inline constexpr std::size_t DBIMAXSCFLDLEN = 256;  // native value buffer of a check
inline constexpr std::size_t DBIMAXPICTLEN = 175;

// Cursor properties, as far as this layer fills them.
struct CURProps {
  std::array<char, DBIMAXTBLNAMELEN + 1> szName{};     // table file name
  std::array<char, DBIMAXNAMELEN + 1> szTableType{};   // "DBASE" or "PARADOX"
  std::uint16_t iFields = 0;                           // field definitions
  std::uint16_t iRecBufSize = 0;                       // record length in the file
  std::uint16_t iIndexes = 0;                          // index definitions
  std::uint16_t iValChecks = 0;                        // validity checks
  std::uint16_t iRefIntChecks = 0;                     // always 0 here
  std::int32_t iCodePage = 0;                          // Windows number of the table's code page, 0 unknown
  std::uint16_t iTblLevel = 0;                         // format level (dBASE 3/4/5/7, FoxPro 25/30, Paradox 3..7)
};

enum LKUPType : std::uint16_t { lkupNONE = 0, lkupPRIVATE, lkupALLCORRESP, lkupHELP, lkupALLCORRESPHELP };

// Value present markers of has-minimum/maximum/default.
inline constexpr std::uint16_t kValueNone = 0;
inline constexpr std::uint16_t kValuePresent = 1;
inline constexpr std::uint16_t kValueCurrentDate = 2;  // date fields: today
inline constexpr std::uint16_t kValueCurrentTime = 3;  // time and timestamp fields: now

struct VCHKDesc {
  std::uint16_t iFldNum = 0;     // 1-based field number, 0 = no field
  std::uint16_t bRequired = 0;
  std::uint16_t bHasMinVal = 0;
  std::uint16_t bHasMaxVal = 0;
  std::uint16_t bHasDefVal = 0;
  std::array<std::uint8_t, DBIMAXSCFLDLEN> aMinVal{};
  std::array<std::uint8_t, DBIMAXSCFLDLEN> aMaxVal{};
  std::array<std::uint8_t, DBIMAXSCFLDLEN> aDefVal{};
  std::array<char, DBIMAXPICTLEN + 1> szPict{};
  LKUPType elkupType = lkupNONE;
  std::array<char, DBIMAXTBLNAMELEN + 1> szLkupTblName{};
};

// Fills props from the open table behind cursor.
DBIResult DbiGetCursorProps(hDBICur cursor, CURProps& props);
// Check number 1 .. CURProps::iValChecks.
DBIResult DbiGetVChkDesc(hDBICur cursor, std::uint16_t check_number, VCHKDesc& desc);

DBIResult DbiDateDecode(DBIDATE date, std::uint16_t& month, std::uint16_t& day, std::int16_t& year);
DBIResult DbiDateEncode(std::uint16_t month, std::uint16_t day, std::int16_t year, DBIDATE& date);
// Milliseconds are those within the minute (0 .. 59'999).
DBIResult DbiTimeDecode(TIME time, std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& msecs);
DBIResult DbiTimeEncode(std::uint16_t hour, std::uint16_t minute, std::uint16_t msecs, TIME& time);
DBIResult DbiTimeStampDecode(TIMESTAMP stamp, DBIDATE& date, TIME& time);
DBIResult DbiTimeStampEncode(DBIDATE date, TIME time, TIMESTAMP& stamp);
DBIResult DbiBcdToFloat(const FMTBcd& bcd, double& value);

}  // namespace gavrix::bde
