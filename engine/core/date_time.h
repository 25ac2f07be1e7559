// Calendar arithmetic shared by the engine and the source layer.
//
// Dates are day numbers in the proleptic Gregorian calendar with 0001-01-01
// as day 1 (the DATE encoding of the data file); times are milliseconds
// since midnight; a timestamp is day number x 86'400'000 + milliseconds.
// Day numbers below 1 (dates before year 1) are valid arithmetic: real
// source data holds them.
#pragma once

#include <cstdint>

namespace gavrix {

inline constexpr std::int32_t kMsecsPerDay = 86'400'000;
// Day number of 1899-12-30, the origin of the "days since" clock values.
inline constexpr std::int32_t kDay18991230 = 693594;

std::int32_t EncodeDayNumber(std::int32_t year, std::int32_t month, std::int32_t day) noexcept;
void DecodeDayNumber(std::int32_t days, std::int32_t& year, std::int32_t& month, std::int32_t& day) noexcept;
bool IsValidDate(std::int32_t year, std::int32_t month, std::int32_t day) noexcept;
bool IsLeapYear(std::int32_t year) noexcept;

struct TLocalDateTime {
  std::int32_t Days = 0;   // day number, 0001-01-01 = 1
  std::int32_t Msecs = 0;  // since midnight
};
// The local date and time now.
TLocalDateTime LocalNow();

}  // namespace gavrix
