// A forked child process for lock tests, with a byte channel both ways.
//
// The child runs a body and _exit()s with its result; it must open every
// file through its own TFileRegistry (a forked child shares the parent's
// open file descriptions, and with them their locks).
#pragma once

#include <functional>

namespace gavrix::test {

class TChildProcess {
 public:
  class TChannel {
   public:
    void Send(char c);
    // '\0' when the other side is gone.
    char Receive();

   private:
    friend class TChildProcess;
    int in_ = -1, out_ = -1;
  };

  explicit TChildProcess(const std::function<int(TChannel&)>& body);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  void Send(char c) { channel_.Send(c); }
  char Receive() { return channel_.Receive(); }
  // The child's exit status, -1 when it did not exit normally.
  int Wait();
  // SIGKILL, then wait.
  void Kill();

 private:
  int pid_ = -1;
  TChannel channel_;
};

}  // namespace gavrix::test
