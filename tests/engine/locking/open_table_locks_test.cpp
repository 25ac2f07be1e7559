/*
 * Tests the locks an open table takes: record locks, the table lock, numbered semaphores, their
 * release when the holding process dies, and transactions that defer unlocks until they end. Every
 * session in the fixture works over data files t, u, x and late, with zero retries so refusals
 * come at once. InOtherProcess runs a probe in a forked child with its own session and returns its
 * exit status: 0 for true, 1 for false. Counters on TTestTable show when a transaction flushes,
 * discards or checks for changes.
 */
#include "engine/locking/open_table_locks.h"

#include <gtest/gtest.h>

#include "engine/core/errors.h"
#include "engine/locking/data_transaction.h"
#include "tests/engine/locking/child_process.h"
#include "tests/engine/locking/lock_fixture.h"
#include "tests/support/raised.h"

namespace gavrix {
namespace {

using test::CodeOf;
using test::Raised;
using test::TChildProcess;
using test::TTempDir;
using test::TTestSession;

class TableLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    test::QuickTableRetries();
    test::TouchFile(dir.File("t.dat"));
    // The files exist before any session opens the lock file, so they are listed in it from the
    // start.
    for (const char* name : {"u", "x", "late"}) test::TouchFile(dir.File(std::string(name) + ".dat"));
  }
  void TearDown() override { Engine().TableReadLock = Engine().TableWriteLock = Engine().TableTransLock = {}; }

  // Runs `probe` in a forked child with its own session; its exit status.
  int InOtherProcess(const std::function<bool(TTestSession&)>& probe) {
    TChildProcess child([&](TChildProcess::TChannel&) {
      // The child gets a fresh registry so that the locks it takes are its own.
      TFileRegistry registry;
      TTestSession session(dir, registry);
      // A probe that throws makes the child exit with 98, which no expectation here accepts.
      return probe(session) ? 0 : 1;
    });
    return child.Wait();
  }
  static bool CanLockRecord(TTestSession& s, std::int64_t record) {
    auto t = s.Open("t");
    // CodeOf gives 0 when the call raises no engine error.
    return CodeOf([&] { t->LockRecord(record); }) == 0;
  }

  TTempDir dir;
};

TEST_F(TableLocks, ARecordLockedTwiceThroughOneTableFails) {
  TTestSession session(dir);
  auto t = session.Open("t");
  t->LockRecord(5);
  EGavrixEngineError e = Raised([&] { t->LockRecord(5); });
  EXPECT_EQ(e.ErrorCode(), GAVRIX_RECLOCKFAILED);
  EXPECT_NE(std::string(e.what()).find("Cannot lock record in the table 't'"), std::string::npos);
  // Record 0 is refused, and unlocking a record never locked fails with GAVRIX_UNLOCKFAILED.
  EXPECT_EQ(CodeOf([&] { t->LockRecord(0); }), GAVRIX_RECLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { t->UnlockRecord(6); }), GAVRIX_UNLOCKFAILED);

  // Another session of this process and another process are kept out.
  TTestSession other(dir);
  auto u = other.Open("t");
  EXPECT_EQ(CodeOf([&] { u->LockRecord(5); }), GAVRIX_RECLOCKFAILED);
  // A different record is free for another session.
  EXPECT_NO_THROW(u->LockRecord(6));
  // The other process fails while record 5 is held (exit 1) and succeeds once it is unlocked (exit
  // 0).
  EXPECT_EQ(InOtherProcess([](TTestSession& s) { return CanLockRecord(s, 5); }), 1);
  t->UnlockRecord(5);
  EXPECT_EQ(InOtherProcess([](TTestSession& s) { return CanLockRecord(s, 5); }), 0);
  EXPECT_TRUE(t->LockedRecords().empty());
}

TEST_F(TableLocks, ARecordLockTakesTheReadLockForAMomentAndReportsChanges) {
  TTestSession session(dir);
  auto t = session.Open("t");
  t.table->report_change = true;
  // The record lock asks the table whether it changed and returns that answer, true here.
  EXPECT_TRUE(t->LockRecord(1));
  EXPECT_EQ(t.table->refreshes, 1);
  EXPECT_EQ(t->TableLocks()->Flags(), 0) << "the read lock it took is given back";

  t.table->settings.StrictChangeDetection = true;  // the cursor holds the read lock itself
  // Under strict change detection no refresh happens and false is returned, though record 2 is
  // still locked, as the final set shows.
  EXPECT_FALSE(t->LockRecord(2));
  EXPECT_EQ(t.table->refreshes, 1);

  // A writer elsewhere makes the record lock fail after its tries, leaving
  // the read lock released.
  t.table->settings.StrictChangeDetection = false;
  TTestSession other(dir);
  TDataTableLocks& writer = other.Locks().GetTableLocks("t");
  writer.WriteLockTable(true);
  // The writer keeps the needed read lock out, so the record lock fails with GAVRIX_READLOCK and
  // record 3 is not added.
  EXPECT_EQ(CodeOf([&] { t->LockRecord(3); }), GAVRIX_READLOCK);
  writer.WriteUnlockTable(true);
  EXPECT_EQ(t->LockedRecords(), (std::set<std::int64_t>{1, 2}));
}

