/*
 * Runs a test body in a forked child, linked to the parent by two pipes carrying single bytes. The
 * constructor creates both pipes and forks. The child keeps one end of each pipe, runs the body
 * and exits with its return value, or with 98 if the body throws. The parent keeps the opposite
 * ends. Wait reaps the child and clears pid_, so Kill and the destructor act at most once per
 * child.
 */
#include "tests/engine/locking/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace gavrix::test {

void TChildProcess::TChannel::Send(char c) {
  // A failed one-byte write ends the whole process, so no test goes on after losing a message.
  if (::write(out_, &c, 1) != 1) std::abort();
}

char TChildProcess::TChannel::Receive() {
  char c = 0;
  // End of file, once the writing side has closed or died, and any read error both give '\0'.
  return ::read(in_, &c, 1) == 1 ? c : '\0';
}

TChildProcess::TChildProcess(const std::function<int(TChannel&)>& body) {
  ::signal(SIGPIPE, SIG_IGN);  // a dead child must fail a send, not kill the test
  int to_child[2], to_parent[2];
  if (::pipe(to_child) != 0 || ::pipe(to_parent) != 0) std::abort();
  pid_ = ::fork();
  if (pid_ < 0) std::abort();
  // Each side closes the pipe ends it does not use, so that a reader sees end of file once the
  // other side is gone.
  if (pid_ == 0) {
    ::close(to_child[1]);
    ::close(to_parent[0]);
    TChannel channel;
    channel.in_ = to_child[0];
    channel.out_ = to_parent[1];
    int status = 99;
    try {
      status = body(channel);
    } catch (...) {
      // An exception escaping the body becomes exit status 98.
      status = 98;
    }
    ::_exit(status);
  }
  ::close(to_child[0]);
  ::close(to_parent[1]);
  channel_.in_ = to_parent[0];
  channel_.out_ = to_child[1];
}

TChildProcess::~TChildProcess() {
  // A child still running is killed and reaped before the pipe ends are closed.
  if (pid_ > 0) Kill();
  ::close(channel_.in_);
  ::close(channel_.out_);
}

int TChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Clearing pid_ makes a later Wait, Kill or destructor leave this child alone.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void TChildProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  Wait();
}

}  // namespace gavrix::test
