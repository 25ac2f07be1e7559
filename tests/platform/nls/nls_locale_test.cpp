/*
 * Tests the locale list, locale-aware string and byte comparison, in-place casing, and each
 * locale's sort-order table. The list must start with the ANSI Standard entry (ID 0), with the
 * rest sorted by name. Lookups work by ID and by name without regard to case. Casing must keep
 * every byte within Windows-1252. One locale's sort table is requested from four threads at once,
 * and all must get the same object.
 */
#include "platform/nls/nls_locale.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/code_page.h"
#include "platform/nls/locale_compare.h"

namespace gavrix::platform {
namespace {

TEST(LocaleList, AnsiFirstThenByNameWithPhoneBook) {
  const auto& list = SystemLocales();
  ASSERT_GT(list.size(), 100u);
  EXPECT_EQ(list[0]->LocaleID(), 0u);
  EXPECT_EQ(list[0]->LocaleName(), "ANSI Standard");
  EXPECT_EQ(list[0]->LocaleAbbrev(), "ANSI");
  const TNlsLocale* german = FindLocale(0x0407);
  ASSERT_NE(german, nullptr);
  EXPECT_EQ(german->LocaleName(), "German (Germany)");
  EXPECT_EQ(german->LocaleAbbrev(), "DEU");
  const TNlsLocale* phone = FindLocale(kGermanPhoneBookLocale);
  ASSERT_NE(phone, nullptr);
  EXPECT_EQ(phone->LocaleName(), "German (German Phone Book)");
  EXPECT_EQ(phone->LocaleAbbrev(), "DEP");
  // The loop starts at index 2, so index 0, the ANSI entry placed first regardless of name, is
  // left out of the name-order check.
  for (std::size_t i = 2; i < list.size(); ++i) {
    EXPECT_LE(LocaleCompareStr(0x0409, list[i - 1]->LocaleName(), list[i]->LocaleName(), true), 0) << i;
  }
  EXPECT_EQ(LocaleNameToID("german (germany)"), 0x0407u);
  // An unknown name gives ID 0 and an unknown ID an empty name, even though ID 0 is itself an
  // available locale.
  EXPECT_EQ(LocaleNameToID("Klingon"), 0u);
  EXPECT_EQ(LocaleIDToName(0x12345), "");
  EXPECT_TRUE(IsLocaleAvailable(0));
  EXPECT_TRUE(IsLocaleAvailable(0x0409));
  EXPECT_FALSE(IsLocaleAvailable(0x7F));
}

TEST(LocaleCompare, RulesPerLocale) {
  struct TCase {
    std::uint32_t locale;
    const char* a;
    const char* b;
    bool nocase;
    std::size_t max;
    int expected;
  };
  // Under locale 0 the comparison is by byte, so B sorts before a. Under 0x0407 letters compare
  // alphabetically, and without nocase the lower case sorts first. A max of 2 compares only the
  // first two characters.
  const TCase cases[] = {
      {0, "B", "a", false, 0, -1},          {0, "ab", "abc", false, 0, -1},
      {0, "abc", "ABC", true, 0, 0},        {0, "\xE4", "\xC4", true, 0, 0},   // Windows-1252 upper-casing
      {0, "abX", "abY", false, 2, 0},       {0x0407, "a", "B", false, 0, -1},
      {0x0407, "resume", "r\xE9sum\xE9", false, 0, 0},                        // accents ignored
      {0x0407, "abc", "ABC", false, 0, -1}, {0x0407, "abc", "ABC", true, 0, 0},
      {kGermanPhoneBookLocale, "\xE4", "ae", false, 0, 0},                    // phone book: ä as ae
      {0x0407, "\xE4", "ae", false, 0, -1},
  };
  // Each case also runs with the strings swapped, and the result must then be negated.
  for (const TCase& c : cases) {
    EXPECT_EQ(LocaleCompareStr(c.locale, c.a, c.b, c.nocase, c.max), c.expected) << c.locale << " " << c.a << " " << c.b;
    EXPECT_EQ(LocaleCompareStr(c.locale, c.b, c.a, c.nocase, c.max), -c.expected);
  }
  // The last argument reverses the sign of the unsigned comparison, so 0x01 against 0xFF gives 1
  // instead of -1.
  EXPECT_EQ(CompareBytes("\x01", "\xFF", 1, true), 1);
  // Unsigned bytes, the first difference deciding, at every position
  // within and after the eight-byte steps.
  for (std::size_t length : {1u, 7u, 8u, 9u, 16u, 23u}) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string x(length, 'k'), y(length, 'k');
      x[at] = '\x01';
      y[at] = '\xF0';
      if (at + 1 < length) x[at + 1] = '\xFF';  // a later, larger byte does not count
      EXPECT_EQ(CompareBytes(x.data(), y.data(), length), -1) << length << " " << at;
      EXPECT_EQ(CompareBytes(y.data(), x.data(), length), 1) << length << " " << at;
      EXPECT_EQ(CompareBytes(y.data(), x.data(), length, true), -1) << length << " " << at;
      // Limited to the first at bytes, which are all equal, the comparison gives 0.
      EXPECT_EQ(CompareBytes(x.data(), y.data(), at), 0) << length << " " << at;
    }
  }
}

