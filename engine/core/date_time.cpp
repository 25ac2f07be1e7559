/*
 * Converts Gregorian dates to and from signed day numbers with 0001-01-01 as day 1. It counts
 * through 400-year eras around 1970-01-01, then shifts by a fixed offset. It also reads the local
 * clock into the same day number plus milliseconds since midnight.
 */
#include "engine/core/date_time.h"

#include <chrono>
#include <ctime>

namespace gavrix {
namespace {

// Days from 0000-03-01 style civil algorithm (Howard Hinnant's
// days_from_civil), shifted so that 0001-01-01 is day 1.
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // Counts years from March so that the leap day falls last; January and February belong to the
  // previous year.
  y -= m <= 2;
  // Floors toward minus infinity so that years before 0 land in the right 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;  // days since 1970-01-01
}

// DaysFromCivil(1,1,1) is -719162, so the offset is -719163, and EncodeDayNumber(1970,1,1) gives 0
// - (-719163) = 719163.
constexpr std::int64_t kEpochOffset = DaysFromCivil(1, 1, 1) - 1;  // so that 0001-01-01 = 1
static_assert(DaysFromCivil(1899, 12, 30) - kEpochOffset == kDay18991230);

}  // namespace

bool IsLeapYear(std::int32_t year) noexcept {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool IsValidDate(std::int32_t year, std::int32_t month, std::int32_t day) noexcept {
  static constexpr std::int8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  int max = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  return day <= max;
}

std::int32_t EncodeDayNumber(std::int32_t year, std::int32_t month, std::int32_t day) noexcept {
  return static_cast<std::int32_t>(DaysFromCivil(year, unsigned(month), unsigned(day)) - kEpochOffset);
}

void DecodeDayNumber(std::int32_t days, std::int32_t& year, std::int32_t& month, std::int32_t& day) noexcept {
  // civil_from_days
  std::int64_t z = std::int64_t(days) + kEpochOffset + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Moves January and February back into the following civil year, undoing the shift made at
  // encoding.
  year = static_cast<std::int32_t>(y + (m <= 2));
  month = static_cast<std::int32_t>(m);
  day = static_cast<std::int32_t>(d);
}

TLocalDateTime LocalNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  // Only the sub-second part survives here; whole seconds come from the local tm fields.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  TLocalDateTime out;
  out.Days = EncodeDayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // For example, 13:45:30.250 gives ((13*60+45)*60+30)*1000+250 = 49530250.
  out.Msecs = ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + std::int32_t(ms);
  return out;
}

}  // namespace gavrix
