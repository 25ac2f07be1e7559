// A separate process for the table concurrency and crash tests:
//   table_worker DIR TABLE FIRST COUNT [exclusive]
// appends COUNT records (Name "w<FIRST + i>", Qty FIRST + i) through a
// shared cursor of its own session (an exclusive one when asked) and prints
// each key after its append returned, flushed, so that a parent killing it
// knows what was posted (an exclusive one flushes the table every 200
// records). COUNT 0 appends until killed.
//   table_worker DIR TABLE hold MS
// takes the table write lock through a shared cursor, prints "held",
// flushed, keeps the lock MS milliseconds and prints "released".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/core/data_engine.h"
#include "engine/table/data_cursor.h"
#include "engine/table/local_session.h"

int main(int argc, char** argv) {
  using namespace gavrix;
  if (argc != 5 && !(argc == 6 && std::string(argv[5]) == "exclusive")) return 2;
  try {
    InstallLocalSessions();
    TLocalSession& session = AsLocalSession(Engine().CreateSession());
    session.Settings.LockRetryCount = 1000;
    session.Settings.LockWaitTime = 2;
    TDataCursor cursor(session.OpenDirectory(argv[1]), argv[2], argc == 6);
    cursor.OpenTable();
    if (std::string(argv[3]) == "hold") {
      cursor.Table().WriteLock();
      std::printf("held\n");
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[4])));
      cursor.Table().WriteUnlock();
      std::printf("released\n");
      std::fflush(stdout);
      return 0;
    }
    const long first = std::atol(argv[3]), count = std::atol(argv[4]);
    for (long i = 0; count == 0 || i < count; ++i) {
      auto r = cursor.NewRecordBuffer();
      cursor.InitializeRecord(r);
      cursor.SetField(r, "Name", "w" + std::to_string(first + i));
      cursor.SetField(r, "Qty", std::int64_t(first + i));
      cursor.AppendRecord(r);
      // An exclusive writer's changes reach the files at a flush.
      if (argc == 6 && i % 200 == 199) cursor.Table().Flush(TFlushOptions{});
      std::printf("%ld\n", first + i);
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
