#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace gavrix::platform {
namespace {

static_assert(sizeof(sigset_t) <= 128);

sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

TTerminationSignals::TTerminationSignals() {
  const sigset_t set = TerminationSet();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &set, &previous);
  std::memcpy(previous_, &previous, sizeof previous);
}

TTerminationSignals::~TTerminationSignals() {
  sigset_t previous;
  std::memcpy(&previous, previous_, sizeof previous);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

std::string_view TTerminationSignals::Wait() {
  const sigset_t set = TerminationSet();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig == SIGINT ? "SIGINT" : "SIGTERM";
}

void TTerminationSignals::RaiseTerminate() { ::kill(::getpid(), SIGTERM); }

}  // namespace gavrix::platform
