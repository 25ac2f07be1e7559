/*
 * Checks the value_text checks and parsers, and the day numbers of date_time, against fixed cases.
 * IsAcceptableValueText is tried per value kind, and the date, time, timestamp and BCD parsers are
 * checked for the values they return. Current-value markers are also covered. Each row pairs an
 * input with the outcome the functions must give, so a changed range or format rule shows up as a
 * failing row.
 */
#include "engine/table/value_text.h"

#include <gtest/gtest.h>

#include "engine/core/date_time.h"

namespace gavrix {
namespace {

// The rows sit on the edges of each rule: Smallint takes -32768 but not 32768, Word takes 65535
// but not -1, and Bcd takes 922337203685477.5807 but not one unit more. Bcd also rejects a fifth
// decimal, as in 0.12345.
TEST(ValueText, AcceptanceByKind) {
  struct Case {
    TValueTextKind kind;
    const char* text;
    bool ok;
  };
  // A Date needs year-month-day with a real day, so 1999-02-29 fails. A Time takes 12 with am but
  // not 13 with PM, and not 24:00. CURRENT_DATE passes for Date and Timestamp but not for Time,
  // and a doubled blank fails a Timestamp.
  const Case cases[] = {
      {TValueTextKind::Any, "whatever 1-2", true},
      {TValueTextKind::NoText, "", true},
      {TValueTextKind::NoText, "x", false},
      {TValueTextKind::Boolean, "true", true},
      {TValueTextKind::Boolean, "FaLsE", true},
      {TValueTextKind::Boolean, "yes", false},
      {TValueTextKind::Smallint, "-32768", true},
      {TValueTextKind::Smallint, "32768", false},
      {TValueTextKind::Integer, "2147483647", true},
      {TValueTextKind::Integer, "2147483648", false},
      {TValueTextKind::Integer, "12a", false},
      {TValueTextKind::Word, "65535", true},
      {TValueTextKind::Word, "-1", false},
      {TValueTextKind::Largeint, "-9223372036854775808", true},
      {TValueTextKind::Float, "1.5e3", true},
      {TValueTextKind::Float, "1,5", false},
      {TValueTextKind::Bcd, "-12.5", true},
      {TValueTextKind::Bcd, "0.12345", false},
      {TValueTextKind::Bcd, "922337203685477.5807", true},
      {TValueTextKind::Bcd, "922337203685477.5808", false},
      {TValueTextKind::Date, "1999-03-07", true},
      {TValueTextKind::Date, "current_date", true},
      {TValueTextKind::Date, "1999-02-29", false},
      {TValueTextKind::Date, "07.03.1999", false},
      {TValueTextKind::Time, "8:05", true},
      {TValueTextKind::Time, "08:05:09.500", true},
      {TValueTextKind::Time, "12:00 am", true},
      {TValueTextKind::Time, "13:00 PM", false},
      {TValueTextKind::Time, "24:00", false},
      {TValueTextKind::Time, "CURRENT_DATE", false},
      {TValueTextKind::Timestamp, "CURRENT_DATE", true},
      {TValueTextKind::Timestamp, "CURRENT_TIME", true},
      {TValueTextKind::Timestamp, "2020-01-02 8:05 PM", true},
      {TValueTextKind::Timestamp, "2020-01-02  8:05", false},
  };
  // The failure message prints the kind as its integer and the text in quotes, so the failing row
  // can be found.
  for (const auto& c : cases)
    EXPECT_EQ(IsAcceptableValueText(c.kind, c.text), c.ok) << int(c.kind) << " '" << c.text << "'";
}

TEST(ValueText, ParsedValues) {
  EXPECT_EQ(ParseDateText("1999-03-07"), EncodeDayNumber(1999, 3, 7));
  EXPECT_EQ(ParseDateText("0001-01-01"), 1);
  EXPECT_EQ(ParseTimeText("8:05"), (8 * 60 + 5) * 60000);
  EXPECT_EQ(ParseTimeText("08:05:09.5"), ((8 * 60 + 5) * 60 + 9) * 1000 + 5);
  EXPECT_EQ(ParseTimeText("08:05:09.500"), ((8 * 60 + 5) * 60 + 9) * 1000 + 500);
  EXPECT_EQ(ParseTimeText("08:05:09.1000"), std::nullopt);
  EXPECT_EQ(ParseTimeText("12:30 AM"), 30 * 60000);
  EXPECT_EQ(ParseTimeText("12:30pm"), (12 * 60 + 30) * 60000);
  EXPECT_EQ(ParseTimeText("1:00 PM"), 13 * 3600000);
  // A timestamp is its day number times kMsecsPerDay plus the time in milliseconds, held as a
  // double.
  EXPECT_EQ(ParseTimestampText("2000-01-01 00:00:01"), double(EncodeDayNumber(2000, 1, 1)) * kMsecsPerDay + 1000);
  // BCD values are scaled by 10000, so -12.5 gives -125000, and .25 with no leading zero gives
  // 2500.
  EXPECT_EQ(ParseBcdText("-12.5"), -125000);
  EXPECT_EQ(ParseBcdText(".25"), 2500);
  // CurrentMarkerOf ignores the blanks around the text and the letter case.
  EXPECT_EQ(CurrentMarkerOf(" Current_Guid "), TCurrentMarker::Guid);
}

// Each listed day number, zero and negatives included, must decode to a valid date that encodes
// back to the same number.
TEST(DateTime, DayNumbersRoundTripAcrossTheCalendar) {
  EXPECT_EQ(EncodeDayNumber(1, 1, 1), 1);
  EXPECT_EQ(EncodeDayNumber(1899, 12, 30), kDay18991230);
  for (std::int32_t days : {-400000, -1, 0, 1, 59, 60, 693594, 730120, 2958465}) {
    std::int32_t y, m, d;
    DecodeDayNumber(days, y, m, d);
    EXPECT_TRUE(IsValidDate(y, m, d)) << days;
    EXPECT_EQ(EncodeDayNumber(y, m, d), days);
  }
  std::int32_t y, m, d;
  // Packing the date as y*10000+m*100+d checks year, month and day in one comparison. 2000-02-29
  // must survive because 2000 is a leap year.
  DecodeDayNumber(EncodeDayNumber(2000, 2, 29), y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20000229);
}

}  // namespace
}  // namespace gavrix
