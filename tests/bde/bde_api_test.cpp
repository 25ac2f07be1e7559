/*
 * Checks the BDE-style date, time, timestamp and BCD conversions by round trips and known values,
 * and that cursor calls reject a null handle.
 */
#include "bde/bde_api.h"

#include <gtest/gtest.h>

#include "bde/source_value.h"

namespace gavrix::bde {
namespace {

TEST(BdeApi, DateTimeAndTimeStampRoundTrip) {
  struct Case {
    std::int16_t year;
    std::uint16_t month, day;
    std::int32_t day_number;
  };
  // Day numbers count from 0001-01-01 as day 1; the cases span both ends of the range, a leap day
  // and two widely used epoch dates.
  for (const Case& c : {Case{1, 1, 1, 1}, Case{1899, 12, 30, 693594}, Case{1970, 1, 1, 719163},
                        Case{2000, 2, 29, 730179}, Case{9999, 12, 31, 3652059}}) {
    DBIDATE date = 0;
    ASSERT_EQ(DbiDateEncode(c.month, c.day, c.year, date), DBIERR_NONE);
    EXPECT_EQ(date, c.day_number);
    std::uint16_t m, d;
    std::int16_t y;
    DbiDateDecode(date, m, d, y);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
  }
  DBIDATE bad;
  // 1900 is not a leap year, so its 29 February is rejected rather than rolled over.
  EXPECT_EQ(DbiDateEncode(2, 29, 1900, bad), DBIERR_OUTOFRANGE);

  TIME time = 0;
  ASSERT_EQ(DbiTimeEncode(8, 5, 9500, time), DBIERR_NONE);
  std::uint16_t h, mi, ms;
  DbiTimeDecode(time, h, mi, ms);
  EXPECT_EQ(h, 8);
  EXPECT_EQ(mi, 5);
  EXPECT_EQ(ms, 9500) << "milliseconds within the minute";

  TIMESTAMP stamp;
  DbiTimeStampEncode(730179, time, stamp);
  DBIDATE d2;
  TIME t2;
  ASSERT_EQ(DbiTimeStampDecode(stamp, d2, t2), DBIERR_NONE);
  EXPECT_EQ(d2, 730179);
  EXPECT_EQ(t2, time);
}

TEST(BdeApi, BcdToFloat) {
  FMTBcd bcd;
  bcd.iPrecision = 5;
  // Nibbles 1, 2, 3, 4, 5 with precision 5 and two places give 123.45, and the set top bit makes
  // it negative.
  bcd.iSignSpecialPlaces = 0x80 | 2;  // negative, 2 places
  bcd.iFraction[0] = 0x12, bcd.iFraction[1] = 0x34, bcd.iFraction[2] = 0x50;
  double v = 0;
  ASSERT_EQ(DbiBcdToFloat(bcd, v), DBIERR_NONE);
  EXPECT_DOUBLE_EQ(v, -123.45);
  // A nibble of 10 is no decimal digit.
  bcd.iFraction[0] = 0xA0;
  EXPECT_EQ(DbiBcdToFloat(bcd, v), DBIERR_OUTOFRANGE);
}

TEST(BdeApi, CallsOnNoTableFail) {
  CURProps props;
  VCHKDesc desc;
  EXPECT_EQ(DbiGetCursorProps(nullptr, props), DBIERR_INVALIDHNDL);
  EXPECT_EQ(DbiGetVChkDesc(nullptr, 1, desc), DBIERR_INVALIDHNDL);
}

}  // namespace
}  // namespace gavrix::bde
