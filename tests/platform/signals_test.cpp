/*
 * Tests the termination-signal helpers. While a TTerminationSignals object exists, a raised
 * SIGTERM does not end the process; Wait returns its name instead. TStopRequest keeps the first
 * stop signal it receives, and a second SIGINT ends the process.
 */
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace gavrix::platform {
namespace {

TEST(TerminationSignals, ATerminateSentToTheProcessIsTakenByWaitNotFatal) {
  TTerminationSignals signals;
  TTerminationSignals::RaiseTerminate();
  EXPECT_EQ(signals.Wait(), "SIGTERM");
}

TEST(StopRequest, TheFirstSignalIsRecordedASecondInterruptEndsTheProcess) {
  {
    TStopRequest stop;
    EXPECT_EQ(TStopRequest::Signal(), 0);
    ::raise(SIGTERM);
    ::raise(SIGINT);
    EXPECT_EQ(TStopRequest::Signal(), SIGTERM);  // the first one stays
    EXPECT_EQ(TStopRequest::Name(TStopRequest::Signal()), "SIGTERM");
  }
  // Runs in a child process. Exit code 3 would mean the first SIGINT was not recorded, and exit 0
  // that the second did not kill, so only death by SIGINT passes.
  EXPECT_EXIT(
      {
        TStopRequest stop;
        ::raise(SIGINT);
        if (TStopRequest::Signal() != SIGINT) ::_exit(3);
        ::raise(SIGINT);
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
}  // namespace gavrix::platform
