/*
 * Checks that EngineTypeOf maps each component field type and size to an engine type and subtype,
 * and that FieldTypeOfEngine maps that pair back. Several types come back as another type:
 * ftWideString as ftString, ftFmtMemo as ftMemo, ftParadoxOle and ftTypedBinary as ftBlob, and
 * ftVariant as ftUnknown.
 */
#include "components/field_type_mapping.h"

#include <gtest/gtest.h>

namespace gavrix {
namespace {

TEST(FieldTypeMapping, RoundTripsAsTheEngineReadsThemBack) {
  struct Case {
    TFieldType type;
    std::int32_t size;
    std::uint8_t engine_type, subtype;
    TFieldType back;
    std::int32_t back_size;
  };
  const Case cases[] = {
      {ftString, 20, 1, 0, ftString, 20},      {ftWideString, 10, 1, 0, ftString, 10},
      {ftFixedChar, 5, 1, 31, ftFixedChar, 5}, {ftGuid, 38, 1, 50, ftGuid, 38},
      {ftMemo, 0, 3, 22, ftMemo, 0},           {ftFmtMemo, 0, 3, 22, ftMemo, 0},
      {ftGraphic, 0, 3, 26, ftGraphic, 0},     {ftParadoxOle, 0, 3, 0, ftBlob, 0},
      {ftTypedBinary, 0, 3, 0, ftBlob, 0},     {ftAutoInc, 0, 6, 29, ftAutoInc, 0},
      {ftCurrency, 0, 7, 21, ftCurrency, 0},   {ftBCD, 2, 8, 0, ftBCD, 2},
      {ftBytes, 16, 9, 0, ftBytes, 16},        {ftVarBytes, 30, 15, 0, ftVarBytes, 30},
      {ftTime, 0, 10, 0, ftTime, 0},           {ftDateTime, 0, 11, 0, ftDateTime, 0},
      {ftWord, 0, 12, 0, ftWord, 0},           {ftLargeint, 0, 18, 0, ftLargeint, 0},
      {ftBoolean, 0, 4, 0, ftBoolean, 0},      {ftVariant, 0, 0, 0, ftUnknown, 0},
  };
  // The reverse call takes the size and scale from the engine record, so back_size shows what
  // survives the trip rather than what was given.
  for (const auto& c : cases) {
    TEngineFieldType e = EngineTypeOf(c.type, c.size);
    EXPECT_EQ(e.Type, c.engine_type) << FieldTypeName(c.type);
    EXPECT_EQ(e.Subtype, c.subtype) << FieldTypeName(c.type);
    TFieldTypeAndSize back = FieldTypeOfEngine(e.Type, e.Subtype, e.Size, e.Scale);
    EXPECT_EQ(back.Type, c.back) << FieldTypeName(c.type);
    EXPECT_EQ(back.Size, c.back_size) << FieldTypeName(c.type);
  }
  // Engine pairs that the table above never produces still read back: type 3 with subtype 24 gives
  // ftMemo, and with subtype 30 gives ftBlob.
  EXPECT_EQ(FieldTypeOfEngine(3, 24, 0, 0).Type, ftMemo);
  EXPECT_EQ(FieldTypeOfEngine(3, 30, 0, 0).Type, ftBlob);
  EXPECT_EQ(FieldTypeOfEngine(13, 0, 0, 0).Type, ftInteger);
  EXPECT_EQ(FieldTypeOfEngine(19, 0, 0, 0).Type, ftLargeint);
}

}  // namespace
}  // namespace gavrix
