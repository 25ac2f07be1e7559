/*
 * Checks TDataEngine settings and lifecycle: default file extensions, and how setters add dots,
 * raise small sizes or ignore out-of-range values. Also covers the signature digest and the size
 * limits fixed at activation by large-file support. Lifecycle steps run in order and sessions are
 * freed on deactivation. Further checks cover the table version texts, locale lookups, and the
 * ANSI code page applied to the platform when the engine is activated.
 */
#include "engine/core/data_engine.h"

#include <gtest/gtest.h>

#include "platform/code_page.h"
#include "platform/nls/nls_locale.h"
#include "tests/support/hex.h"

namespace gavrix {
namespace {

using test::Hex;

TEST(EngineSettings, ValueRules) {
  TDataEngine engine;
  EXPECT_EQ(engine.TableDataExtension(), ".dat");
  EXPECT_EQ(engine.Extension(TDataEngine::TExtension::BlobUpgrade), ".bup");
  // The setter adds the leading dot, so "dat" reads back as ".dat".
  engine.SetTableDataExtension("dat");
  EXPECT_EQ(engine.TableDataExtension(), ".dat");
  engine.SetExtension(TDataEngine::TExtension::IndexTemp, ".tix");
  EXPECT_EQ(engine.Extension(TDataEngine::TExtension::IndexTemp), ".tix");

  // Values below a floor are raised: index buffer size 1000 becomes 32768, data buffer size 100
  // becomes 8192, counts 3 and 1 become 16 and 8, and 31 becomes 32. 40000 is kept as given.
  engine.SetMaxTableIndexBufferSize(1000);
  EXPECT_EQ(engine.MaxTableIndexBufferSize(), 32768);
  engine.SetMaxTableDataBufferSize(100);
  EXPECT_EQ(engine.MaxTableDataBufferSize(), 8192);
  engine.SetMaxTableDataBufferCount(3);
  EXPECT_EQ(engine.MaxTableDataBufferCount(), 16);
  engine.SetMaxTableIndexBufferCount(1);
  EXPECT_EQ(engine.MaxTableIndexBufferCount(), 8);
  engine.SetMaxTableBlobBufferCount(31);
  EXPECT_EQ(engine.MaxTableBlobBufferCount(), 32);
  engine.SetMaxTableBlobBufferSize(40000);
  EXPECT_EQ(engine.MaxTableBlobBufferSize(), 40000);

  // A threshold above 100 is ignored, so the earlier 50 remains.
  engine.SetTableFilterIndexThreshhold(50);
  engine.SetTableFilterIndexThreshhold(101);  // ignored
  EXPECT_EQ(engine.TableFilterIndexThreshhold(), 50);
  engine.SetTableMaxReadLockCount(0);  // ignored
  // A read-lock count of 0 is ignored, leaving the default of 100.
  EXPECT_EQ(engine.TableMaxReadLockCount(), 100);
  EXPECT_EQ(engine.LockFileName(), "gavrix.lck");
  EXPECT_EQ(engine.TableWriteLock.RetryCount, 32768);
  EXPECT_EQ(engine.TableWriteLock.WaitTime, 3);
}

TEST(EngineSettings, SignatureDigestFollowsTheSignature) {
  TDataEngine engine;
  EXPECT_EQ(engine.EngineSignature(), "ZBBSNR_GYJ");
  // The default digest is compared as stored bytes; after SetEngineSignature it is recomputed as
  // the MD5 of the new text.
  EXPECT_EQ(Hex(engine.SignatureDigest()), "d4f816feec5d15a4214654c371611bee");
  engine.SetEngineSignature("OTHER");
  EXPECT_EQ(engine.SignatureDigest(), Md5("OTHER"));
  EXPECT_EQ(engine.EngineVersion(), "4.44 Build 1");
}

TEST(EngineLifecycle, LimitsFollowLargeFileSupportAtActivation) {
  TDataEngine engine;
  // The limits are fixed at Activate, so large-file support only takes effect after Deactivate and
  // a new Activate.
  engine.Activate();
  EXPECT_EQ(engine.MaxFileSize(), 4'000'000'000);
  EXPECT_EQ(engine.MaxRecords(), 200'000'000);
  // Without large-file support the lock region top is the largest 32-bit unsigned value; with it,
  // the largest signed 64-bit value.
  EXPECT_EQ(engine.LockRegionTop(), 4'294'967'295);
  engine.Deactivate();
  engine.SetLargeFileSupport(true);
  engine.Activate();
  EXPECT_EQ(engine.MaxFileSize(), 128'000'000'000);
  EXPECT_EQ(engine.MaxRecords(), 1'000'000'000);
  EXPECT_EQ(engine.LockRegionTop(), 9'223'372'036'854'775'807);
  engine.Deactivate();
  EXPECT_FALSE(engine.Active());
}

TEST(EngineLifecycle, SessionsAndStepsComeAndGoWithActivation) {
  TDataEngine engine;
  std::vector<std::string> log;
  // Start actions run in the order added and stop actions in reverse, as the log compared at the
  // end shows.
  engine.AddLifecycleStep([&] { log.push_back("locales up"); }, [&] { log.push_back("locales down"); });
  engine.AddLifecycleStep([&] { log.push_back("files up"); }, [&] { log.push_back("files down"); });
  engine.Activate();
  TDataSession& a = engine.CreateSession();
  TDataSession& b = engine.CreateSession();
  EXPECT_NE(a.SessionID(), b.SessionID());
  EXPECT_EQ(engine.SessionCount(), 2u);
  // FreeSession removes one session; Deactivate frees the one still open.
  engine.FreeSession(a);
  EXPECT_EQ(engine.SessionCount(), 1u);
  engine.Deactivate();
  EXPECT_EQ(engine.SessionCount(), 0u);
  EXPECT_EQ(log, (std::vector<std::string>{"locales up", "files up", "files down", "locales down"}));
}

TEST(TableVersions, KnownBytesAndTheirTexts) {
  // Bytes 0 to 6 have version texts; 7 and above give an empty text and are not known versions.
  const std::pair<std::uint8_t, const char*> cases[] = {{0, "1.00"}, {1, "1.02"}, {2, "1.04"}, {3, "1.08"},
                                                        {4, "2.00"}, {5, "3.00"}, {6, "4.00"}, {7, ""},
                                                        {255, ""}};
  for (auto [byte, text] : cases) {
    EXPECT_EQ(TableVersionText(byte), text);
    EXPECT_EQ(IsKnownTableVersion(byte), byte < 7);
  }
}

TEST(EngineLocales, ListAndLookupsAfterActivation) {
  TDataEngine engine;
  engine.Activate();
  ASSERT_FALSE(engine.Locales().empty());
  // The first locale is ID 0, "ANSI Standard".
  EXPECT_EQ(engine.Locales().front()->LocaleID(), 0u);
  EXPECT_EQ(engine.Locales().front()->LocaleName(), "ANSI Standard");
  EXPECT_TRUE(engine.IsLocaleAvailable(0));
  EXPECT_TRUE(engine.IsLocaleAvailable(0x0407));
  EXPECT_FALSE(engine.IsLocaleAvailable(0x7FFF));
  // Name lookup ignores case ("german (germany)" finds 0x0407); an unknown name gives 0 and an
  // unknown ID an empty name.
  EXPECT_EQ(engine.LocaleNameToID("german (germany)"), 0x0407u);
  EXPECT_EQ(engine.LocaleNameToID("No Such Locale"), 0u);
  EXPECT_EQ(engine.LocaleIDToName(0), "ANSI Standard");
  EXPECT_EQ(engine.LocaleIDToName(0x7FFF), "");
  engine.Deactivate();
}

TEST(EngineSettings, AnsiCodePageAppliedAtActivation) {
  TDataEngine engine;
  EXPECT_EQ(engine.AnsiCodePage(), "1252");
  // A rejected page leaves the setting at its previous value of 1252.
  EXPECT_FALSE(engine.SetAnsiCodePage("65001"));  // not a single-byte page
  EXPECT_FALSE(engine.SetAnsiCodePage("no-such-page"));
  EXPECT_EQ(engine.AnsiCodePage(), "1252");
  ASSERT_TRUE(engine.SetAnsiCodePage("1251"));
  // The setting reaches platform::AnsiCodePage() only at Activate; setting 1252 back and
  // activating again restores that page.
  engine.Activate();
  EXPECT_EQ(platform::AnsiCodePage().Number(), 1251u);
  std::uint8_t b;
  EXPECT_TRUE(platform::AnsiCodePage().ByteOfChar(u'\u0416', b));  // Cyrillic Zhe
  EXPECT_EQ(b, 0xC6);
  engine.Deactivate();
  ASSERT_TRUE(engine.SetAnsiCodePage("1252"));
  engine.Activate();
  EXPECT_EQ(platform::AnsiCodePage().Number(), 1252u);
  engine.Deactivate();
}

}  // namespace
}  // namespace gavrix
