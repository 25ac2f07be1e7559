// Float and money values in the dump: whole numbers as integers up to 2^53,
// the shortest round-trip text for the rest.
#include "app/core/table_dump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace gavrix::app {
namespace {

TEST(TableDump, FloatsAreIntegersUpTo2Pow53AndShortestRoundTripOtherwise) {
  const double two53 = 9007199254740992.0;
  const struct {
    double value;
    const char* text;
  } rows[] = {
      {100000, "100000"},
      {-2000000, "-2000000"},
      {1e15, "1000000000000000"},
      {two53, "9007199254740992"},
      {-two53, "-9007199254740992"},
      {0, "0"},
      {-0.0, "-0"},
      {two53 * 2, "18014398509481984"},  // past 2^53: shortest text, which is this one
      {1e16, "1e+16"},
      {1e300, "1e+300"},
      {0.1, "0.1"},
      {123456.5, "123456.5"},
      {-3.25, "-3.25"},
      {1.5e-7, "1.5e-07"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& row : rows) {
    const std::string text = DoubleText(row.value);
    EXPECT_EQ(text, row.text) << row.text;
    if (std::isfinite(row.value)) {
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), row.value) << row.text;
    }
  }
}

}  // namespace
}  // namespace gavrix::app
