/*
 * Tests the directory lock object and the lock file it keeps. The file lists the data files found
 * in the directory and numbers new tables after them, with a limit of 4096 tables. A damaged table
 * list is refused with a message naming the file. A lock file or directory that cannot be written
 * turns locking off. Read, write and transaction locks are tried between sessions of one process
 * and a forked child. The fixture sets zero retries, so refusals come at once, and TearDown
 * restores the three engine-wide lock settings for the tests that follow.
 */
#include "engine/locking/data_directory_locks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/core/errors.h"
#include "engine/locking/data_transaction.h"
#include "engine/locking/range_lock.h"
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

class DirectoryLocks : public ::testing::Test {
 protected:
  void SetUp() override { test::QuickTableRetries(); }
  // QuickTableRetries changes process-wide settings, so they are reset here rather than left for
  // the next test.
  void TearDown() override { Engine().TableReadLock = Engine().TableWriteLock = Engine().TableTransLock = {}; }
  TTempDir dir;
};

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Only the two .dat files are listed, "Alpha.DAT" despite its case; creating the lock file counts
// as the first change, and adding gamma as the second.
TEST_F(DirectoryLocks, NewLockFileListsTheDataFilesFoundAndNumbersNewTablesAfterThem) {
  test::TouchFile(dir.File("beta.dat"));
  test::TouchFile(dir.File("Alpha.DAT"));
  test::TouchFile(dir.File("notes.txt"));
  TTestSession session(dir);
  TDataDirectoryLocks& locks = session.Locks();
  EXPECT_EQ(locks.ChangeCount(), 1u);
  ASSERT_EQ(locks.TableCount(), 2u);
  EXPECT_EQ(locks.GetTableLocks("alpha").TableNumber(), 1);
  // Lookup ignores case and the spaces around the name.
  EXPECT_EQ(locks.GetTableLocks("  BETA ").TableNumber(), 2);
  EXPECT_EQ(locks.GetTableLocks("gamma").TableNumber(), 3);
  EXPECT_EQ(locks.ChangeCount(), 2u);

  const std::vector<std::uint8_t> expected = {2, 0, 0, 0, 21, 0, 0, 0, 5, 'A', 'l', 'p', 'h', 'a',
                                              4, 'b', 'e', 't', 'a', 5, 'g', 'a', 'm', 'm', 'a'};
  // The lock file on disk is compared byte for byte with the expected table list once gamma has
  // been added.
  EXPECT_EQ(FileBytes(dir.File("gavrix.lck")), expected);

  // Another session reads the grown list and agrees on the numbers.
  TTestSession other(dir);
  // A second session reads the list from the file, so both sessions agree on gamma's number and on
  // the number 4 that delta gets when one of them adds it.
  EXPECT_EQ(other.Locks().TableCount(), 3u);
  EXPECT_EQ(other.Locks().GetTableLocks("Gamma").TableNumber(), 3);
  EXPECT_EQ(session.Locks().GetTableLocks("delta").TableNumber(), 4);
  EXPECT_EQ(other.Locks().GetTableLocks("delta").TableNumber(), 4);
}

TEST_F(DirectoryLocks, TheTableAfterThe4096thIsRefused) {
  TDataDirectoryLocks locks(dir.Path().string(), false, "fulldb");
  // The source supplies exactly 4096 names, filling the list before the first lookup.
  locks.SetTableListSource([] {
    std::vector<std::string> names;
    for (int i = 1; i <= 4096; ++i) names.push_back("t" + std::to_string(i));
    return names;
  });
  locks.OpenLockFile();
  ASSERT_EQ(locks.TableCount(), 4096u);
  EXPECT_EQ(locks.GetTableLocks("T4096").TableNumber(), 4096);
  // Table 4097 is refused with GAVRIX_DATABASEFULL and the list stays at 4096.
  EGavrixEngineError e = Raised([&] { locks.GetTableLocks("one_more"); });
  EXPECT_EQ(e.ErrorCode(), GAVRIX_DATABASEFULL);
  EXPECT_NE(std::string(e.what()).find("The database 'fulldb' is full and cannot contain any more tables"),
            std::string::npos);
  EXPECT_EQ(locks.TableCount(), 4096u);
}

