#include "platform/signals.h"

#include <gtest/gtest.h>

namespace gavrix::platform {
namespace {

TEST(TerminationSignals, ATerminateSentToTheProcessIsTakenByWaitNotFatal) {
  TTerminationSignals signals;
  TTerminationSignals::RaiseTerminate();
  EXPECT_EQ(signals.Wait(), "SIGTERM");
}

}  // namespace
}  // namespace gavrix::platform
