/*
 * Tests TLoginThrottle at fixed time points, per address. The checks cover the wait after each
 * count of failures in a row, the single start signal from Failed, the reset by a success, and the
 * forgetting of failures after a quiet period.
 */
#include "server/login_throttle.h"

#include <gtest/gtest.h>

namespace gavrix::server {
namespace {

using std::chrono::milliseconds;
using TClock = TLoginThrottle::TClock;

TEST(LoginThrottleTest, DelaysGrowFromTheFifthFailureToTheCapAndASuccessEndsThem) {
  TLoginThrottle t;
  const TClock::time_point now = TClock::now();
  // The wait before the next login after n failures in a row.
  const milliseconds expected[] = {milliseconds(0),    milliseconds(0),    milliseconds(0),    milliseconds(0),
                                   milliseconds(0),    milliseconds(500),  milliseconds(1000), milliseconds(2000),
                                   milliseconds(4000), milliseconds(8000), milliseconds(8000), milliseconds(8000)};
  int started = 0;
  for (int n = 0; n < int(std::size(expected)); ++n) {
    EXPECT_EQ(t.Delay("10.0.0.1", now), expected[n]) << n << " failures";
    // Failed returns true only once in the run, on the failure that starts the slowing down.
    if (t.Failed("10.0.0.1", now)) ++started;
  }
  EXPECT_EQ(started, 1) << "the slowing down starts once";
  EXPECT_EQ(t.Delay("10.0.0.2", now), milliseconds(0)) << "other addresses are not slowed";
  t.Succeeded("10.0.0.1");
  EXPECT_EQ(t.Delay("10.0.0.1", now), milliseconds(0));
  // Five new failures reach the threshold again and start the slowing down a second time.
  for (int n = 0; n < 5; ++n) started += t.Failed("10.0.0.1", now);
  EXPECT_EQ(started, 2) << "after a success the count starts again";
  // A quiet quarter of an hour forgets the failures.
  EXPECT_EQ(t.Delay("10.0.0.1", now + std::chrono::minutes(16)), milliseconds(0));
  EXPECT_FALSE(t.Failed("10.0.0.1", now + std::chrono::minutes(16)));
}

}  // namespace
}  // namespace gavrix::server
