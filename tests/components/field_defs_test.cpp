/*
 * Tests for the field and index definition lists. Each test builds a TGavrixFieldDefs or
 * TGavrixIndexDefs, some with an owner name that prefixes certain error messages. ErrorOf returns
 * the exact message a call raised, or empty text when the call succeeds. The field tests cover
 * size checks per type, property storage, name rules and change notification. The index tests
 * cover how descending fields and the expression option are derived and how an index is chosen for
 * a list of fields.
 */
#include "components/field_defs.h"

#include <gtest/gtest.h>

#include "components/index_defs.h"
#include "engine/core/errors.h"
#include "tests/support/raised.h"

namespace gavrix {
namespace {

using test::ErrorOf;

// Each case adds a new field. A rejected size must raise "Invalid field size" and leave Count
// unchanged, so the list grows only after the size check passes. For example, ftString takes 512
// but not 513, and ftInteger and ftMemo take only 0.
TEST(FieldDefs, AddValidatesSizesAndLeavesTheListUnchangedOnFailure) {
  struct Case {
    TFieldType type;
    std::int32_t size;
    bool ok;
  };
  const Case cases[] = {
      {ftString, 0, true},   {ftString, 512, true}, {ftString, 513, false}, {ftInteger, 0, true},
      {ftInteger, 4, false}, {ftBCD, 4, true},      {ftBCD, 33, false},     {ftGuid, 38, true},
      {ftBytes, -1, false},  {ftMemo, 0, true},     {ftMemo, 10, false},    {ftVarBytes, 512, true},
  };
  TGavrixFieldDefs defs;
  int n = 0;
  for (const auto& c : cases) {
    // The names F0, F1, ... keep every Add distinct, so only the size can make one fail.
    std::string name = "F" + std::to_string(n++);
    std::size_t before = defs.Count();
    std::string err = ErrorOf([&] { defs.Add(1, name, c.type, c.size, false); });
    EXPECT_EQ(err, c.ok ? "" : "Invalid field size") << name;
    EXPECT_EQ(defs.Count(), before + (c.ok ? 1 : 0)) << name;
    if (c.ok) {
      EXPECT_EQ(defs.Find(name).Size(), c.size);
    }
  }
}

// A required field shows faRequired in Attributes. Changing the data type replaces the size with
// that type's own value: 20 for ftString and 38 for ftGuid.
TEST(FieldDefs, AddFillsEveryPropertyAndTypeResetsSize) {
  TGavrixFieldDefs defs("DestTable");
  auto& d = defs.Add(3, "Qty", ftInteger, 0, true, "1", "0", "99", "quantity", fcUpperCase, 5);
  EXPECT_EQ(d.FieldNo(), 3);
  EXPECT_TRUE(d.Required());
  EXPECT_EQ(d.Attributes(), TFieldAttributes{faRequired});
  EXPECT_EQ(d.DefaultValue(), "1");
  EXPECT_EQ(d.MinValue(), "0");
  EXPECT_EQ(d.MaxValue(), "99");
  EXPECT_EQ(d.Description(), "quantity");
  EXPECT_EQ(d.CharCase(), fcUpperCase);
  EXPECT_EQ(d.Compression(), 5);
  d.SetDataType(ftString);
  EXPECT_EQ(d.Size(), 20);
  d.SetDataType(ftGuid);
  EXPECT_EQ(d.Size(), 38);
  // A bad size stays stored after the error.
  EXPECT_EQ(ErrorOf([&] { d.SetSize(600); }), "Invalid field size");
  EXPECT_EQ(d.Size(), 600);
}

// Names compare without case: "NAME" next to "Name" is a duplicate, and Find("name") returns the
// object at defs[0]. The owner name prefixes the missing-name and not-found messages but not the
// duplicate message. Without an owner the message has no prefix.
TEST(FieldDefs, NameErrorsAndOwnerPrefix) {
  TGavrixFieldDefs defs("DestTable");
  defs.Add(1, "Name", ftString, 10, false);
  EXPECT_EQ(ErrorOf([&] { defs.Add(2, "", ftString, 10, false); }), "DestTable: Field name missing");
  EXPECT_EQ(ErrorOf([&] { defs.Add(2, "NAME", ftString, 10, false); }), "A component named NAME already exists");
  EXPECT_EQ(defs.Count(), 1u);
  EXPECT_EQ(ErrorOf([&] { defs.Find("nope"); }), "DestTable: Field 'nope' not found");
  EXPECT_EQ(&defs.Find("name"), &defs[0]);
  defs[0].SetName("NAME");  // a change of case of its own name is allowed
  EXPECT_EQ(defs[0].Name(), "NAME");
  TGavrixFieldDefs unnamed;
  EXPECT_EQ(ErrorOf([&] { unnamed.Add(1, "", ftString, 1, false); }), "Field name missing");
}

// Add reports one change for the whole new definition, not one per property it fills. A setter
// that really changes a value reports one more. Setting a property to its current value reports
// nothing. Assign copies size and default value too.
TEST(FieldDefs, ChangesAreReportedOncePerUpdateBracket) {
  TGavrixFieldDefs defs;
  int changes = 0;
  defs.OnChange = [&] { ++changes; };
  defs.Add(1, "A", ftString, 10, false, "x", "", "", "", fcNoChange, 0);
  EXPECT_EQ(changes, 1);
  defs[0].SetSize(11);
  EXPECT_EQ(changes, 2);
  defs[0].SetCompression(0);  // same value: nothing
  EXPECT_EQ(changes, 2);
  TGavrixFieldDefs copy;
  copy.Assign(defs);
  EXPECT_EQ(copy[0].Size(), 11);
  EXPECT_EQ(copy[0].DefaultValue(), "x");
}

// Giving "Name" as descending fields adds ixDescending to the options. ixDescending without
// descending fields makes every field descending, so DescFields becomes "A;B". Setting Fields on
// an expression index drops ixExpression. An unnamed primary index displays as "<Primary>". The
// duplicate check ignores case, and the failed Add leaves the count at 4.
TEST(IndexDefs, DescendingAndExpressionRules) {
  TGavrixIndexDefs defs("DestTable");
  auto& by_name = defs.Add("ByName", "Name;City", {ixUnique}, "Name");
  EXPECT_EQ(by_name.Options(), (TIndexOptions{ixUnique, ixDescending}));
  EXPECT_EQ(by_name.DescFields(), "Name");

  auto& all_desc = defs.Add("AllDesc", "A;B", {ixDescending});
  EXPECT_EQ(all_desc.DescFields(), "A;B");

  auto& expr = defs.Add("Expr", "", {ixExpression});
  expr.SetFields("Last;First");
  EXPECT_FALSE(expr.Options().Contains(ixExpression));
  EXPECT_EQ(expr.Fields(), "Last;First");

  auto& primary = defs.Add("", "Id", {ixPrimary, ixUnique}, "", icFull, true);
  EXPECT_EQ(primary.DisplayName(), "<Primary>");
  EXPECT_EQ(primary.Compression(), icFull);
  EXPECT_TRUE(primary.NoKeyStatistics());

  EXPECT_EQ(ErrorOf([&] { defs.Add("byname", "X", {}); }), "DestTable: Duplicate index name 'byname'");
  EXPECT_EQ(defs.Count(), 4u);
  EXPECT_EQ(ErrorOf([&] { defs.Find("Other"); }), "DestTable: Index 'Other' not found");
}

// With true as the second argument, only the ixCaseInsensitive index ABC is considered. Field
// lists compare without case and must match exactly or as a leading run followed by ';'. So "A"
// finds Exact ("a") rather than the earlier AB, and "A;B" fails against "A;BC". The expression
// index E is never chosen. Find returns nullptr when nothing fits, while GetIndexForFields raises.
TEST(IndexDefs, IndexForFields) {
  TGavrixIndexDefs defs;
  defs.Add("E", "", {ixExpression});
  defs.Add("AB", "A;B", {});
  defs.Add("ABC", "A;BC", {ixCaseInsensitive});
  defs.Add("Exact", "a", {});
  EXPECT_EQ(defs.FindIndexForFields("A", false)->Name(), "Exact");
  EXPECT_EQ(defs.FindIndexForFields("A;B", false)->Name(), "AB");
  EXPECT_EQ(defs.FindIndexForFields("A;B", true), nullptr);  // "A;BC" does not continue with ";"
  EXPECT_EQ(defs.FindIndexForFields("a", true)->Name(), "ABC");
  EXPECT_EQ(ErrorOf([&] { defs.GetIndexForFields("Z", false); }), "No index for fields 'Z'");
}

}  // namespace
}  // namespace gavrix
