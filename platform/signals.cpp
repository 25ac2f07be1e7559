/*
 * Turns SIGINT and SIGTERM into events in two ways: TTerminationSignals blocks them in the calling
 * thread so that Wait can take one with sigwait, and TStopRequest installs a one-shot handler that
 * only records the first one in a process-wide atomic. Each object saves what it replaced (the
 * signal mask, or each signal's previous sigaction) in an opaque byte buffer and puts it back in
 * its destructor. The header holds these buffers as plain byte arrays, so it needs no system
 * signal headers.
 */
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace gavrix::platform {
namespace {

// The saved sigset_t and sigaction are copied with memcpy into 128- and 256-byte member arrays;
// these checks make sure those copies can never overrun them.
static_assert(sizeof(sigset_t) <= 128);
static_assert(sizeof(struct sigaction) <= 256);

// 0 means no stop signal yet; the handler writes it, and Signal() reads it from any thread.
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void RecordStop(int sig) {
  // The exchange from 0 keeps only the first signal: SIGINT (2) and then SIGTERM leaves 2, because
  // the second exchange finds 2 and changes nothing.
  int none = 0;
  g_stop_signal.compare_exchange_strong(none, sig);
}

constexpr int kStopSignals[2] = {SIGINT, SIGTERM};

// The constructor and Wait build the same set, so sigwait waits on exactly the signals that were
// blocked.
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
  // SIG_BLOCK adds to the current mask, and previous receives the whole earlier mask, so the
  // destructor restores it exactly.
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
  // sigwait returns an error number rather than -1, so any nonzero result simply retries.
  while (sigwait(&set, &sig) != 0) {
  }
  return sig == SIGINT ? "SIGINT" : "SIGTERM";
}

void TTerminationSignals::RaiseTerminate() { ::kill(::getpid(), SIGTERM); }

TStopRequest::TStopRequest() {
  // Cleared before the handlers go in, so a signal recorded under an earlier object is not
  // reported again.
  g_stop_signal = 0;
  struct sigaction action {};
  action.sa_handler = RecordStop;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND: the next signal of the same kind takes its default action.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  // The previous actions are saved by index into kStopSignals, and the destructor restores them by
  // the same index.
  for (int i = 0; i < 2; ++i) {
    struct sigaction previous {};
    sigaction(kStopSignals[i], &action, &previous);
    std::memcpy(previous_[i], &previous, sizeof previous);
  }
}

TStopRequest::~TStopRequest() {
  for (int i = 0; i < 2; ++i) {
    struct sigaction previous;
    std::memcpy(&previous, previous_[i], sizeof previous);
    sigaction(kStopSignals[i], &previous, nullptr);
  }
}

int TStopRequest::Signal() noexcept { return g_stop_signal.load(std::memory_order_relaxed); }

std::string_view TStopRequest::Name(int signal) noexcept {
  return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "signal";
}

}  // namespace gavrix::platform
