#include "platform/guid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace gavrix::platform {
namespace {

TEST(Guid, TextFormVersionAndUniqueness) {
  const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string g = NewGuidText();
    ASSERT_EQ(g.size(), kGuidTextLength);
    ASSERT_TRUE(std::regex_match(g, form)) << g;
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_FALSE(ComputerName().empty());
  EXPECT_NE(ProcessId(), 0u);
  EXPECT_NE(ThreadId(), 0u);
}

}  // namespace
}  // namespace gavrix::platform
