/*
 * Translates a definition's field type and size into the engine's type, subtype, size and scale,
 * and translates an engine field's codes back into a field type and size. The back direction folds
 * several engine codes onto one field type.
 */
#include "components/field_type_mapping.h"

#include "engine/table/field_types.h"

namespace gavrix {

TEngineFieldType EngineTypeOf(TFieldType type, std::int32_t size) noexcept {
  auto sized = [&](std::uint8_t t, std::uint8_t sub) {
    // Only the string, fixed-char, bytes and var-bytes cases carry Size into the engine's declared
    // size; their scale stays 0.
    return TEngineFieldType{t, sub, static_cast<std::uint16_t>(size), 0};
  };
  switch (type) {
    case ftString:
    case ftWideString: return sized(ftEngineString, fstNone);
    case ftFixedChar: return sized(ftEngineString, fstFixedChar);
    // A GUID gets kGuidSize whatever Size the definition holds.
    case ftGuid: return {ftEngineString, fstGuid, kGuidSize, 0};
    case ftDate: return {ftEngineDate, fstNone, 0, 0};
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob: return {ftEngineBlob, fstNone, 0, 0};
    case ftMemo:
    case ftFmtMemo: return {ftEngineBlob, fstMemo, 0, 0};
    case ftGraphic: return {ftEngineBlob, fstGraphic, 0, 0};
    case ftBoolean: return {ftEngineBoolean, fstNone, 0, 0};
    case ftSmallint: return {ftEngineSmallint, fstNone, 0, 0};
    case ftInteger: return {ftEngineInteger, fstNone, 0, 0};
    case ftAutoInc: return {ftEngineInteger, fstAutoInc, 0, 0};
    case ftFloat: return {ftEngineFloat, fstNone, 0, 0};
    case ftCurrency: return {ftEngineFloat, fstMoney, 0, 0};
    // For BCD the definition's Size is the number of decimals, so ftBCD with Size 4 becomes scale
    // 4 with engine size 0.
    case ftBCD: return {ftEngineBcd, fstNone, 0, static_cast<std::uint8_t>(size)};
    case ftBytes: return sized(ftEngineBytes, fstNone);
    case ftTime: return {ftEngineTime, fstNone, 0, 0};
    case ftDateTime: return {ftEngineTimestamp, fstNone, 0, 0};
    case ftWord: return {ftEngineWord, fstNone, 0, 0};
    case ftVarBytes: return sized(ftEngineVarBytes, fstNone);
    case ftCursor: return {ftEngineCursor, fstNone, 0, 0};
    case ftLargeint: return {ftEngineLargeint, fstNone, 0, 0};
    case ftADT: return {ftEngineAdt, fstNone, 0, 0};
    case ftArray: return {ftEngineArray, fstNone, 0, 0};
    case ftReference: return {ftEngineReference, fstNone, 0, 0};
    case ftDataSet: return {ftEngineDataSet, fstNone, 0, 0};
    // Types with no engine counterpart, such as ftVariant or ftTimeStamp, return the default
    // TEngineFieldType.
    default: return {};
  }
}

TFieldTypeAndSize FieldTypeOfEngine(std::uint8_t type, std::uint8_t subtype, std::uint16_t size,
                                    std::uint8_t scale) noexcept {
  switch (type) {
    case ftEngineString:
    case ftEngineBytes:
    case ftEngineVarBytes: {
      // A wide-character string holds 8-bit text like any other string (only
      // its declared size differs), so it reads as ftString.
      TFieldType t = type == ftEngineString ? ftString : type == ftEngineBytes ? ftBytes : ftVarBytes;
      // The subtype is checked after the base type, so a fixed-char or GUID subtype decides the
      // result for any of the three codes; the engine's declared size passes through unchanged.
      if (subtype == fstFixedChar) t = ftFixedChar;
      if (subtype == fstGuid) t = ftGuid;
      return {t, size};
    }
    case ftEngineDate: return {ftDate, 0};
    case ftEngineBlob:
      if (subtype == fstMemo || subtype == fstFmtMemo || subtype == fstLongMemo) return {ftMemo, 0};
      if (subtype == fstGraphic) return {ftGraphic, 0};
      return {ftBlob, 0};
    case ftEngineBoolean: return {ftBoolean, 0};
    case ftEngineSmallint: return {ftSmallint, 0};
    // Only the subtype tells autoincrement from plain integer, as it tells money from float on the
    // next line.
    case ftEngineInteger: return {subtype == fstAutoInc ? ftAutoInc : ftInteger, 0};
    case ftEngineFloat: return {subtype == fstMoney ? ftCurrency : ftFloat, 0};
    // The scale comes back as Size, so a BCD field with 4 decimals returns ftBCD with Size 4, the
    // same Size that EngineTypeOf took.
    case ftEngineBcd: return {ftBCD, scale};
    case ftEngineTime: return {ftTime, 0};
    case ftEngineTimestamp: return {ftDateTime, 0};
    case ftEngineWord: return {ftWord, 0};
    case ftEngineLongWord: return {ftInteger, 0};
    case ftEngineLargeint:
    case ftEngineLargeWord: return {ftLargeint, 0};
    case ftEngineAdt: return {ftADT, 0};
    case ftEngineArray: return {ftArray, 0};
    case ftEngineReference: return {ftReference, 0};
    case ftEngineDataSet: return {ftDataSet, 0};
    default: return {ftUnknown, 0};
  }
}

}  // namespace gavrix
