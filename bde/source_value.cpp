/*
 * Converts calendar dates to and from day numbers, with 0001-01-01 as day 1, and checks dates of
 * the years 1 to 9999.
 */
#include "bde/source_value.h"

namespace gavrix::bde {

// Days from 0001-01-01 (day 1) in the proleptic Gregorian calendar, by the
// days-from-civil algorithm on a year shifted to begin in March.
std::int32_t EncodeDayNumber(std::int32_t year, std::int32_t month, std::int32_t day) noexcept {
  // Example: 0001-01-01 gives y 0, mp 10, doy 306 and doe 306, so the result is 306 - 306 + 1 = 1.
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days_from_0000_03_01 = era * 146097 + doe;
  // 0001-01-01 is day 306 after 0000-03-01.
  return static_cast<std::int32_t>(days_from_0000_03_01 - 306 + 1);
}

void DecodeDayNumber(std::int32_t days, std::int32_t& year, std::int32_t& month, std::int32_t& day) noexcept {
  // The inverse: day 1 gives z 306, doe 306, yoe 0 and mp 10, so day 1, month 1 and year 0 + 1 =
  // 1.
  const std::int64_t z = static_cast<std::int64_t>(days) - 1 + 306;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<std::int32_t>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<std::int32_t>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<std::int32_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

bool IsValidDate(std::int32_t year, std::int32_t month, std::int32_t day) noexcept {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 1900 is not a leap year and 2000 is; a bad month is rejected above before it can index kDays.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + ((month == 2 && leap) ? 1 : 0);
}

}  // namespace gavrix::bde
