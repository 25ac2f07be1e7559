// Several tables of one transfer at a time, into a local directory.
//
// Up to `jobs` worker threads each take the next table of the list and run
// the ordinary transfer run (TTransferRun) on it, with a source session, a
// component session and a destination table of their own. The calling
// thread reports:
//   status lines  each table's lines stay together, in table order: the
//                 first table's lines are streamed as they come, every
//                 other table's are held and written when the tables
//                 before it have been written and it has finished;
//   progress      the gauge shows the share of tables done, the status text
//                 the tables done and the records copied;
//   questions     the overwrite question is asked one table at a time;
//   errors        the first failing table stops the run (with KeepGoing,
//                 the run goes on): no worker takes a further table, the
//                 tables in flight finish (or fail), and each of them is
//                 reported in its place; every failed table shows its error
//                 ("Table X: ..." when the message does not name it), and
//                 its lines end without a completion line, so no table is
//                 left half-written without a line saying so. A table fails
//                 whatever the error: one its run reports, one raised past
//                 its run on the worker, or one OnTableCompleted raises (the
//                 check of a completed table). "Transfer completed" is shown
//                 only when every table was handled.
//   clashes       a table whose destination an earlier table of the list
//                 takes is refused before the first table starts, as
//                 TTransferRun refuses it: without KeepGoing nothing is
//                 transferred, with it the refused table fails in its place.
//   threads       a worker that cannot start leaves the tables to the
//                 workers that did; when none did, the calling thread runs
//                 the tables itself and reports them after. No error leaves
//                 Run while a worker still runs.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/status_log.h"
#include "app/core/transfer_run.h"
#include "bde/source_session.h"

namespace gavrix::app {

struct TJobBoard;

class TTransferJobs {
 public:
  // source_session is copied for each worker (a session serves one thread).
  TTransferJobs(TTransferFrontEnd& front_end, TStatusLog& log, const bde::TSourceSession& source_session)
      : ui_(front_end), log_(log), source_session_(source_session) {}

  // As TTransferRun::Run, with up to `jobs` tables at a time. The options
  // must name a local destination.
  bool Run(const TTransferOptions& options, int jobs);

  // The outcome of every table handled, in table order: completed,
  // stopped or failed.
  const std::vector<TTableOutcome>& Outcomes() const noexcept { return outcomes_; }
  // The last run was stopped by the user.
  bool Stopped() const noexcept { return stopped_; }
  // Called on the calling thread for each completed table, in table order;
  // an exception it raises fails that table.
  std::function<void(const TTableOutcome&)> OnTableCompleted;
  // Starts one worker thread running `work`; std::system_error when no
  // thread can be had (a process at its thread limit).
  std::function<std::jthread(std::function<void()> work)> StartThread = [](std::function<void()> work) {
    return std::jthread(std::move(work));
  };

 private:
  // One worker: takes the next table until none is left or the run stops.
  // Every table it takes ends finished, whatever its run raised.
  void Work(TJobBoard& board, const TTransferOptions& options);
  // Hands on every finished table whose predecessors are handed on, in
  // table order: its lines, errors and outcomes. False when one failed.
  bool HandOnFinished(TJobBoard& board, std::unique_lock<std::mutex>& lock, const TTransferOptions& options);

  TTransferFrontEnd& ui_;
  TStatusLog& log_;
  const bde::TSourceSession& source_session_;
  std::vector<TTableOutcome> outcomes_;
  bool stopped_ = false;
};

}  // namespace gavrix::app
