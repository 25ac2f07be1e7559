/*
 * Generates a thousand GUID texts and checks that each has the braced, hyphenated, upper-case
 * version-4 form and that none repeats. Also checks that the computer name, process id and thread
 * id calls return something non-empty or non-zero.
 */
#include "platform/guid.h"

#include <gtest/gtest.h>

#include <set>

namespace gavrix::platform {
namespace {

TEST(Guid, TextFormVersionAndUniqueness) {
  // {XXXXXXXX-XXXX-4XXX-[89AB]XXX-XXXXXXXXXXXX}, upper-case hex digits.
  auto form = [](const std::string& g) {
    for (std::size_t i = 0; i < g.size(); ++i) {
      char c = g[i];
      bool ok = i == 0 ? c == '{'
                : i == 37 ? c == '}'
                : (i == 9 || i == 14 || i == 19 || i == 24) ? c == '-'
                : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
      if (!ok) return false;
    }
    // Position 15 holds the version digit, and position 20 the variant digit, which must be 8, 9,
    // A or B.
    return g[15] == '4' && (g[20] == '8' || g[20] == '9' || g[20] == 'A' || g[20] == 'B');
  };
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string g = NewGuidText();
    ASSERT_EQ(g.size(), kGuidTextLength);
    ASSERT_TRUE(form(g)) << g;
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_FALSE(ComputerName().empty());
  EXPECT_NE(ProcessId(), 0u);
  EXPECT_NE(ThreadId(), 0u);
}

}  // namespace
}  // namespace gavrix::platform
