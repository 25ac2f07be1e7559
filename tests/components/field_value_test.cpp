/*
 * Checks TValue conversions between kinds. Null reads as zero, floats round half away from zero to
 * integers, and BCD values carry four decimal places. Text is trimmed before parsing. Unparsable
 * text, bytes read as a number, and results out of range all raise EDatabaseError.
 */
#include "components/field_value.h"

#include <gtest/gtest.h>

#include "engine/core/date_time.h"
#include "engine/core/errors.h"

namespace gavrix {
namespace {

TEST(TValue, ConversionsBetweenKinds) {
  EXPECT_TRUE(TValue::Null().IsNull());
  EXPECT_EQ(TValue::Null().AsInteger(), 0);
  EXPECT_EQ(TValue::Float(2.5).AsInteger(), 3);
  EXPECT_EQ(TValue::Float(-2.5).AsInteger(), -3);
  // -15000 is -1.5 at four decimals, which rounds away from zero to -2.
  EXPECT_EQ(TValue::Bcd(-15000).AsInteger(), -2);
  EXPECT_EQ(TValue::Bcd(12345).AsFloat(), 1.2345);
  EXPECT_EQ(TValue::Integer(7).AsBcd(), 70000);
  // 1.23456 rounds to 1.2346 at four decimals, held as 12346.
  EXPECT_EQ(TValue::Float(1.23456).AsBcd(), 12346);
  EXPECT_EQ(TValue::Text(" 12 ").AsInteger(), 12);
  EXPECT_EQ(TValue::Text("1.25").AsBcd(), 12500);
  EXPECT_TRUE(TValue::Text("true").AsBoolean());
  EXPECT_EQ(TValue::Bcd(-12300).AsText(), "-1.23");
  EXPECT_EQ(TValue::Float(0.1).AsText(), "0.1");
  EXPECT_EQ(TValue::DateTime(EncodeDayNumber(2001, 2, 3), 3723004).AsText(), "2001-02-03 01:02:03.004");
  // With a zero day number only the time part is printed.
  EXPECT_EQ(TValue::DateTime(0, 0).AsText(), "00:00:00.000");
  EXPECT_EQ(TValue::Bytes("ab").AsBytes(), "ab");
  EXPECT_EQ(TValue::Integer(1).AsBytes(), "");
  EXPECT_THROW(TValue::Text("abc").AsInteger(), EDatabaseError);
  EXPECT_THROW(TValue::Bytes("1").AsFloat(), EDatabaseError);
  EXPECT_THROW(TValue::Float(1e300).AsInteger(), EDatabaseError);
  EXPECT_THROW(TValue::Integer(INT64_MAX).AsBcd(), EDatabaseError);
}

}  // namespace
}  // namespace gavrix
