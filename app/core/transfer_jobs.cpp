#include "app/core/transfer_jobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "components/gavrix_session.h"
#include "app/core/structure_mapping.h"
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

// What one worker runs its tables with: a session of its own for each side.
struct TWorkerTables {
  explicit TWorkerTables(const bde::TSourceSession& source_session)
      : sources(source_session), source(sources), dest("DestTable") {}
  TGavrixSession session{NewSessionName()};
  bde::TSourceSession sources;
  bde::TSourceTable source;
  TGavrixTable dest;
};

// The message of the exception being handled.
std::string CurrentErrorText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an error of unknown kind";
  }
}

}  // namespace

// What the workers and the calling thread share.
struct TJobBoard {
  explicit TJobBoard(std::size_t n) : tables(n) {}
  std::vector<TTableJob> tables;
  std::mutex mutex;  // guards the tables' finished state and the counts
  std::condition_variable changed;
  std::mutex ui_lock;  // the front end and the log, used by one thread at a time
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> copied{0};
  std::size_t finished = 0;
  std::size_t reported = 0;  // tables handed on, in order (calling thread)
  int running = 0;           // workers that have not ended
  // Tables refused because an earlier table takes their destination:
  // position -> the message (fixed before the workers start).
  std::map<std::size_t, std::string> refused;
};

void TTransferJobs::Work(TJobBoard& board, const TTransferOptions& options) {
  const std::size_t n = board.tables.size();
  std::unique_ptr<TWorkerTables> tables;  // made on the first table
  while (!board.stop.load()) {
    const std::size_t i = board.next.fetch_add(1);
    if (i >= n) break;
    TTableJob& table = board.tables[i];
    TJobFrontEnd front_end(ui_, board.ui_lock, table.errors);
    std::optional<TTransferRun> run;
    bool ok = false, stopped = false;
    try {
      if (auto r = board.refused.find(i); r != board.refused.end()) {
        TTableOutcome refused;
        refused.Item = TrimmedItem(options.Tables[i]);
        refused.DestTable = RemoveFileExt(options.Tables[i]);
        refused.Error = r->second;
        table.errors.push_back(r->second);
        table.outcomes = {std::move(refused)};
      } else {
        if (!tables) tables = std::make_unique<TWorkerTables>(source_session_);
        if (i == 0) {
          // The first table's lines are streamed.
          table.log.OnLine = [&](const std::string& line) {
            std::lock_guard lock(board.ui_lock);
            log_.Add(line);
          };
        }
        run.emplace(front_end, table.log, tables->source, tables->dest);
        run->OnRecordsCopied = [&](std::int64_t records) { board.copied += records; };
        TTransferOptions one = options;
        one.Tables = {options.Tables[i]};
        one.LocalSessionName = tables->session.SessionName();
        one.SummarizeFailures = false;
        ok = run->Run(one);
        stopped = run->Stopped();
        table.outcomes = run->Outcomes();
      }
    } catch (...) {
      // An error past the run (one of a kind the run does not handle, or
      // one of this worker's own) fails the table like any other: it is
      // named, and the tables after it are still reported.
      ok = false;
      try {
        TTableOutcome failed;
        failed.Item = TrimmedItem(options.Tables[i]);
        failed.DestTable = RemoveFileExt(options.Tables[i]);
        failed.DestCreated = run && run->DestCreated();
        failed.Error = CurrentErrorText();
        table.errors.push_back(NamingTable(failed.Error, failed.Item));
        table.outcomes = {std::move(failed)};
      } catch (...) {
        // No memory left to say more: the table still ends, as failed.
      }
    }
    {
      std::lock_guard lock(board.mutex);
      table.ok = ok;
      table.stopped = stopped;
      table.finished = true;
      ++board.finished;
      if (!ok && (!options.KeepGoing || stopped)) board.stop = true;
    }
    board.changed.notify_all();
  }
  {
    std::lock_guard lock(board.mutex);
    --board.running;
  }
  board.changed.notify_all();
}

bool TTransferJobs::HandOnFinished(TJobBoard& board, std::unique_lock<std::mutex>& lock,
                                   const TTransferOptions& options) {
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
    for (TTableOutcome& outcome : table.outcomes) {
      if (OnTableCompleted && outcome.Completed) {
        try {
          OnTableCompleted(outcome);
        } catch (...) {
          // A completed table whose check cannot be made fails as an error
          // of its copy would.
          outcome.Completed = false;
          outcome.DestCreated = true;
          outcome.Error = CurrentErrorText();
          {
            std::lock_guard out(board.ui_lock);
            ui_.ShowError(NamingTable(outcome.Error, outcome.Item));
          }
          table.ok = false;
          if (!options.KeepGoing) board.stop = true;
        }
      }
      outcomes_.push_back(outcome);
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

  // Tables that go to a destination an earlier table takes are refused
  // before the first table starts, as the run on one thread refuses them.
  const std::vector<TDestinationClash> clashes = FindDestinationClashes(options.Tables);
  std::map<std::size_t, std::string> refused;
  for (const TDestinationClash& clash : clashes) {
    std::string message = DestinationClashMessage(clash, options);
    log_.Add(message);
    refused.emplace(clash.Later, std::move(message));
  }
  if (!refused.empty() && !options.KeepGoing) {
    for (const auto& [i, message] : refused) {
      TTableOutcome outcome;
      outcome.Item = TrimmedItem(options.Tables[i]);
      outcome.DestTable = RemoveFileExt(options.Tables[i]);
      outcome.Error = message;
      outcomes_.push_back(std::move(outcome));
    }
    ui_.ShowError(refused.begin()->second);
    return false;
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
  TJobBoard board(n);
  board.refused = std::move(refused);
  bool ok = true;
  {
    std::vector<std::jthread> threads;
    threads.reserve(std::size_t(workers));
    // On every way out of this block no worker takes a further table, and
    // the threads are joined (their destructors) before the board goes.
    struct TStopTaking {
      TJobBoard& board;
      ~TStopTaking() { board.stop = true; }
    } stop_taking{board};
    for (int w = 0; w < workers; ++w) {
      {
        std::lock_guard lock(board.mutex);
        ++board.running;
      }
      try {
        threads.push_back(StartThread([this, &board, &options] { Work(board, options); }));
      } catch (...) {
        // No further thread to be had: the workers started take every table.
        std::lock_guard lock(board.mutex);
        --board.running;
        break;
      }
    }
    if (threads.empty()) {
      // Not one: this thread runs the tables, and reports them after.
      {
        std::lock_guard lock(board.mutex);
        ++board.running;
      }
      Work(board, options);
    }

    std::unique_lock lock(board.mutex);
    for (;;) {
      ok = HandOnFinished(board, lock, options) && ok;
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
  if (options.KeepGoing && !stopped_ && std::any_of(outcomes_.begin(), outcomes_.end(), [](const TTableOutcome& o) {
        return !o.Error.empty();
      }))
    LogFailedTables(log_, outcomes_, options);
  if (!ok || board.reported != n) return false;
  ui_.ShowInformation("Transfer completed");
  return true;
}

}  // namespace gavrix::app
