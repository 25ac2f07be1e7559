#include "app/core/transfer_jobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "components/gavrix_session.h"
#include "components/gavrix_table.h"

namespace gavrix::app {
namespace {

// One table of the list and what its run came to. Written by the worker
// that runs it until `finished` is set (under the run's mutex), read by the
// calling thread after that.
struct TTableJob {
  TStatusLog log;
  std::vector<std::string> errors;
  std::vector<TTableOutcome> outcomes;
  bool finished = false;
  bool ok = false;
  bool stopped = false;  // stopped by the user
};

// A worker's front end: questions go to the real front end one at a time,
// errors are kept for the table's report, the rest is the calling thread's.
class TJobFrontEnd : public TTransferFrontEnd {
 public:
  TJobFrontEnd(TTransferFrontEnd& ui, std::mutex& ui_lock, std::vector<std::string>& errors)
      : ui_(ui), ui_lock_(ui_lock), errors_(errors) {}
  void SetBusy(bool) override {}
  void SetStatusText(const std::string&) override {}
  void SetGauge(int, bool) override {}
  bool AskYesNo(const std::string& question) override {
    std::lock_guard lock(ui_lock_);
    return ui_.AskYesNo(question);
  }
  void ShowError(const std::string& message) override { errors_.push_back(message); }
  void ShowInformation(const std::string&) override {}
  void ProcessMessages() override {}
  // A stop asked for reaches every table in flight.
  bool StopRequested() override { return ui_.StopRequested(); }

 private:
  TTransferFrontEnd& ui_;
  std::mutex& ui_lock_;
  std::vector<std::string>& errors_;
};

// Component session names unique within the process.
std::string NewSessionName() {
  static std::atomic<int> counter{0};
  return "Transfer job " + std::to_string(++counter);
}

}  // namespace

// What the workers and the calling thread share.
struct TJobBoard {
  TJobBoard(std::size_t n, int workers) : tables(n), running(workers) {}
  std::vector<TTableJob> tables;
  std::mutex mutex;  // guards the tables' finished state and the counts
  std::condition_variable changed;
  std::mutex ui_lock;  // the front end and the log, used by one thread at a time
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> copied{0};
  std::size_t finished = 0;
  std::size_t reported = 0;  // tables handed on, in order (calling thread)
  int running;
  std::string worker_error;  // a worker that could not start
};

void TTransferJobs::Work(TJobBoard& board, const TTransferOptions& options) {
  const std::size_t n = board.tables.size();
  try {
    TGavrixSession session(NewSessionName());
    bde::TSourceSession sources = source_session_;
    bde::TSourceTable source(sources);
    TGavrixTable dest("DestTable");
    while (!board.stop.load()) {
      const std::size_t i = board.next.fetch_add(1);
      if (i >= n) break;
      TTableJob& table = board.tables[i];
      if (i == 0) {
        // The first table's lines are streamed.
        table.log.OnLine = [&](const std::string& line) {
          std::lock_guard lock(board.ui_lock);
          log_.Add(line);
        };
      }
      TJobFrontEnd front_end(ui_, board.ui_lock, table.errors);
      TTransferRun run(front_end, table.log, source, dest);
      run.OnRecordsCopied = [&](std::int64_t records) { board.copied += records; };
      TTransferOptions one = options;
      one.Tables = {options.Tables[i]};
      one.LocalSessionName = session.SessionName();
      one.SummarizeFailures = false;
      const bool ok = run.Run(one);
      {
        std::lock_guard lock(board.mutex);
        table.ok = ok;
        table.stopped = run.Stopped();
        table.outcomes = run.Outcomes();
        table.finished = true;
        ++board.finished;
        if (!ok && (!options.KeepGoing || table.stopped)) board.stop = true;
      }
      board.changed.notify_all();
    }
  } catch (const std::exception& e) {
    std::lock_guard lock(board.mutex);
    if (board.worker_error.empty()) board.worker_error = e.what();
    board.stop = true;
  }
  {
    std::lock_guard lock(board.mutex);
    --board.running;
  }
  board.changed.notify_all();
}

bool TTransferJobs::HandOnFinished(TJobBoard& board, std::unique_lock<std::mutex>& lock) {
  bool ok = true;
  while (board.reported < board.tables.size() && board.tables[board.reported].finished) {
    TTableJob& table = board.tables[board.reported];
    lock.unlock();
    {
      std::lock_guard out(board.ui_lock);
      if (board.reported != 0)
        for (const std::string& line : table.log.Lines()) log_.Add(line);
      for (const std::string& error : table.errors) ui_.ShowError(error);
    }
    for (const TTableOutcome& outcome : table.outcomes) {
      outcomes_.push_back(outcome);
      if (OnTableCompleted && outcome.Completed) OnTableCompleted(outcome);
    }
    ok = ok && table.ok;
    stopped_ = stopped_ || table.stopped;
    ++board.reported;
    lock.lock();
  }
  return ok;
}

bool TTransferJobs::Run(const TTransferOptions& options, int jobs) {
  outcomes_.clear();
  stopped_ = false;
  {
    bde::TSourceSession sources = source_session_;
    bde::TSourceTable source(sources);
    TGavrixTable dest("DestTable");
    TTransferRun check(ui_, log_, source, dest);
    std::int32_t locale = 0;
    std::uint16_t major = 0, minor = 0;
    if (!check.CheckSettings(options, locale, major, minor)) return false;
  }

  struct TBusy {
    TTransferFrontEnd& ui;
    explicit TBusy(TTransferFrontEnd& u) : ui(u) { ui.SetBusy(true); }
    ~TBusy() {
      ui.SetStatusText("");
      ui.SetGauge(0, false);
      ui.SetBusy(false);
    }
  } busy(ui_);

  const std::size_t n = options.Tables.size();
  const int workers = int(std::clamp<std::size_t>(std::size_t(std::max(jobs, 1)), 1, std::max<std::size_t>(n, 1)));
  TJobBoard board(n, workers);
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) threads.emplace_back([&] { Work(board, options); });

  bool ok = true;
  {
    std::unique_lock lock(board.mutex);
    for (;;) {
      ok = HandOnFinished(board, lock) && ok;
      if (board.running == 0 && (board.reported == n || !board.tables[board.reported].finished)) break;
      {
        std::lock_guard out(board.ui_lock);
        ui_.SetGauge(n ? int(board.finished * 100 / n) : 0, true);
        ui_.SetStatusText(" " + std::to_string(board.finished) + " of " + std::to_string(n) +
                          " tables transferred, " + std::to_string(board.copied.load()) + " records copied...");
        ui_.ProcessMessages();
      }
      board.changed.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  for (std::thread& t : threads) t.join();
  if (!board.worker_error.empty()) {
    ui_.ShowError(board.worker_error);
    return false;
  }
  if (options.KeepGoing && !stopped_ && std::any_of(outcomes_.begin(), outcomes_.end(), [](const TTableOutcome& o) {
        return !o.Error.empty();
      }))
    LogFailedTables(log_, outcomes_, options);
  if (!ok || board.reported != n) return false;
  ui_.ShowInformation("Transfer completed");
  return true;
}

}  // namespace gavrix::app
