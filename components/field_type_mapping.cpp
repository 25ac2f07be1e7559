#include "components/field_type_mapping.h"

namespace gavrix {

TEngineFieldType EngineTypeOf(TFieldType type, std::int32_t size) noexcept {
  auto sized = [&](std::uint8_t t, std::uint8_t sub) {
    return TEngineFieldType{t, sub, static_cast<std::uint16_t>(size), 0};
  };
  switch (type) {
    case ftString:
    case ftWideString: return sized(1, 0);
    case ftFixedChar: return sized(1, 31);
    case ftGuid: return {1, 50, 38, 0};
    case ftDate: return {2, 0, 0, 0};
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob: return {3, 0, 0, 0};
    case ftMemo:
    case ftFmtMemo: return {3, 22, 0, 0};
    case ftGraphic: return {3, 26, 0, 0};
    case ftBoolean: return {4, 0, 0, 0};
    case ftSmallint: return {5, 0, 0, 0};
    case ftInteger: return {6, 0, 0, 0};
    case ftAutoInc: return {6, 29, 0, 0};
    case ftFloat: return {7, 0, 0, 0};
    case ftCurrency: return {7, 21, 0, 0};
    case ftBCD: return {8, 0, 0, static_cast<std::uint8_t>(size)};
    case ftBytes: return sized(9, 0);
    case ftTime: return {10, 0, 0, 0};
    case ftDateTime: return {11, 0, 0, 0};
    case ftWord: return {12, 0, 0, 0};
    case ftVarBytes: return sized(15, 0);
    case ftCursor: return {17, 0, 0, 0};
    case ftLargeint: return {18, 0, 0, 0};
    case ftADT: return {20, 0, 0, 0};
    case ftArray: return {21, 0, 0, 0};
    case ftReference: return {22, 0, 0, 0};
    case ftDataSet: return {23, 0, 0, 0};
    default: return {};
  }
}

TFieldTypeAndSize FieldTypeOfEngine(std::uint8_t type, std::uint8_t subtype, std::uint16_t size,
                                    std::uint8_t scale) noexcept {
  switch (type) {
    case 1:
    case 9:
    case 15: {
      TFieldType t = type == 1 ? ftString : type == 9 ? ftBytes : ftVarBytes;
      if (subtype == 31) t = ftFixedChar;
      if (subtype == 50) t = ftGuid;
      return {t, size};
    }
    case 2: return {ftDate, 0};
    case 3:
      if (subtype == 22 || subtype == 24 || subtype == 33) return {ftMemo, 0};
      if (subtype == 26) return {ftGraphic, 0};
      return {ftBlob, 0};
    case 4: return {ftBoolean, 0};
    case 5: return {ftSmallint, 0};
    case 6: return {subtype == 29 ? ftAutoInc : ftInteger, 0};
    case 7: return {subtype == 21 ? ftCurrency : ftFloat, 0};
    case 8: return {ftBCD, scale};
    case 10: return {ftTime, 0};
    case 11: return {ftDateTime, 0};
    case 12: return {ftWord, 0};
    case 13: return {ftInteger, 0};
    case 18:
    case 19: return {ftLargeint, 0};
    case 20: return {ftADT, 0};
    case 21: return {ftArray, 0};
    case 22: return {ftReference, 0};
    case 23: return {ftDataSet, 0};
    default: return {ftUnknown, 0};
  }
}

}  // namespace gavrix