TEST_F(TableLocks, TheTableLockExcludesRecordLocksAndSkipsThemForItsHolder) {
  TTestSession session(dir), other(dir);
  auto t = session.Open("t");
  auto u = other.Open("t");
  u->LockRecord(7);
  // A record lock held by another session blocks the table lock; once the table lock is held,
  // other sessions' record locks fail.
  EXPECT_EQ(CodeOf([&] { t->LockTable(); }), GAVRIX_LOCKED) << "another holder's record byte";
  u->UnlockRecord(7);
  t->LockTable();
  EXPECT_EQ(CodeOf([&] { u->LockRecord(7); }), GAVRIX_RECLOCKFAILED);
  // The holder's own record lock returns false and records nothing.
  EXPECT_FALSE(t->LockRecord(7)) << "skipped under the table lock";
  EXPECT_TRUE(t->LockedRecords().empty());
  // A second table lock by the same holder fails, and so does a second unlock.
  EXPECT_EQ(CodeOf([&] { t->LockTable(); }), GAVRIX_LOCKED);
  t->UnlockTable();
  EXPECT_EQ(CodeOf([&] { t->UnlockTable(); }), GAVRIX_UNLOCKFAILED);
  t->LockRecord(1);
  // The holder's own record lock also blocks its table lock.
  EXPECT_EQ(CodeOf([&] { t->LockTable(); }), GAVRIX_LOCKED) << "own record locks";
}

TEST_F(TableLocks, SemaphoresAreNumberedOneTo1024AndAnswerByTheirResult) {
  TTestSession session(dir), other(dir);
  auto t = session.Open("t");
  auto u = other.Open("t");
  // Numbers 0 and 1025 are refused; each semaphore has one holder at a time, and only that holder
  // can unlock it.
  EXPECT_FALSE(t->LockSemaphore(0));
  EXPECT_FALSE(t->LockSemaphore(1025));
  EXPECT_TRUE(t->LockSemaphore(1));
  EXPECT_TRUE(t->LockSemaphore(1024));
  EXPECT_FALSE(t->LockSemaphore(1));
  EXPECT_FALSE(u->LockSemaphore(1));
  EXPECT_FALSE(u->UnlockSemaphore(1));
  EXPECT_TRUE(t->UnlockSemaphore(1));
  EXPECT_FALSE(t->UnlockSemaphore(1));
  EXPECT_TRUE(u->LockSemaphore(1));
  t->Close();  // closing the table releases its semaphores
  // Close released semaphore 1024 as well, so the other table can take it.
  EXPECT_TRUE(u->LockSemaphore(1024));
}

TEST_F(TableLocks, KillingAProcessThatHoldsLocksFreesThemAtOnce) {
  // The child holds record 9, semaphore 3 and the write lock, then waits.
  TChildProcess holder([&](TChildProcess::TChannel& ch) {
    TFileRegistry registry;
    TTestSession session(dir, registry);
    auto t = session.Open("t");
    t->LockRecord(9);
    t->LockSemaphore(3);
    t->TableLocks()->WriteLockTable(true);
    ch.Send('H');
    ch.Receive();  // killed while waiting here
    return 0;
  });
  ASSERT_EQ(holder.Receive(), 'H');
  TTestSession session(dir);
  auto t = session.Open("t");
  // While the child lives, the read lock and the semaphore are both refused.
  EXPECT_EQ(CodeOf([&] { t->TableLocks()->ReadLockTable(); }), GAVRIX_READLOCK);
  EXPECT_FALSE(t->LockSemaphore(3));
  holder.Kill();
  // After the kill, everything the child held is free on the first try.
  EXPECT_NO_THROW(t->TableLocks()->WriteLockTable(true));  // one try
  t->TableLocks()->WriteUnlockTable(true);
  EXPECT_NO_THROW(t->LockRecord(9));
  EXPECT_TRUE(t->LockSemaphore(3));
}