TEST_F(DirectoryLocks, ABrokenTableListIsRefusedNamingTheLockFile) {
  struct TCase {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // Each case writes a damaged table list, described by its label, that opening must refuse with
  // GAVRIX_HEADERCORRUPT and a message naming the lock file.
  const TCase cases[] = {
      {"short header", {1, 0, 0, 0, 4, 0}},
      {"size below its own field", {1, 0, 0, 0, 3, 0, 0, 0}},
      {"impossible size", {1, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f}},
      {"size beyond the file", {1, 0, 0, 0, 40, 0, 0, 0, 3, 'a', 'b', 'c'}},
      {"name running past the list", {1, 0, 0, 0, 8, 0, 0, 0, 9, 'a', 'b', 'c'}},
      {"empty name", {1, 0, 0, 0, 6, 0, 0, 0, 0, 1}},
  };
  for (const TCase& c : cases) {
    // Truncating makes each case replace the previous file completely.
    std::ofstream(dir.File("gavrix.lck"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    TDataDirectoryLocks locks(dir.Path().string(), false, "db");
    EGavrixEngineError e = Raised([&] { locks.OpenLockFile(); });
    EXPECT_EQ(e.ErrorCode(), GAVRIX_HEADERCORRUPT) << c.what;
    EXPECT_NE(std::string(e.what()).find("gavrix.lck"), std::string::npos) << c.what;
  }
  // A creator that died before writing leaves an empty file: an empty list.
  std::ofstream(dir.File("gavrix.lck"), std::ios::binary | std::ios::trunc);
  TDataDirectoryLocks locks(dir.Path().string(), false, "db");
  locks.OpenLockFile();
  EXPECT_EQ(locks.GetTableLocks("first").TableNumber(), 1);
}

TEST_F(DirectoryLocks, AReadOnlyLockFileMeansNoLocksAndNoTransactions) {
  test::TouchFile(dir.File("a.dat"));
  test::TouchFile(dir.File("b.dat"));
  { TTestSession creator(dir); }
  std::filesystem::permissions(dir.File("gavrix.lck"), std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::others_read);
  TTestSession session(dir);
  ASSERT_TRUE(session.Locks().LockingDisabled());
  auto a = session.Open("a");
  auto b = session.Open("b");
  // With locking off, every lock call returns without error, yet a transaction cannot start and
  // the table is left outside one.
  EXPECT_NO_THROW(a->ReadLock());
  EXPECT_NO_THROW(a.locks->TableLocks()->WriteLockTable(true));
  EXPECT_NO_THROW(b.locks->TableLocks()->WriteLockTable(true));
  EXPECT_NO_THROW(session.Locks().TransLockAll());
  session.Locks().TransUnlockAll();
  TDataTransaction trans(session.Locks());
  TOpenTableLocks* tables[] = {a.locks.get()};
  EXPECT_FALSE(trans.StartAll(tables));
  EXPECT_FALSE(a->InTransaction());
  // The table list is still read from the read-only file.
  EXPECT_EQ(session.Locks().TableCount(), 2u);
}

TEST_F(DirectoryLocks, ADirectoryThatCannotBeWrittenWorksWithoutLocks) {
  std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // If a file can still be created, the process can write anywhere, so the test restores the
  // permissions and skips.
  if (std::ofstream(dir.File("probe")).is_open()) {
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_all);
    GTEST_SKIP() << "running with the right to write anywhere (root): no read-only directory to be had";
  }
  TDataDirectoryLocks locks(dir.Path().string(), false, "db");
  locks.SetOpenRetry({1, 1});
  locks.OpenLockFile();
  EXPECT_TRUE(locks.LockingDisabled());
  EXPECT_NO_THROW(locks.GetTableLocks("x").ReadLockTable());
  // Write permission is given back so that files in the directory can be removed afterwards.
  std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_all);
}

TEST_F(DirectoryLocks, TwoReadersNeverWaitAndAWriterWaitsForBoth) {
  TTestSession session(dir);
  TDataTableLocks& t = session.Locks().GetTableLocks("orders");
  ASSERT_TRUE(t.ReadLockTable());
  // ReadLockTable returns true only when it takes the lock.
  EXPECT_FALSE(t.ReadLockTable());  // a flag is set: nothing happens

  TChildProcess reader([&](TChildProcess::TChannel& ch) {
    TFileRegistry registry;
    TTestSession child(dir, registry);
    TDataTableLocks& mine = child.Locks().GetTableLocks("orders");
    // With zero retries the child gets a single try, and it succeeds beside the parent's read
    // lock.
    if (!mine.ReadLockTable()) return 1;  // one try: readers never wait
    ch.Send('R');
    ch.Receive();
    mine.ReadUnlockTable();
    ch.Send('U');
    ch.Receive();
    return 0;
  });
  // The parent blocks until the child reports that it holds its read lock.
  ASSERT_EQ(reader.Receive(), 'R');

  // A second session of this process is kept out exactly like a process.
  TTestSession other(dir);
  TDataTableLocks& writer = other.Locks().GetTableLocks("orders");
  // With zero retries the writer is refused at once while any reader holds the table.
  EGavrixEngineError e = Raised([&] { writer.WriteLockTable(true); });
  EXPECT_EQ(e.ErrorCode(), GAVRIX_WRITELOCK);
  EXPECT_NE(std::string(e.what()).find("Cannot write lock the table 'orders'"), std::string::npos);
  EXPECT_EQ(writer.Flags(), 0) << "a failed request changes no flag";

  t.ReadUnlockTable();
  // The child's read lock alone still keeps the writer out.
  EXPECT_EQ(CodeOf([&] { writer.WriteLockTable(true); }), GAVRIX_WRITELOCK) << "the child still reads";

  // The writer waits for the reader and gets the lock when it lets go.
  test::QuickTableRetries(5000, 1);
  // The child drops its read lock and only then sends 'U', so the write lock is free when the
  // parent asks for it.
  reader.Send('G');
  ASSERT_EQ(reader.Receive(), 'U');
  EXPECT_TRUE(writer.WriteLockTable(true));
  // A write lock taken with true also holds the transaction byte.
  EXPECT_EQ(writer.Flags(), kWriteLockHeld | kTransLockHeld);
  test::QuickTableRetries();
  // Zero retries again, so a read under the writer is refused at once.
  EXPECT_EQ(CodeOf([&] { t.ReadLockTable(); }), GAVRIX_READLOCK);
  writer.WriteUnlockTable(true);
  EXPECT_EQ(writer.Flags(), 0);
  EXPECT_TRUE(t.ReadLockTable());
  t.ReadUnlockTable();
  // 'E' releases the child from its last Receive, and it exits with 0.
  reader.Send('E');
  EXPECT_EQ(reader.Wait(), 0);
}

// Taking a write lock over one's own read lock drops the read flag, and after the unlock the
// process holds no lock on the lock file.
TEST_F(DirectoryLocks, AWriteLockTakenOverOurOwnReadLockGivesTheReadByteUp) {
  TTestSession session(dir);
  TDataTableLocks& t = session.Locks().GetTableLocks("t");
  ASSERT_TRUE(t.ReadLockTable());
  ASSERT_TRUE(t.WriteLockTable(true));
  EXPECT_EQ(t.Flags(), kWriteLockHeld | kTransLockHeld);
  t.WriteUnlockTable(true);
  EXPECT_EQ(t.Flags(), 0);
  EXPECT_EQ(ProcessLockCount(session.Locks().LockFile()), 0u);
}

// A held transaction byte blocks a write lock requested with true, but not one requested with
// false, and not a reader.
TEST_F(DirectoryLocks, AHeldTransactionByteKeepsWritersOutButNotReaders) {
  TTestSession holder(dir), other(dir);
  holder.Locks().GetTableLocks("t").TransLockTable();
  TDataTableLocks& t = other.Locks().GetTableLocks("t");
  EXPECT_EQ(CodeOf([&] { t.WriteLockTable(true); }), GAVRIX_WRITELOCK);
  EXPECT_TRUE(t.WriteLockTable(false)) << "a commit's write lock does not need the transaction byte";
  t.WriteUnlockTable(false);
  EXPECT_TRUE(t.ReadLockTable());
  t.ReadUnlockTable();
}

}  // namespace
}  // namespace gavrix
