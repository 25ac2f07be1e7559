/*
 * Tests how transfer settings are read from and written to the "Transfer Info" section of an ini
 * file, and how they are pushed into a remote session. It also covers moving an older settings
 * file from the program directory to a new location, and which folder a first start offers. Each
 * test works in its own temporary directory. Each reads back through a fresh TIniFile, so the
 * checks see what reached the file and not cached state.
 */
#include "app/core/transfer_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/core/program_info.h"
#include "app/core/version.h"
#include "components/gavrix_session.h"
#include "tests/support/temp_dir.h"

namespace gavrix::app {
namespace {

// With no file, every field comes from a default-built TTransferSettings except the two
// directories, which take the passed program directory. The explicit checks pin the remote
// defaults, so a changed default constructor cannot slip past the equality alone.
TEST(TransferSettings, MissingFileGivesEveryDefault) {
  test::TTempDir dir;
  const platform::TIniFile ini(dir.Path() / "none.ini");
  TTransferSettings s;
  // A non-default value set before loading shows that the load replaces fields instead of merging
  // with what the caller had.
  s.RemotePort = 1;  // overwritten
  LoadTransferSettings(ini, "/opt/gavrix", s);
  TTransferSettings expected;
  expected.SourceDirectory = expected.DestDirectory = "/opt/gavrix";
  EXPECT_EQ(s, expected);
  EXPECT_EQ(s.RemoteAddress, "127.0.0.1");
  EXPECT_EQ(s.RemotePort, 12005);
  EXPECT_EQ(s.RemotePingInterval, 60);
  EXPECT_EQ(s.RemoteTimeout, 300);
}

TEST(TransferSettings, EveryKeyRoundTripsThroughTheFile) {
  test::TTempDir dir;
  const auto file = dir.Path() / "s.ini";
  // Every value differs from its default, including port 0, minor version 65535 and a negative
  // locale. A key skipped on save or on load therefore shows up as a mismatch.
  const TTransferSettings saved{
      .SourceAlias = "My Alias", .SourceDirectory = "/src dir", .DestDatabase = "Sales",
      .DestDirectory = "/dest dir", .UserMinorVersion = 65535, .UserMajorVersion = 3, .LocaleID = -2,
      .Transliterate = true, .KeepDuplicateKeys = true, .RemoteHost = "db.example", .RemoteAddress = "10.1.2.3", .RemotePort = 0,
      .RemoteService = "gavrix", .RemoteCompression = 9, .RemoteTracing = true, .RemotePinging = true,
      .RemotePingInterval = 45, .RemoteTimeout = 600};
  {
    platform::TIniFile ini(file);
    SaveTransferSettings(ini, saved);
    // UpdateFile writes to disk inside this scope, so the second TIniFile below reads only what
    // was written.
    ini.UpdateFile();
  }
  const platform::TIniFile ini(file);
  // The keys must appear in exactly this order, the order the save writes them. Booleans are
  // stored as "1", as the next check shows.
  EXPECT_EQ(ini.ReadSection("Transfer Info"),
            (std::vector<std::string>{"Source Alias", "Source Directory", "Destination Database",
                                      "Destination Directory", "User Minor Version", "User Major Version",
                                      "Locale ID", "Transliterate", "Keep Duplicate Keys", "Remote Host", "Remote Address", "Remote Port",
                                      "Remote Service", "Remote Compression", "Remote Tracing", "Remote Pinging",
                                      "Remote Ping Interval", "Remote Timeout"}));
  EXPECT_EQ(ini.ReadString("Transfer Info", "Transliterate", ""), "1");
  TTransferSettings loaded;
  // A different program directory proves both directories come from the file rather than from the
  // fallback.
  LoadTransferSettings(ini, "/elsewhere", loaded);
  EXPECT_EQ(loaded, saved);
}

// 70000, 256, -1 and 4294967296 each lie past what their field accepts, and "abc" is no number.
// Each gives its default (12005, 0, 0, 0, 300), while 65535 is kept as read.
TEST(TransferSettings, NumbersOutsideTheirTypeGiveTheDefault) {
  test::TTempDir dir;
  const auto file = dir.Path() / "r.ini";
  std::ofstream(file) << "[Transfer Info]\nRemote Port=70000\nRemote Compression=256\nUser Major Version=-1\n"
                         "Locale ID=4294967296\nRemote Timeout=abc\nUser Minor Version=65535\n";
  TTransferSettings s;
  LoadTransferSettings(platform::TIniFile(file), "/", s);
  EXPECT_EQ(s.RemotePort, 12005);
  EXPECT_EQ(s.RemoteCompression, 0);
  EXPECT_EQ(s.UserMajorVersion, 0);
  EXPECT_EQ(s.LocaleID, 0);
  EXPECT_EQ(s.RemoteTimeout, 300);
  EXPECT_EQ(s.UserMinorVersion, 65535);
}

TEST(TransferSettings, ApplyRemoteSettingsWithAndWithoutConnection) {
  TGavrixSession session("SettingsTestRemote");
  session.SetSessionType(TSessionType::stRemote);
  TTransferSettings s{.RemoteHost = "h", .RemoteAddress = "10.0.0.9", .RemotePort = 4000, .RemoteService = "svc",
                      .RemoteCompression = 6, .RemoteTracing = true, .RemotePinging = true,
                      .RemotePingInterval = 90, .RemoteTimeout = 120};
  ApplyRemoteSettings(session, false, s);
  EXPECT_EQ(session.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(session.RemotePort(), 12005);
  EXPECT_EQ(session.RemoteCompression(), 6);
  EXPECT_TRUE(session.RemoteTrace());
  EXPECT_TRUE(session.RemotePing());
  EXPECT_EQ(session.RemotePingInterval(), 90);
  EXPECT_EQ(session.RemoteTimeout(), 120);
  ApplyRemoteSettings(session, true, s);
  EXPECT_EQ(session.RemoteHost(), "h");
  EXPECT_EQ(session.RemoteAddress(), "10.0.0.9");
  EXPECT_EQ(session.RemotePort(), 4000);
  EXPECT_EQ(session.RemoteService(), "svc");
}

// The move answers true only when it moved the file. Rewriting the old file with port 2 and still
// reading 1 from the target proves an existing target is not overwritten. A missing program
// directory also answers false.
TEST(ProgramInfo, OldSettingsFileMovesUnlessTheTargetExists) {
  test::TTempDir dir;
  // The base name checked here matches the file names the paths below are built on.
  const TProgramInfo info = ReadVersionInfo();
  EXPECT_EQ(info.ProgramBaseName(), "gavrix-transfer");
  const auto program = dir.Path() / "bin";
  const auto target = dir.Path() / "cfg" / "Gavrix" / "gavrix-transfer.ini";
  std::filesystem::create_directories(program);
  const auto old = program / "gavrix-transfer.ini";

  std::ofstream(old) << "[Transfer Info]\nRemote Port=1\n";
  EXPECT_TRUE(MoveOldSettingsFile(program, info, target));  // creates the folder too
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_EQ(platform::TIniFile(target).ReadInteger("Transfer Info", "Remote Port", 0), 1);

  std::ofstream(old) << "[Transfer Info]\nRemote Port=2\n";
  EXPECT_FALSE(MoveOldSettingsFile(program, info, target));
  EXPECT_TRUE(std::filesystem::exists(old));
  EXPECT_EQ(platform::TIniFile(target).ReadInteger("Transfer Info", "Remote Port", 0), 1);
  EXPECT_FALSE(MoveOldSettingsFile(dir.Path() / "no-such", info, target));
}

// The folder a first start offers: the program's directory where the user
// may write, the home directory where not or where the programs are
// installed.
TEST(FirstStartDirectory, ProgramDirectoryOnlyWhenWritableAndNotInstalled) {
  test::TTempDir dir;
  // HOME is pointed at a subfolder so the fallback is predictable. EXPECT failures do not stop the
  // test, so the old value is still restored at the end.
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", (dir.Path() / "home").c_str(), 1);
  EXPECT_EQ(FirstStartDirectory(dir.Path()), dir.Path());
  // A missing directory and an empty path both give the home directory.
  EXPECT_EQ(FirstStartDirectory(dir.Path() / "missing"), dir.Path() / "home");
  EXPECT_EQ(FirstStartDirectory(""), dir.Path() / "home");
  if (std::filesystem::is_directory(GAVRIX_INSTALL_BINDIR)) {  // /usr/local/bin, writable by root
    EXPECT_EQ(FirstStartDirectory(GAVRIX_INSTALL_BINDIR), dir.Path() / "home");
  }
  ::setenv("HOME", old_home.c_str(), 1);
}

}  // namespace
}  // namespace gavrix::app