TEST(LocaleCasing, SameLengthAndCodePage) {
  // The length passed includes the closing zero, which the casing calls must leave as zero for
  // EXPECT_STREQ.
  char s[] = "stra\xDF" "e \xE4\xFF\x9C";
  LocaleUpperCase(0, s, sizeof s);
  EXPECT_STREQ(s, "STRA\xDF" "E \xC4\x9F\x8C");  // sharp s stays, y-umlaut and oe map within Windows-1252
  // Lower-casing under 0x0407 must restore the original bytes exactly.
  LocaleLowerCase(0x0407, s, sizeof s);
  EXPECT_STREQ(s, "stra\xDF" "e \xE4\xFF\x9C");
  char turkish[] = "i";
  LocaleUpperCase(0x041F, turkish, 1);  // dotted capital I has no Windows-1252 byte: unchanged
  EXPECT_STREQ(turkish, "i");
  EXPECT_EQ(AnsiCodePage().CharOfByte(0x80), u'\u20AC');
  std::uint8_t b;
  EXPECT_TRUE(AnsiCodePage().ByteOfChar(u'\u0152', b));
  EXPECT_EQ(b, 0x8C);
  // The holes of Windows-1252 stand for their C1 controls, so every byte
  // survives a round trip through UTF-16.
  EXPECT_EQ(AnsiCodePage().CharOfByte(0x81), u'\u0081');
  // All 256 bytes must map to a character and back to themselves.
  for (int x = 0; x < 256; ++x) {
    ASSERT_TRUE(AnsiCodePage().ByteOfChar(AnsiCodePage().CharOfByte(static_cast<std::uint8_t>(x)), b));
    EXPECT_EQ(b, x);
  }
  EXPECT_FALSE(AnsiCodePage().ByteOfChar(u'\u0416', b));
}

// Under ANSI the sort table is the identity, so the neighbours of a letter are its neighbouring
// bytes.
TEST(SortOrder, BuiltOnceAndNeighbours) {
  const TSortOrder& ansi = LocaleOrAnsi(0).SortOrder();
  for (int i = 0; i < 256; ++i) EXPECT_EQ(ansi.Table[i], i);
  EXPECT_EQ(ansi.NextHigher('a'), 'b');
  EXPECT_EQ(ansi.NextLower('a'), '`');

  const TNlsLocale& german = *FindLocale(0x0407);
  std::vector<const TSortOrder*> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&, t] { seen[t] = &german.SortOrder(); });
  for (auto& t : threads) t.join();
  for (const TSortOrder* s : seen) EXPECT_EQ(s, seen[0]);
  const TSortOrder& order = *seen[0];
  // Under 0x0407 the first 32 bytes keep their own places, while letters interleave by case, so a
  // precedes B and B precedes c.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(order.Table[i], i);
  auto pos = [&](std::uint8_t c) { return std::find(order.Table.begin(), order.Table.end(), c) - order.Table.begin(); };
  EXPECT_LT(pos('a'), pos('B'));
  EXPECT_LT(pos('B'), pos('c'));
  // NextHigher gives the byte that follows a in this locale's order, and CompareChar must rank it
  // above a, not equal.
  const std::uint8_t next = order.NextHigher('a');
  EXPECT_NE(german.CompareChar(next, 'a'), 0);
  EXPECT_GT(german.CompareChar(next, 'a'), 0);
}

}  // namespace
}  // namespace gavrix::platform
