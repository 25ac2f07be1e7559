/*
 * Checks TDataPassword's digest and check value, and that Assign shares the owner's cipher context
 * without owning it. Also checks the session's password list: empty and duplicate passwords are
 * skipped, removed passwords are retired and the same object is reused when added again. Lookup by
 * check value walks the active list, and the password callback can add the missing password.
 */
#include "engine/core/data_password.h"

#include <gtest/gtest.h>

#include "tests/support/hex.h"

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"

namespace gavrix {
namespace {

using test::Hex;

TEST(DataPassword, CheckValueOfAKnownPassword) {
  TDataPassword pw;
  pw.SetPassword("secret");
  // Case matters: "Secret" yields a different digest, so its check value does not match.
  EXPECT_EQ(Hex(pw.Digest()), "5ebe2294ecd0e0f08eab7690d2a6ee69");
  // Blowfish-CBC of the digest under itself, as any standard implementation computes it.
  TDigest check = pw.CheckValue();
  EXPECT_EQ(Hex(check), "10887f89094e9b7e8a84dfad7c96ff6c");
  EXPECT_TRUE(pw.MatchesCheckValue(check.data()));

  TDataPassword other;
  other.SetPassword("Secret");  // differs only in case
  EXPECT_FALSE(other.MatchesCheckValue(check.data()));
}

TEST(DataPassword, AssignBorrowsTheContext) {
  TDataPassword owner;
  owner.SetPassword("pw");
  EXPECT_GT(owner.Context().Size, 0);
  {
    TDataPassword table;
    // Assign copies the text and points at the owner's context; Size 0 marks it as borrowed.
    table.Assign(owner);
    EXPECT_EQ(table.Context().Data, owner.Context().Data);
    EXPECT_EQ(table.Context().Size, 0);
    EXPECT_EQ(table.Text(), "pw");
  }  // the borrower's destruction must not free the owner's context
  EXPECT_TRUE(owner.MatchesCheckValue(owner.CheckValue().data()));
}

TEST(SessionPasswords, AddRemoveReuseTheSameObject) {
  TDataSession session(1);
  // An empty password is not added, and adding "alpha" twice keeps one entry.
  session.AddPassword("");
  EXPECT_TRUE(session.Passwords().Active().empty());
  session.AddPassword("alpha");
  session.AddPassword("alpha");
  ASSERT_EQ(session.Passwords().Active().size(), 1u);
  const TDataPassword* first = session.Passwords().Active()[0].get();
  void* ctx = first->Context().Data;

  // Removal moves the password to the retired list; adding the same text again takes that object
  // and its context back.
  session.RemovePassword("alpha");
  EXPECT_TRUE(session.Passwords().Active().empty());
  EXPECT_EQ(session.Passwords().Retired().size(), 1u);
  session.AddPassword("alpha");
  ASSERT_EQ(session.Passwords().Active().size(), 1u);
  EXPECT_EQ(session.Passwords().Active()[0].get(), first);
  EXPECT_EQ(first->Context().Data, ctx);
  EXPECT_TRUE(session.Passwords().Retired().empty());

  session.AddPassword("beta");
  // Removing an absent password changes nothing; RemoveAllPasswords retires both alpha and beta.
  session.RemovePassword("gamma");  // not there: nothing
  session.RemoveAllPasswords();
  EXPECT_TRUE(session.Passwords().Active().empty());
  EXPECT_EQ(session.Passwords().Retired().size(), 2u);
}

TEST(SessionPasswords, FindByCheckValueWalksTheActiveListInOrder) {
  TDataSession session(1);
  TDataPassword table;
  table.SetPassword("right");
  TDigest check = table.CheckValue();
  session.AddPassword("wrong");
  // Only "wrong" is active, so no password matches the check value of "right".
  EXPECT_EQ(session.Passwords().FindByCheckValue(check.data()), nullptr);
  int asked = 0;
  session.SetPasswordCallback([&](TDataSession& s) {
    ++asked;
    s.AddPassword("right");
    return true;
  });
  // AskForPassword returns the callback's result; the callback added "right", so the lookup now
  // finds it.
  EXPECT_TRUE(session.AskForPassword());
  const TDataPassword* found = session.Passwords().FindByCheckValue(check.data());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Text(), "right");
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace gavrix
