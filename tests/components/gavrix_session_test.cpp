/*
 * Tests for the engine, session and database components. They check setters that adjust
 * out-of-range values, settings refused while the engine or a session is active, and locale
 * lookups. They also check finding sessions by name, remote sessions driven through a replaceable
 * connector, and temporary and named databases with their use counts. The fixture deactivates the
 * shared default engine before and after each test and removes any installed connector, so no
 * state carries between tests. Each test gets its own temporary directory.
 */
#include "components/gavrix_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "components/gavrix_database.h"
#include "components/gavrix_engine.h"
#include "components/gavrix_table.h"
#include "engine/core/data_engine.h"
#include "engine/core/errors.h"
#include "engine/table/data_cursor.h"
#include "engine/table/local_session.h"
#include "tests/support/raised.h"
#include "tests/support/temp_dir.h"

namespace gavrix {
namespace {

// Counts what the session component asks of the remote layer.
struct TCountingConnector : TGavrixSession::TRemoteConnector {
  // Each counter records how often the session called that hook. CreateSession hands out a real
  // engine session so activation can succeed. OpenDatabase always throws, so any attempt to open a
  // server database fails.
  int opens = 0, applies = 0, closes = 0;
  TDataSession& CreateSession() override { return Engine().CreateSession(); }
  void Open(TGavrixSession&, TDataSession&) override { ++opens; }
  void ApplySettings(TGavrixSession&, TDataSession&) override { ++applies; }
  void Close(TDataSession&) noexcept override { ++closes; }
  void GetDatabaseNames(TDataSession&, std::vector<std::string>& names) override { names = {"Server"}; }
  std::shared_ptr<TEngineDatabase> OpenDatabase(TDataSession&, std::string_view, bool) override {
    throw EDatabaseError("no server databases here");
  }
};

using test::ErrorOf;

class TGavrixSessionTest : public ::testing::Test {
 protected:
  // An earlier test may have left the shared engine active; this makes every test start with it
  // inactive.
  void SetUp() override { DefaultEngine().SetActive(false); }
  void TearDown() override {
    // The connector is set on TGavrixSession itself, not on one session, so it must be cleared or
    // a later remote session would reach this test's counters.
    TGavrixSession::SetRemoteConnector(nullptr);
    DefaultEngine().SetActive(false);
  }
  test::TTempDir dir_;
};

// Out-of-range settings are adjusted rather than refused: 1000 index buffer bytes becomes 32768, 1
// data buffer becomes 16, and a filter threshold of 101 becomes 1. Extensions gain a leading dot.
TEST_F(TGavrixSessionTest, EngineSettingRules) {
  TGavrixEngine engine;
  EXPECT_EQ(engine.EngineVersion(), "4.44 Build 1");
  engine.SetMaxTableIndexBufferSize(1000);
  EXPECT_EQ(engine.MaxTableIndexBufferSize(), 32768);
  engine.SetMaxTableDataBufferCount(1);
  EXPECT_EQ(engine.MaxTableDataBufferCount(), 16);
  engine.SetTableDataExtension("dat");
  EXPECT_EQ(engine.TableDataExtension(), ".dat");
  engine.SetExtension(TGavrixEngine::TExtension::BlobBackup, "bak");
  EXPECT_EQ(DefaultEngine().Extension(TGavrixEngine::TExtension::BlobBackup), ".bak");  // one shared instance
  // The extension is set back because the setting lives in the shared engine, beyond this local
  // component.
  engine.SetExtension(TGavrixEngine::TExtension::BlobBackup, ".bbk");
  engine.SetTableFilterIndexThreshhold(101);
  EXPECT_EQ(engine.TableFilterIndexThreshhold(), 1);

  // Activating the component activates the engine. After that, a setting that would change a value
  // is refused, but one that normalizes to the current value passes as no change.
  engine.SetActive(true);
  EXPECT_TRUE(Engine().Active());
  EXPECT_EQ(ErrorOf([&] { engine.SetLockFileName("other.lck"); }),
            "Cannot perform this operation when the engine is active");
  EXPECT_EQ(ErrorOf([&] { engine.SetMaxTableIndexBufferSize(40000); }),
            "Cannot perform this operation when the engine is active");
  engine.SetMaxTableIndexBufferSize(100);     // becomes 32768, the current value: no change
  engine.SetLockFileName("gavrix.lck");       // the current value: no change
  engine.SetFilterRecordCounts(false);        // allowed at any time
  EXPECT_FALSE(engine.FilterRecordCounts());
  engine.SetFilterRecordCounts(true);
  bool shut_down = false;
  engine.SetOnShutdown([&] { shut_down = true; });
  engine.SetActive(false);
  EXPECT_TRUE(shut_down);
  // The handler is cleared because it captures a local that ends with this test.
  engine.SetOnShutdown(nullptr);
  // Accepted again now that the engine is inactive.
  engine.SetMaxTableIndexBufferSize(65536);
}

// Locale id 0 is "ANSI Standard" and is listed first. Unknown names give 0, and unknown ids give
// empty text. GetLocaleNames replaces the vector's contents, so "stale" is gone.
TEST_F(TGavrixSessionTest, Locales) {
  const TGavrixEngine& engine = DefaultEngine();
  EXPECT_EQ(engine.ConvertLocaleNameToID("No Such Locale"), 0);
  EXPECT_EQ(engine.ConvertLocaleIDToName(0), "ANSI Standard");
  EXPECT_EQ(engine.ConvertLocaleIDToName(-5), "");
  std::vector<std::string> names{"stale"};
  engine.GetLocaleNames(names);
  ASSERT_GT(names.size(), 1u);
  EXPECT_EQ(names[0], "ANSI Standard");
  // A listed name turns into a non-zero id and that id turns back into the same name.
  const std::int32_t id = engine.ConvertLocaleNameToID(names[1]);
  EXPECT_NE(id, 0);
  EXPECT_EQ(engine.ConvertLocaleIDToName(id), names[1]);
  EXPECT_EQ(engine.ConvertLocaleNameToID("ansi standard"), 0);
  EXPECT_TRUE(engine.IsLocaleAvailable(0));
  EXPECT_TRUE(engine.IsLocaleAvailable(id));
  EXPECT_FALSE(engine.IsLocaleAvailable(0x7FFF0000));
}

// Setters clamp remote settings: a timeout of 10 becomes 60, a ping interval of 0 becomes 30, and
// compression 12 becomes 9.
TEST_F(TGavrixSessionTest, SessionSettingsAndNames) {
  TGavrixSession s("Remote");
  EXPECT_EQ(s.RemoteTimeout(), 300);
  s.SetRemoteTimeout(10);
  EXPECT_EQ(s.RemoteTimeout(), 60);
  s.SetRemotePingInterval(0);
  EXPECT_EQ(s.RemotePingInterval(), 30);
  s.SetRemoteCompression(12);
  EXPECT_EQ(s.RemoteCompression(), 9);
  EXPECT_EQ(s.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(s.RemotePort(), 12005);
  EXPECT_EQ(s.RemoteEncryptionPassword(), "mossgranite");
  EXPECT_EQ(s.LockRetryCount(), 15);
  EXPECT_EQ(s.LockWaitTime(), 100);
  EXPECT_TRUE(s.KeepConnections());

  // Session names are unique without regard to case, so "default" collides with the default
  // session and "REMOTE" finds "Remote". An empty name finds the default session.
  EXPECT_EQ(ErrorOf([] { TGavrixSession dup("default"); }), "Session name 'default' already exists");
  EXPECT_EQ(FindSession(""), &DefaultSession());
  EXPECT_EQ(FindSession("REMOTE"), &s);
  EXPECT_EQ(ErrorOf([] { SessionByName("Nope"); }), "Session name 'Nope' is not valid");
  std::vector<std::string> names;
  // Listing database names needs an active session.
  EXPECT_EQ(ErrorOf([&] { s.GetDatabaseNames(names); }), "Cannot perform this operation on an inactive session");

  TGavrixSession unnamed;
  // Activation needs a session name, and the failed attempt leaves the session inactive.
  EXPECT_EQ(ErrorOf([&] { unnamed.SetActive(true); }), "Session name is missing");
  EXPECT_FALSE(unnamed.Active());
}

TEST_F(TGavrixSessionTest, ActiveSessionRefusesConnectionChanges) {
  TGavrixSession s("Remote");
  s.SetSessionType(TSessionType::stRemote);
  // Without the remote layer, activation fails with the connection error
  // and leaves the session inactive.
  try {
    s.SetActive(true);
    ADD_FAILURE() << "a remote session activated without a connector";
  } catch (const EGavrixEngineError& e) {
    // The error code, not the message, identifies the failed connection.
    EXPECT_EQ(e.ErrorCode(), GAVRIX_REMOTECONNECT);
  }
  EXPECT_FALSE(s.Active());

  // With a connector installed, activation calls Open once, runs OnStartup and also activates the
  // default session.
  auto connector = std::make_shared<TCountingConnector>();
  TGavrixSession::SetRemoteConnector(connector);
  bool started = false;
  s.OnStartup = [&](TGavrixSession&) { started = true; };
  s.SetActive(true);
  EXPECT_TRUE(s.Active() && started && DefaultSession().Active());
  EXPECT_EQ(connector->opens, 1);
  std::vector<std::string> names;
  s.GetDatabaseNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Server"});
  const std::string active = "Cannot perform this operation on an active session";
  // While active, the connection settings, the session type and the name are refused unless set to
  // their current value. RemoteTrace is applied at once through one ApplySettings call.
  EXPECT_EQ(ErrorOf([&] { s.SetRemoteAddress("10.0.0.1"); }), active);
  EXPECT_EQ(ErrorOf([&] { s.SetSessionType(TSessionType::stLocal); }), active);
  EXPECT_EQ(ErrorOf([&] { s.SetSessionName("Other"); }), active);
  s.SetRemoteAddress("127.0.0.1");  // the current value
  s.SetRemoteTrace(true);           // at once
  EXPECT_TRUE(s.RemoteTrace());
  EXPECT_EQ(connector->applies, 1);
  bool shut = false;
  s.OnShutdown = [&](TGavrixSession&) { shut = true; };
  // Deactivation runs OnShutdown and calls Close once.
  s.SetActive(false);
  EXPECT_TRUE(shut);
  EXPECT_EQ(connector->closes, 1);
  // Once the session is inactive, the address can change again.
  s.SetRemoteAddress("10.0.0.1");
  EXPECT_EQ(s.RemoteAddress(), "10.0.0.1");
}

// On an active local session, these setters write straight into the engine session's Settings.
// Both are set back at the end because the default session is shared.
TEST_F(TGavrixSessionTest, LocalSettingsReachTheEngineSessionAtOnce) {
  TGavrixSession& s = DefaultSession();
  s.SetActive(true);
  s.SetLockProtocol(TLockProtocol::lpOptimistic);
  s.SetForceBufferFlush(true);
  EXPECT_EQ(s.LocalSession().Settings.LockProtocol, TLockProtocol::lpOptimistic);
  EXPECT_TRUE(s.LocalSession().Settings.ForceBufferFlush);
  s.SetLockProtocol(TLockProtocol::lpPessimistic);
  s.SetForceBufferFlush(false);
}

// PrivateDir reaches the engine session when the session activates and,
// on an active one, at once; the session's temporary tables live there.
TEST_F(TGavrixSessionTest, PrivateDirReachesTheEngineSession) {
  // The cursor below creates its table in the current private directory rather than in dir_, which
  // shows that the later SetPrivateDir reached the active engine session.
  test::TTempDir first, second;
  TGavrixSession s("Scratch");
  const std::string saved = s.PrivateDir();
  s.SetPrivateDir(first.Path().string());
  s.SetActive(true);
  EXPECT_EQ(s.LocalSession().Settings.PrivateDirectory, first.Path().string());
  s.SetPrivateDir(second.Path().string());
  EXPECT_EQ(s.LocalSession().Settings.PrivateDirectory, second.Path().string());
  TTableDefinition def;
  TFieldDescriptor name = EmptyFieldDescriptor();
  name.Name.Set("Name");
  name.Type = ftEngineString;
  name.Size = 10;
  def.Fields = {name};
  {
    // The cursor lives in its own scope so it is closed before the session deactivates.
    TDataCursor scratch(s.LocalSession().OpenDirectory(dir_.Path().string()), "scratch", true, false, true);
    scratch.CreateTable(def);
    EXPECT_TRUE(std::filesystem::exists(second.Path() / "scratch.dat"));
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "scratch.dat"));
  }
  s.SetActive(false);
  s.SetPrivateDir(saved);
}

// TableMaxReadLockCount: 0 is not a valid count; the component ignores it
// as the engine does, so the two agree.
TEST_F(TGavrixSessionTest, TableMaxReadLockCountAgreesWithTheEngine) {
  TGavrixEngine engine;
  // Each pass sets a count, activates, and compares the component with the engine. A count of 0
  // keeps the previous value, so 250 survives the second 0; any other count is taken.
  for (const std::uint16_t given : {std::uint16_t(0), std::uint16_t(250), std::uint16_t(0), std::uint16_t(100)}) {
    SCOPED_TRACE(given);
    const std::uint16_t before = engine.TableMaxReadLockCount();
    engine.SetTableMaxReadLockCount(given);
    engine.SetActive(true);
    EXPECT_EQ(engine.TableMaxReadLockCount(), given == 0 ? before : given);
    EXPECT_EQ(Engine().TableMaxReadLockCount(), engine.TableMaxReadLockCount());
    engine.SetActive(false);
  }
}

TEST_F(TGavrixSessionTest, TemporaryDatabasesAndUseCounts) {
  TGavrixSession& s = DefaultSession();
  const std::string path = dir_.Path().string() + "/";
  // Opening a directory path creates a temporary database in the session. Paths are stored with
  // backslashes and compared as file names, so the second open, without the trailing "/", finds
  // the same database and raises its use count to 2.
  TGavrixDatabase& db = s.OpenDatabase(path);
  EXPECT_TRUE(db.Temporary() && db.Connected());
  EXPECT_EQ(db.Directory().find('/'), std::string::npos);  // stored with "\"
  EXPECT_EQ(&s.OpenDatabase(dir_.Path().string()), &db);  // the same directory, compared as a file name
  EXPECT_EQ(db.UseCount(), 2);
  // Two closes bring the use count back to 0.
  s.CloseDatabase(db);
  s.CloseDatabase(db);
  EXPECT_TRUE(db.Connected());  // KeepConnections: it stays
  s.SetKeepConnections(false);
  std::filesystem::create_directory(dir_.Path() / "x");
  // A database opened while KeepConnections is off does not keep its connection, so closing it
  // frees it.
  TGavrixDatabase& other = s.OpenDatabase(dir_.File("x"));
  EXPECT_FALSE(other.KeepConnection());
  s.CloseDatabase(other);
  EXPECT_EQ(s.FindDatabase(dir_.File("x")), nullptr);  // freed at use count 0
  s.SetKeepConnections(true);

  std::vector<std::string> names;
  s.GetDatabaseNames(names);  // temporary databases are not named databases
  EXPECT_TRUE(names.empty());
  // Deactivation frees the temporary database as well.
  s.SetActive(false);
  EXPECT_EQ(s.FindDatabase(path), nullptr);  // deactivation freed it
}

// A table refers to the named database without regard to case ("work" against "Work"). Creating
// the table connects the database and fires AfterConnect once. A connected database refuses a new
// directory and is listed by the default session's GetDatabaseNames. The open table is its one
// use, and disconnecting leaves the table with no hold reasons.
TEST_F(TGavrixSessionTest, NamedDatabaseComponent) {
  TGavrixDatabase db;
  db.SetDatabaseName("Work");
  db.SetDirectory(dir_.Path().string());
  int connects = 0;
  db.AfterConnect = [&](TGavrixDatabase&) { ++connects; };

  TGavrixTable t("DestTable");
  t.SetDatabaseName("work");
  t.SetTableName("items");
  t.FieldDefs().Add(1, "A", ftInteger, 0, false);
  t.CreateTable(0, 1, 0, false, "", "", 4096, 512, -1, "", nullptr, "", "");
  EXPECT_EQ(connects, 1);
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(ErrorOf([&] { db.SetDirectory("/elsewhere"); }), "Cannot perform this operation on an open database");
  std::vector<std::string> names;
  DefaultSession().GetDatabaseNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Work"});

  t.Open();
  EXPECT_EQ(db.UseCount(), 1);
  EXPECT_EQ(ErrorOf([&] { t.SetDatabaseName("x"); }), "DestTable: Cannot perform this operation on an open dataset");
  db.SetConnected(false);  // closes the table first
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.HoldReasons(), 0);
}

}  // namespace
}  // namespace gavrix