TEST_F(TableLocks, AnUnlockInsideATransactionHoldsTheByteUntilItEnds) {
  // Runs once ending in commit and once ending in rollback.
  for (bool commit : {true, false}) {
    TTestSession session(dir);
    auto t = session.Open("t");
    auto u = session.Open("u");
    TDataTransaction trans(session.Locks());
    TOpenTableLocks* tables[] = {t.locks.get(), u.locks.get()};
    ASSERT_TRUE(trans.StartList(tables));
    EXPECT_TRUE(t->InTransaction());
    t->LockRecord(5);
    t->UnlockRecord(5);
    // Inside the transaction the unlock is deferred: record 5 stays held and still blocks this
    // table's own table lock.
    EXPECT_EQ(t->DeferredRecords(), std::set<std::int64_t>{5});
    EXPECT_EQ(CodeOf([&] { t->LockTable(); }), GAVRIX_LOCKED) << "the deferred record still counts";
    u->LockTable();
    u->UnlockTable();
    // The table unlock of u is deferred in the same way.
    EXPECT_TRUE(u->TableUnlockDeferred());
    t->Check();
    u->Check();
    // Other processes still cannot lock t's record 5 or any record of u, because u's table lock is
    // still held.
    EXPECT_EQ(InOtherProcess([](TTestSession& s) { return CanLockRecord(s, 5); }), 1);
    EXPECT_EQ(InOtherProcess([](TTestSession& s) {
                auto other_u = s.Open("u");
                return CodeOf([&] { other_u->LockRecord(1); }) == 0;
              }),
              1);
    EXPECT_EQ(InOtherProcess([](TTestSession& s) {
                return CodeOf([&] { s.Locks().GetTableLocks("t").WriteLockTable(true); }) == 0;
              }),
              1)
        << "writers outside wait for the transaction";
    if (commit) trans.Commit();
    else trans.Rollback();
    // Commit flushes each table once and rollback discards instead; either way the deferred locks
    // go and record 5 is free again.
    EXPECT_EQ(t.table->flushes, commit ? 1 : 0);
    EXPECT_EQ(t.table->discards, commit ? 0 : 1);
    EXPECT_FALSE(t->InTransaction());
    EXPECT_TRUE(t->DeferredRecords().empty());
    EXPECT_FALSE(u->TableUnlockDeferred());
    EXPECT_EQ(t->TableLocks()->Flags(), 0);
    EXPECT_EQ(InOtherProcess([](TTestSession& s) { return CanLockRecord(s, 5); }), 0) << commit;
  }
}

TEST_F(TableLocks, TransactionsOverAllTablesOrAListHoldTheirBytesUntilTheyEnd) {
  TTestSession session(dir), other(dir);
  auto t = session.Open("t");
  auto u = session.Open("u");
  auto x = session.Open("x", /*exclusive=*/true);
  // x is opened exclusive, so it has no shared table entry.
  TOpenTableLocks* all[] = {u.locks.get(), t.locks.get(), x.locks.get()};
  TDataTableLocks& t_elsewhere = other.Locks().GetTableLocks("t");

  TDataTransaction trans(session.Locks());
  ASSERT_TRUE(trans.StartAll(all));
  // Starting over all tables also refreshes t once.
  EXPECT_EQ(x.table->flushes, 1) << "an exclusive table writes what it has first";
  EXPECT_EQ(t.table->refreshes, 1);
  EXPECT_FALSE(t->ReadLock()) << "inside the transaction no read lock is taken";
  EXPECT_EQ(CodeOf([&] { t_elsewhere.WriteLockTable(true); }), GAVRIX_WRITELOCK);
  // Outside readers are still let in, and their read lock makes the commit fail with
  // GAVRIX_TRANSLOCK while the transaction stays active.
  EXPECT_TRUE(t_elsewhere.ReadLockTable());
  EXPECT_EQ(CodeOf([&] { trans.Commit(); }), GAVRIX_TRANSLOCK) << "commit waits for the reader";
  EXPECT_TRUE(trans.Active());
  t_elsewhere.ReadUnlockTable();
  // A table listed during the transaction is part of it.
  auto late = session.Open("late");
  // Join takes late's transaction byte, so the commit flushes late as well.
  trans.Join(*late.locks);
  EXPECT_TRUE(late->InTransaction());
  EXPECT_TRUE(late->TableLocks()->Holds(kTransLockHeld));
  trans.Commit();
  EXPECT_EQ(t.table->flushes, 1);
  EXPECT_EQ(late.table->flushes, 1);
  // After the commit the outside writer gets in.
  EXPECT_TRUE(t_elsewhere.WriteLockTable(true));
  t_elsewhere.WriteUnlockTable(true);

  // Over a list, in ascending table-number order whatever order is given
  // (the lock file listed the data files found: late 1, t 2, u 3, x 4).
  TOpenTableLocks* list[] = {u.locks.get(), t.locks.get()};
  ASSERT_TRUE(trans.StartList(list));
  ASSERT_EQ(trans.Tables().size(), 2u);
  // t, number 2, comes before u, number 3, although the list named u first.
  EXPECT_EQ(trans.Tables()[0], t.locks.get());
  EXPECT_EQ(CodeOf([&] { t_elsewhere.TransLockTable(); }), GAVRIX_TRANSLOCK);
  // A list that cannot be taken gives back what it took.
  auto ou = other.Open("u");
  auto olate = other.Open("late");
  // The list is taken in number order: late, number 1, succeeds, u fails because the first
  // transaction holds it, and late is given back.
  TOpenTableLocks* blocked[] = {olate.locks.get(), ou.locks.get()};
  TDataTransaction other_trans(other.Locks());
  EXPECT_EQ(CodeOf([&] { other_trans.StartList(blocked); }), GAVRIX_TRANSLOCK);
  EXPECT_FALSE(other_trans.Active());
  EXPECT_FALSE(olate->InTransaction());
  EXPECT_EQ(olate->TableLocks()->Flags(), 0) << "the byte of 'late' was given back";
  trans.Rollback();
  // Once the first transaction rolls back, the same list can be taken.
  EXPECT_TRUE(other_trans.StartList(blocked));
  other_trans.Commit();
}

}  // namespace
}  // namespace gavrix
