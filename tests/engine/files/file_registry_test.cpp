/*
 * Checks that TFileRegistry keeps one shared object per file name, on disk or in memory, and
 * counts the TEngineFile handles on it. An entry goes when its last handle closes, while an
 * in-memory file's contents stay until deleted, or until the last handle closes if it is
 * temporary. Share conflicts are checked within one process and across forked children. Each child
 * builds its own registry, so the parent's handles are not in it. Rename and delete are refused
 * while handles are open, and byte-range locks are checked above 2^31.
 */
#include "engine/files/file_registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "engine/core/data_engine.h"
#include "engine/core/errors.h"
#include "engine/files/engine_file.h"
#include "tests/support/raised.h"
#include "tests/support/temp_dir.h"

namespace gavrix {
namespace {

using test::CodeOf;

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// next line.
void Touch(const std::string& path, std::string_view bytes = "x") {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(FileRegistry, OneObjectPerDiskFileSharedByAllHandles) {
  test::TTempDir dir;
  std::string path = dir.File("t.dat");
  Touch(path, "hello");
  TFileRegistry registry;
  TEngineFile a(path, false, registry), b(path, false, registry);
  a.Open();
  b.Open();
  EXPECT_EQ(a.BaseFile(), b.BaseFile());
  EXPECT_EQ(a.BaseFile()->OpenCount(), 2);
  EXPECT_EQ(registry.RegisteredCount(false), 1u);
  // Closing a only lowers the count; the base file stays open for b, which still reads all 5
  // bytes.
  a.Close();
  char buf[5];
  EXPECT_EQ(b.ReadAt(0, buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  b.Close();
  EXPECT_EQ(registry.RegisteredCount(false), 0u);
}

TEST(FileRegistry, ShareConflictsInOneProcess) {
  struct TCase {
    bool first_exclusive, second_exclusive;
    std::uint16_t expected;
  };
  // Only two shared opens coexist; an exclusive flag on either side makes the second open fail
  // with the OS access code while a stays open.
  const TCase cases[] = {
      {false, false, 0},
      {false, true, GAVRIX_OSEACCES},
      {true, false, GAVRIX_OSEACCES},
      {true, true, GAVRIX_OSEACCES},
  };
  test::TTempDir dir;
  for (bool in_memory : {false, true}) {
    for (const TCase& c : cases) {
      std::string path = dir.File("s.dat");
      // A fresh registry per case, and creator closes before a and b open, so only a's open can
      // conflict with b's.
      TFileRegistry registry;
      TEngineFile creator(path, in_memory, registry);
      creator.CreateFile();
      creator.Close();
      TEngineFile a(path, in_memory, registry), b(path, in_memory, registry);
      a.SetExclusive(c.first_exclusive);
      b.SetExclusive(c.second_exclusive);
      a.Open();
      EXPECT_EQ(CodeOf([&] { b.Open(); }), c.expected)
          << "memory " << in_memory << " first " << c.first_exclusive << " second " << c.second_exclusive;
    }
  }
}

TEST(FileRegistry, InMemoryFileKeepsItsContentsWhileClosedUntilDeleted) {
  TFileRegistry registry;
  {
    TEngineFile missing("nothing", true, registry);
    EXPECT_EQ(CodeOf([&] { missing.Open(); }), GAVRIX_OSENOENT);
  }
  TEngineFile f("Mem Table", true, registry);
  f.CreateFile();
  f.WriteAt(0, "abc", 3);
  // Closing the only handle keeps the in-memory contents; a later handle using another spelling of
  // the name reads them back.
  f.Close();
  EXPECT_TRUE(registry.SharedFileExists(" mem table ", true));  // trimmed, any case

  TEngineFile again("MEM TABLE", true, registry);
  again.Open();
  char buf[3];
  again.ReadAt(0, buf, 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(CodeOf([&] { again.Delete(); }), GAVRIX_OSEACCES);
  again.Close();
  again.Delete();
  EXPECT_FALSE(registry.SharedFileExists("mem table", true));

  // A temporary in-memory file goes with its last handle.
  TEngineFile temp("temp", true, registry);
  temp.SetTemporary(true);
  temp.CreateFile();
  temp.Close();
  EXPECT_FALSE(registry.SharedFileExists("temp", true));
}

TEST(FileRegistry, RenameAndDeleteRespectOpenHandles) {
  test::TTempDir dir;
  TFileRegistry registry;
  std::string a = dir.File("a.dat"), b = dir.File("b.dat"), c = dir.File("c.dat");
  Touch(a);
  Touch(c);
  TEngineFile f(a, false, registry);
  f.Open();
  // These registry calls return the negated engine code instead of raising.
  EXPECT_EQ(registry.RenameSharedFile(a, false, b), -GAVRIX_OSEACCES);
  EXPECT_EQ(registry.DeleteSharedFile(a, false), -GAVRIX_OSEACCES);
  EXPECT_EQ(registry.RenameSharedFile(c, false, a), -GAVRIX_OSEACCES);  // target registered
  f.Close();
  f.Rename(b);
  EXPECT_EQ(f.FileName(), b);
  EXPECT_TRUE(std::filesystem::exists(b));
  EXPECT_FALSE(std::filesystem::exists(a));
  f.Delete();
  EXPECT_FALSE(std::filesystem::exists(b));
  // Deleting a file already gone returns the negated not-found code and leaves ENOENT as the
  // engine's pending OS error.
  EXPECT_EQ(registry.DeleteSharedFile(b, false), -GAVRIX_OSENOENT);
  EXPECT_EQ(Engine().PendingOSError(), std::uint32_t(ENOENT));
  Engine().RecordOSError(0);  // leave no pending OS code to later errors
}

TEST(FileRegistry, DirectoryIsNoFileAndReadOnlyAttributeOpensReadOnly) {
  test::TTempDir dir;
  TFileRegistry registry;
  // A directory path counts as no file, and opening it fails with not-found.
  EXPECT_FALSE(registry.SharedFileExists(dir.Path().string(), false));
  TEngineFile d(dir.Path().string(), false, registry);
  EXPECT_EQ(CodeOf([&] { d.Open(); }), GAVRIX_OSENOENT);

  std::string path = dir.File("ro.dat");
  Touch(path, "data");
  // With only read permission, Open still succeeds, the handle is marked read-only, and a write
  // fails with the engine write error.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  TEngineFile f(path, false, registry);
  f.Open();
  EXPECT_TRUE(f.ReadOnly());
  EXPECT_TRUE(f.ReadOnlyAttribute());
  EXPECT_EQ(CodeOf([&] { f.WriteAt(0, "x", 1); }), GAVRIX_WRITEERR);
}

TEST(FileRegistry, EngineDeactivationClosesEveryRegisteredFile) {
  // With no registry given, the handle uses the global FileRegistry(), which Deactivate empties
  // even of a closed in-memory file.
  TEngineFile f("deactivation test", true);
  f.CreateFile();
  f.Close();
  Engine().Activate();
  ASSERT_TRUE(FileRegistry().SharedFileExists("deactivation test", true));
  Engine().Deactivate();
  EXPECT_FALSE(FileRegistry().SharedFileExists("deactivation test", true));
}

// Runs `child` in a forked process and returns its exit status.
template <typename F>
int InChild(F&& child) {
  pid_t pid = fork();
  // _exit ends the child with the lambda's value without running exit handlers copied from the
  // parent.
  if (pid == 0) _exit(child());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FileRegistry, ExclusiveOpenExcludesOtherProcessesAndTheOtherWayRound) {
  test::TTempDir dir;
  std::string path = dir.File("shared.dat");
  Touch(path);
  struct TCase {
    bool parent_exclusive, child_exclusive;
    int expected;  // exit status: 0 opened, 1 refused with 11013
  };
  const TCase cases[] = {{false, false, 0}, {false, true, 1}, {true, false, 1}, {true, true, 1}};
  for (const TCase& c : cases) {
    // A new parent registry and held handle each case; held closes when it leaves scope at the end
    // of the iteration.
    TFileRegistry parent_registry;
    TEngineFile held(path, false, parent_registry);
    held.SetExclusive(c.parent_exclusive);
    held.Open();
    int status = InChild([&] {
      TFileRegistry child_registry;  // a fresh process's registry
      TEngineFile f(path, false, child_registry);
      f.SetExclusive(c.child_exclusive);
      std::uint16_t code = CodeOf([&] { f.Open(); });
      return code == 0 ? 0 : code == GAVRIX_OSEACCES ? 1 : 2;
    });
    EXPECT_EQ(status, c.expected) << "parent exclusive " << c.parent_exclusive << " child exclusive "
                                  << c.child_exclusive;
  }
  // Once the holder closes, an exclusive open succeeds.
  EXPECT_EQ(InChild([&] {
              TFileRegistry child_registry;
              TEngineFile f(path, false, child_registry);
              f.SetExclusive(true);
              return int(CodeOf([&] { f.Open(); }) != 0);
            }),
            0);
}

TEST(FileRegistry, RangeLocksConflictAcrossProcessesBeyondEndOfFile) {
  test::TTempDir dir;
  std::string path = dir.File("locks.dat");
  Touch(path);
  TFileRegistry registry;
  TEngineFile f(path, false, registry);
  f.Open();
  // 4,294,967,000 is above 2^31 and just below 2^32, so the locked range lies past what a signed
  // 32-bit offset holds.
  const std::int64_t far = 4'294'967'000LL;  // far beyond the end, above 2^31
  // Locks 10 bytes from far, that is far to far + 9, well beyond the one-byte file.
  ASSERT_TRUE(f.LockRange(true, 10, far));
  int status = InChild([&] {
    TFileRegistry child_registry;
    TEngineFile g(path, false, child_registry);
    g.Open();
    // One byte at far + 9 falls inside the parent's range and must be refused; far + 10 is just
    // past it and must succeed.
    bool overlapping = g.LockRange(true, 1, far + 9);
    bool beside = g.LockRange(true, 1, far + 10);
    return (!overlapping && beside) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  // Unlocks the same range, after which a new child may lock far + 9.
  EXPECT_TRUE(f.LockRange(false, 10, far));
  EXPECT_EQ(InChild([&] {
              TFileRegistry child_registry;
              TEngineFile g(path, false, child_registry);
              g.Open();
              return g.LockRange(true, 1, far + 9) ? 0 : 1;
            }),
            0);
}

}  // namespace
}  // namespace gavrix
