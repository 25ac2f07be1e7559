/*
 * Checks the field-type helpers as pure functions of their arguments: the stored size and display
 * name of each type and subtype, the BCD form of a fixed-point 64-bit value and its decoding, and
 * the wrap of the identifier counter. No file or table is involved, so each case stands alone.
 */
#include "engine/table/field_types.h"

#include <gtest/gtest.h>

namespace gavrix {
namespace {

TEST(FieldTypes, PhysicalSizesAndNames) {
  struct TCase {
    std::uint8_t type, subtype;
    std::uint16_t size;
    std::uint8_t scale;
    std::uint16_t physical;
    const char* name;
  };
  // Each string type stores one byte more than its size: VARCHAR(20) takes 21 and GUID at 38 takes
  // 39. WIDECHAR with size 10 is named with 20 and stores 21, DECIMAL takes 34 whatever its scale,
  // and the last row expects size 0 and an empty name.
  const TCase cases[] = {
      {1, 0, 20, 0, 21, "VARCHAR(20)"},   {1, 31, 5, 0, 6, "CHAR(5)"},     {1, 32, 10, 0, 21, "WIDECHAR(20)"},
      {1, 50, 38, 0, 39, "GUID"},         {2, 0, 0, 0, 4, "DATE"},         {3, 0, 0, 0, 8, "BLOB"},
      {3, 22, 0, 0, 8, "MEMO"},           {3, 26, 0, 0, 8, "GRAPHIC"},     {4, 0, 0, 0, 2, "BOOLEAN"},
      {5, 0, 0, 0, 2, "SMALLINT"},        {6, 0, 0, 0, 4, "INTEGER"},      {6, 29, 0, 0, 4, "AUTOINC"},
      {7, 0, 0, 0, 8, "FLOAT"},           {7, 21, 0, 0, 8, "MONEY"},       {8, 0, 0, 2, 34, "DECIMAL(0,2)"},
      {9, 0, 7, 0, 7, "BYTES(7)"},        {10, 0, 0, 0, 4, "TIME"},        {11, 0, 0, 0, 8, "TIMESTAMP"},
      {12, 0, 0, 0, 2, "WORD"},           {15, 0, 9, 0, 9, "VARBYTES(9)"}, {18, 0, 0, 0, 8, "LARGEINT"},
      {17, 0, 0, 0, 0, ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(PhysicalSize(c.type, c.subtype, c.size), c.physical) << c.name;
    EXPECT_EQ(EngineTypeName(c.type, c.subtype, c.size, c.scale), c.name);
  }
}

TEST(FieldTypes, BcdPacksDigitsTwoPerByteHighNibbleFirst) {
  // -12.5 at scale 2: precision 32, places 2 + sign bit, digits ...1250.
  std::optional<TBcdBytes> b = EncodeBcd(-125000, 2);
  ASSERT_TRUE(b);
  // Byte 0 holds the precision, and byte 1 holds the places with 0x80 added for a negative value,
  // so 0x80 + 2 = 130.
  EXPECT_EQ((*b)[0], 32);
  EXPECT_EQ((*b)[1], 130);
  for (int i = 2; i <= 15; ++i) EXPECT_EQ((*b)[std::size_t(i)], 0) << i;
  // Inputs carry four implied decimals, so -125000 is -12.5000, kept at two places as 12.50. Its
  // 32 digits are right-aligned over bytes 2 to 17, which puts 5,0 in byte 17 and 1,2 in byte 16.
  EXPECT_EQ((*b)[16], 0x12);
  EXPECT_EQ((*b)[17], 0x50);
  // Bytes 18 to 33 lie past the 32 digits and stay zero; 34 matches the DECIMAL size above.
  for (int i = 18; i < 34; ++i) EXPECT_EQ((*b)[std::size_t(i)], 0);
  std::int64_t back = 0;
  ASSERT_TRUE(DecodeBcd(b->data(), back));
  EXPECT_EQ(back, -125000);
}

TEST(FieldTypes, BcdScalingRoundsTiesToEvenAndRoundTrips) {
  struct TCase {
    std::int64_t in;
    std::uint8_t scale;
    std::int64_t out;  // after encode + decode
  };
  // Cutting to the scale rounds half to even on the last digit kept: 1.2350 at two places is a tie
  // and 123 is odd, so it becomes 1.24, stored back as 12400.
  const TCase cases[] = {
      {12345, 2, 12300},   // 1.2345 -> 1.23
      {12350, 2, 12400},   // tie, 123 odd -> 124
      {12250, 2, 12200},   // tie, 122 even stays
      {-12350, 2, -12400}, // the sign does not change the rounding
      {15000, 0, 20000},   // 1.5 -> 2
      {25000, 0, 20000},   // 2.5 -> 2
      {12345, 6, 12345},   // more places are exact
      {INT64_MIN, 4, INT64_MIN},
      {INT64_MAX, 4, INT64_MAX},
      {0, 2, 0},
  };
  for (const TCase& c : cases) {
    std::optional<TBcdBytes> b = EncodeBcd(c.in, c.scale);
    ASSERT_TRUE(b) << c.in;
    std::int64_t back = 1;
    ASSERT_TRUE(DecodeBcd(b->data(), back)) << c.in;
    EXPECT_EQ(back, c.out) << c.in << " scale " << int(c.scale);
  }
  EXPECT_FALSE(EncodeBcd(INT64_MAX, 32));  // would need more than 32 digits
  // A scale above 32 places is refused outright.
  EXPECT_FALSE(EncodeBcd(1, 33));
  TBcdBytes zero{};
  std::int64_t v = 7;
  EXPECT_TRUE(DecodeBcd(zero.data(), v));  // precision 0 reads as 0
  EXPECT_EQ(v, 0);
  // 10000 at scale 2 is 1.00, so bytes 16 and 17 hold 0x01 and 0x00; setting byte 17 to 0x0A gives
  // a low nibble of 10.
  TBcdBytes bad = *EncodeBcd(10000, 2);
  bad[17] = 0x0A;  // not a decimal digit
  EXPECT_FALSE(DecodeBcd(bad.data(), v));
}

TEST(FieldTypes, IdentifiersWrapToOne) {
  EXPECT_EQ(NextIdentifier(0), 1);
  EXPECT_EQ(NextIdentifier(2147483646), 2147483647);
  // After 2147483647, the largest 32-bit signed value, the next identifier is 1, never 0 or
  // negative.
  EXPECT_EQ(NextIdentifier(2147483647), 1);
}

}  // namespace
}  // namespace gavrix
