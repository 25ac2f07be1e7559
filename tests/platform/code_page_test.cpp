#include "platform/code_page.h"

#include <gtest/gtest.h>

namespace gavrix::platform {
namespace {

TEST(CodePage, FindsPagesByNumberAndName) {
  struct Case {
    const char* setting;
    std::uint32_t number;
    bool single_byte;
  };
  for (const Case& c : {Case{"437", 437, true}, Case{"850", 850, true}, Case{"852", 852, true},
                        Case{"866", 866, true}, Case{"936", 936, false}, Case{"1250", 1250, true},
                        Case{"1251", 1251, true}, Case{"1252", 1252, true}, Case{"1051", 1051, true},
                        Case{"65001", 65001, false}, Case{"ibm-866", 866, true}, Case{"windows-1251", 1251, true}}) {
    SCOPED_TRACE(c.setting);
    const TCodePage* page = TCodePage::Find(c.setting);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Number(), c.number);
    EXPECT_EQ(page->IsSingleByte(), c.single_byte);
  }
  EXPECT_EQ(TCodePage::Find("no-such-page"), nullptr);
  EXPECT_EQ(TCodePage::Find("1251"), TCodePage::FindWindows(1251));
}

TEST(CodePage, ConvertsBothWays) {
  const TCodePage* cp866 = TCodePage::FindWindows(866);
  const std::string privet = "\xAF\xE0\xA8\xA2\xA5\xE2";  // "привет" in cp866
  EXPECT_EQ(cp866->ToUtf8(privet), "привет");
  EXPECT_EQ(cp866->FromUtf8("привет"), privet);
  EXPECT_EQ(TCodePage::FindWindows(936)->ToUtf8("\xC4\xE3\xBA\xC3"), "你好");
  EXPECT_EQ(TCodePage::FindWindows(936)->FromUtf8("你好"), "\xC4\xE3\xBA\xC3");
  // HP Roman-8: 0xC8 is a-ring... check one well-known letter instead: 0xB4 = C-cedilla.
  EXPECT_EQ(TCodePage::FindWindows(1051)->ToUtf8("\xB4"), "Ç");
}

TEST(Transliterator, MapsEightBitPagesAndSubstitutes) {
  const TCodePage* cp850 = TCodePage::FindWindows(850);
  const TCodePage* ansi = &AnsiCodePage();
  EXPECT_EQ(ansi->Number(), 1252u);
  TTransliterator t(cp850, ansi);
  // é ü ñ in cp850 -> their Windows-1252 bytes; a box-drawing character has
  // no Windows-1252 form and becomes '?'.
  EXPECT_EQ(t.Convert("\x82\x81\xA4\xC4"), "\xE9\xFC\xF1?");
  EXPECT_EQ(t.Convert("plain"), "plain");
  // Multi-byte source pages go through ICU.
  TTransliterator gbk(TCodePage::FindWindows(936), ansi);
  EXPECT_EQ(gbk.Convert("ab\xC4\xE3"), "ab?");
  EXPECT_TRUE(TTransliterator(ansi, ansi).Identity());
}

}  // namespace
}  // namespace gavrix::platform
