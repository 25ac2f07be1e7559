// The dataset layer's field types and the engine's type codes, both ways.
//
// To the engine (creating a table):
//   ftString, ftWideString -> 1/0     ftFixedChar -> 1/31      ftGuid -> 1/50 (size 38)
//   ftDate -> 2                       ftMemo, ftFmtMemo -> 3/22 ftGraphic -> 3/26
//   ftBlob, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftOraBlob, ftOraClob -> 3/0
//   ftBoolean 4, ftSmallint 5, ftInteger 6, ftAutoInc 6/29, ftFloat 7, ftCurrency 7/21,
//   ftBCD 8 (scale = Size), ftBytes 9, ftTime 10, ftDateTime 11, ftWord 12,
//   ftVarBytes 15, ftCursor 17, ftLargeint 18, ftADT..ftDataSet 20..23, else 0.
// Back (opening a table, and showing a table's structure): the reverse, so
// that after a round trip ftFmtMemo reads as ftMemo, ftWideString as
// ftString and the OLE and typed-binary types as ftBlob. Beyond that, a
// wide-character string (1/32) reads as ftString, the memo subtypes 24 and
// 33 as ftMemo, type 13 as ftInteger, 19 as ftLargeint; 17 and any other
// code outside the mapping as ftUnknown. This is the one answer to "which
// TFieldType is this engine field": the table component and the structure
// report both ask it.
#pragma once

#include <cstdint>

#include "components/field_types.h"

namespace gavrix {

struct TEngineFieldType {
  std::uint8_t Type = 0;
  std::uint8_t Subtype = 0;
  std::uint16_t Size = 0;   // declared size for types 1, 9 and 15
  std::uint8_t Scale = 0;   // decimal places for BCD
};

// size: the definition's Size (characters, bytes, or BCD decimals).
TEngineFieldType EngineTypeOf(TFieldType type, std::int32_t size) noexcept;

struct TFieldTypeAndSize {
  TFieldType Type = ftUnknown;
  std::int32_t Size = 0;
};
TFieldTypeAndSize FieldTypeOfEngine(std::uint8_t type, std::uint8_t subtype, std::uint16_t size,
                                    std::uint8_t scale) noexcept;

}  // namespace gavrix
