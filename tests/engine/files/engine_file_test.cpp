/*
 * Checks how TEngineFile reports failures and moves data through a TFileRegistry. Errors caught by
 * Raised must carry the engine code, the OS code and the name from GetFileName. Strings, size and
 * truncation are covered too, along with faults injected through a wrapping factory and an unnamed
 * scratch file that leaves no directory entry.
 */
#include "engine/files/engine_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/core/data_engine.h"
#include "engine/core/errors.h"
#include "tests/support/fault_file.h"
#include "tests/support/raised.h"
#include "tests/support/temp_dir.h"

namespace gavrix {
namespace {

// A file of a table: errors name the table, not the path.
class TTableFile : public TEngineFile {
 public:
  using TEngineFile::TEngineFile;
  std::string GetFileName() const override { return "Customers"; }
};

using test::Raised;

TEST(EngineFile, ErrorsCarryTheTableNameAndTheOsCode) {
  test::TTempDir dir;
  TFileRegistry registry;
  TTableFile f(dir.File("customers.dat"), false, registry);

  // The file was never created, so Open fails with the OS not-found code, and the name in the
  // error comes from the override, not from customers.dat.
  EGavrixEngineError missing = Raised([&] { f.Open(); });
  EXPECT_EQ(missing.ErrorCode(), GAVRIX_OSENOENT);
  EXPECT_EQ(missing.Info().ErrorTableName, "Customers");

  char buf[16];
  EXPECT_EQ(Raised([&] { f.Read(buf, 1); }).ErrorCode(), GAVRIX_READERR);  // not open
  EXPECT_EQ(Raised([&] { f.Write(buf, 1); }).ErrorCode(), GAVRIX_WRITEERR);

  f.CreateFile();
  f.WriteAt(0, "0123456789", 10);
  // The file holds 10 bytes, so reading 10 from offset 5 can get only 5; without allow_short that
  // shortfall is a read error.
  EGavrixEngineError short_read = Raised([&] { f.ReadAt(5, buf, 10); });
  EXPECT_EQ(short_read.ErrorCode(), GAVRIX_READERR);
  EXPECT_EQ(short_read.Info().ErrorTableName, "Customers");
  EXPECT_EQ(f.ReadAt(5, buf, 10, /*allow_short=*/true), 5);
}

TEST(EngineFile, StringsAndSizeKeepThePosition) {
  test::TTempDir dir;
  TFileRegistry registry;
  TEngineFile f(dir.File("s.bin"), false, registry);
  f.CreateFile();
  f.WriteString(std::string(300, 'a'));  // cut to 255
  f.WriteString("xyz");
  f.Seek(TSeekOrigin::FromStart, 0);
  EXPECT_EQ(f.ReadString(), std::string(255, 'a'));
  // Each string is one length byte plus its text: 1 + 255 = 256 for the cut string, then 1 + 3 = 4
  // for xyz. Asking the size between the reads keeps the position after the first string.
  EXPECT_EQ(f.GetFileSize(), 256 + 4);
  EXPECT_EQ(f.ReadString(), "xyz");
  f.Truncate(10);
  EXPECT_EQ(f.GetFileSize(), 10);
}

TEST(EngineFile, InjectedFailuresSurfaceAsReadAndWriteErrors) {
  struct TCase {
    test::TFault fault;
    std::uint16_t code;
    std::uint32_t os_error;
  };
  const TCase cases[] = {
      {test::TFault::FailRead, GAVRIX_READERR, EIO},
      {test::TFault::ShortWrite, GAVRIX_WRITEERR, 0},
      {test::TFault::NoSpace, GAVRIX_WRITEERR, ENOSPC},
      {test::TFault::FailFlush, GAVRIX_WRITEERR, EIO},
  };
  test::TTempDir dir;
  // A new plan and registry for each case, so a fault armed in one case cannot reach the next.
  for (const TCase& c : cases) {
    auto plan = std::make_shared<test::TFaultPlan>();
    TFileRegistry registry(test::MakeFaultyFactory(plan));
    TTableFile f(dir.File("f.dat"), false, registry);
    f.CreateFile();
    f.WriteAt(0, "abcdefgh", 8);
    // Armed after the setup write, so the first of read, write and flush that meets the fault
    // throws, and the steps after it never run.
    plan->Arm(c.fault, 1);
    EGavrixEngineError e = Raised([&] {
      char buf[8];
      f.ReadAt(0, buf, 8);
      f.WriteAt(0, "ABCDEFGH", 8);
      f.Flush();
    });
    EXPECT_EQ(e.ErrorCode(), c.code);
    EXPECT_EQ(e.Info().OSErrorCode, c.os_error);
    EXPECT_EQ(e.Info().ErrorTableName, "Customers");
  }
}

// An unnamed scratch file: nothing in its directory shows it, while open
// or after, yet it is written and read like any other file, and a second
// handle by its name is refused.
TEST(EngineFile, AnUnnamedFileLeavesNothingInItsDirectory) {
  test::TTempDir dir;
  TFileRegistry registry;
  {
    TTableFile f(dir.File("scratch-1"), false, registry);
    f.SetUnnamed(true);
    f.CreateFile();
    // An offset of 4096 on a new file leaves a gap before the four bytes.
    f.WriteAt(4096, "runs", 4);
    char buf[4];
    f.ReadAt(4096, buf, 4);
    EXPECT_EQ(std::string(buf, 4), "runs");
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    TTableFile again(dir.File("scratch-1"), false, registry);
    EXPECT_THROW(again.Open(), EGavrixEngineError);
    f.Close();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  EXPECT_EQ(registry.RegisteredCount(false), 0u);
}

}  // namespace
}  // namespace gavrix
