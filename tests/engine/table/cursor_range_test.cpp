// Order, keys and ranges of a local table, used through the cursor seam
// the dataset components see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/errors.h"
#include "engine/table/data_cursor.h"
#include "engine/table/table_verifier.h"
#include "tests/engine/table/table_fixture.h"

namespace gavrix::test {
namespace {

// State (string 2), City (string 20), Code (integer, the primary index);
// "ByPlace" on State, City without case, "ByState" on State with case.
TTableDefinition Places() {
  // Field numbers start at 1, so Code is field 3 and the primary index is on Code.
  TTableDefinition def;
  def.Fields = {Field("State", ftEngineString, 2), Field("City", ftEngineString, 20), Field("Code", ftEngineInteger)};
  def.Indexes[0] = IndexOn("", {3}, true);
  def.SecondaryCount = 2;
  def.Indexes[1] = IndexOn("ByPlace", {1, 2}, false);
  // A case-insensitive index collates "ca" with "CA"; ByState keeps them apart.
  def.Indexes[1].CaseInsensitive = true;
  def.Indexes[2] = IndexOn("ByState", {1}, false);
  return def;
}

struct TPlace {
  const char* State;
  const char* City;
  int Code;
};
// Fresno's lowercase "ca" is what tells the two State indexes apart.
const TPlace kPlaces[] = {{"CA", "Los Angeles", 213}, {"NY", "New York", 212}, {"CA", "San Francisco", 415},
                          {"TX", "Austin", 512},      {"ca", "Fresno", 559},   {"NY", "Buffalo", 716},
                          {"AZ", "Phoenix", 602}};

// A bound: the values of the first key fields, and how many count (0: all).
struct TBound {
  // Each value is text, converted to the field's kind by SetText.
  std::vector<std::string> Values;
  std::size_t Fields;
};

struct TRangeCase {
  const char* Name;
  const char* Index;
  TBound From, To;
  std::vector<int> Codes;  // in index order
};

// Traced through kPlaces: CA ignoring case gives Fresno, Los Angeles and San Francisco in City
// order (559, 213, 415); with case, Fresno drops out; the compound bounds from (CA, los angeles)
// to (NY, Buffalo) leave out Fresno, before Los Angeles, and New York, after Buffalo; a lower
// bound above the upper bound gives nothing.
const TRangeCase kRanges[] = {
    {"NoCaseUpper", "ByPlace", {{"CA"}, 1}, {{"CA"}, 1}, {559, 213, 415}},
    {"NoCaseLower", "ByPlace", {{"ca"}, 1}, {{"ca"}, 1}, {559, 213, 415}},
    {"WithCase", "ByState", {{"CA"}, 1}, {{"CA"}, 1}, {213, 415}},
    {"CompoundKeys", "ByPlace", {{"CA", "los angeles"}, 2}, {{"NY", "Buffalo"}, 2}, {213, 415, 716}},
    {"AllFieldsOfTheBound", "ByPlace", {{"AZ", "Phoenix"}, 0}, {{"CA", "Fresno"}, 0}, {602, 559}},
    {"Primary", "Primary", {{"400"}, 1}, {{"600"}, 1}, {415, 512, 559}},
    {"Empty", "ByPlace", {{"CB"}, 1}, {{"CZ"}, 1}, {}},
    {"Reversed", "Primary", {{"600"}, 1}, {{"400"}, 1}, {}},
};

// Each case gets a fresh table holding the seven places, appended in natural order.
class TCursorRangeTest : public TTableTest, public ::testing::WithParamInterface<TRangeCase> {
 protected:
  void SetUp() override {
    TTableTest::SetUp();
    Create("places", Places());
    local_ = Open("places");
    for (const TPlace& p : kPlaces) {
      auto r = c().NewRecordBuffer();
      c().InitializeRecord(r);
      c().SetField(r, "State", std::string(p.State));
      c().SetField(r, "City", std::string(p.City));
      c().SetField(r, "Code", std::int64_t(p.Code));
      c().AppendRecord(r);
    }
  }
  void TearDown() override {
    local_.reset();
    // The table must verify with no problems once the cursor is closed.
    EXPECT_EQ(VerifyTable(*directory_, "places"), std::vector<std::string>{});
    TTableTest::TearDown();
  }
  // Everything below goes through the seam.
  TEngineCursor& c() { return *local_; }
  // A record holding the bound's values in the current index's key fields.
  TEngineCursor::TRecordBuffer KeyRecord(const TBound& b) {
    auto r = c().NewRecordBuffer();
    // The bound's values fill the first key fields of the current index; other fields keep the new
    // buffer's contents.
    const TIndexDescriptor index = c().Indexes().at(std::size_t(c().CurrentIndex()));
    for (std::size_t i = 0; i < b.Values.size(); ++i) SetText(r, index.FieldNumbers[i], b.Values[i]);
    return r;
  }
  // The value a text stands for in the field's kind.
  void SetText(std::span<std::uint8_t> r, int field, const std::string& text) {
    // TextValue turns text such as "400" into the integer the Code field holds.
    c().SetField(r, field, TextValue(*c().Layout().FieldByNumber(field), text));
  }
  int Code() { return int(std::get<std::int64_t>(c().GetField("Code"))); }
  std::vector<int> Forward() {
    std::vector<int> codes;
    for (c().First(); c().OnRecord(); c().Next()) codes.push_back(Code());
    return codes;
  }
  std::vector<int> Backward() {
    std::vector<int> codes;
    // Inserting at the front turns the backward walk back into index order, comparable with Codes.
    for (c().Last(); c().OnRecord(); c().Prior()) codes.insert(codes.begin(), Code());
    return codes;
  }
  void SetRange(const TRangeCase& r) {
    c().SetRange(KeyRecord(r.From), r.From.Fields, KeyRecord(r.To), r.To.Fields);
  }

  std::unique_ptr<TDataCursor> local_;
};

TEST_P(TCursorRangeTest, WalksCountsAndFindsInsideTheRangeOnly) {
  const TRangeCase& r = GetParam();
  c().SetIndex(std::string_view(r.Index));
  SetRange(r);
  EXPECT_TRUE(c().Bof());
  EXPECT_EQ(Forward(), r.Codes);
  EXPECT_FALSE(c().OnRecord());
  const bool walked = !r.Codes.empty();
  // Eof and Bof after a walk are checked only when the range holds records.
  EXPECT_TRUE(!walked || c().Eof()) << "walked off the end";
  EXPECT_EQ(Backward(), r.Codes);
  EXPECT_TRUE(!walked || c().Bof()) << "walked off the start";
  EXPECT_EQ(c().RecordCount(), std::int64_t(r.Codes.size()));
  std::uint64_t n = 0;
  // Position counts from 1 inside the range.
  for (c().First(); c().OnRecord(); c().Next()) EXPECT_EQ(c().Position(), ++n);

  // A key before the range finds its first record as the nearest; one
  // beyond it finds nothing.
  c().SetIndex(0);
  // SetIndex cancels the range, so all seven records count again.
  EXPECT_EQ(c().RecordCount(), std::int64_t(std::size(kPlaces))) << "SetIndex ends the range";
  c().SetIndex(std::string_view(r.Index));
  SetRange(r);
  const TIndexDescriptor index = c().Indexes().at(std::size_t(c().CurrentIndex()));
  auto lowest = c().NewRecordBuffer();
  EXPECT_EQ(c().FindNearest(lowest, 1), !r.Codes.empty());
  if (!r.Codes.empty()) {
    EXPECT_EQ(Code(), r.Codes.front());
  }
  auto highest = c().NewRecordBuffer();
  // "9999" is above every Code and "ZZ" above every State in the data, so the key lies beyond
  // every range and FindNearest ends at Eof.
  SetText(highest, index.FieldNumbers[0], index.FieldNumbers[0] == 3 ? "9999" : "ZZ");
  EXPECT_FALSE(c().FindNearest(highest, 1));
  EXPECT_TRUE(c().Eof());
  // Each record of the range is found through the primary index, then looked up in the range's
  // index by its whole record; where keys repeat, as with CA in ByState, the first record of that
  // key is found, so only key fields are compared.
  for (int code : r.Codes) {
    c().SetIndex(0);
    auto key = c().NewRecordBuffer();
    c().SetField(key, "Code", std::int64_t(code));
    ASSERT_TRUE(c().FindKey(key));
    const TEngineCursor::TRecordBuffer found = c().Current();
    c().SetIndex(std::string_view(r.Index));
    SetRange(r);
    // The first record of the key: the same key fields.
    EXPECT_TRUE(c().FindKey(found)) << code;
    for (std::size_t i = 0; i < index.KeyFieldCount(); ++i)
      EXPECT_EQ(c().GetField(index.FieldNumbers[i]), c().GetField(found, index.FieldNumbers[i])) << code;
  }
  c().CancelRange();
  EXPECT_EQ(c().RecordCount(), std::int64_t(std::size(kPlaces)));
}

TEST_P(TCursorRangeTest, DeletingInsideTheRangeStepsToTheNeighbours) {
  const TRangeCase& r = GetParam();
  // Only NoCaseUpper, NoCaseLower, CompoundKeys and Primary have three records.
  if (r.Codes.size() < 3) GTEST_SKIP() << "needs a record with neighbours in the range";
  c().SetIndex(std::string_view(r.Index));
  SetRange(r);
  c().First();
  c().Next();
  // Deleting the second record leaves the cursor off any record; Next then reaches the third. For
  // NoCaseUpper, 213 goes, Next gives 415, and 559, 415 remain.
  c().DeleteCurrent();
  EXPECT_FALSE(c().OnRecord());
  ASSERT_TRUE(c().Next());
  EXPECT_EQ(Code(), r.Codes[2]);
  std::vector<int> rest = r.Codes;
  rest.erase(rest.begin() + 1);
  EXPECT_EQ(Forward(), rest);
  EXPECT_EQ(c().RecordCount(), std::int64_t(rest.size()));
  c().CancelRange();
  EXPECT_EQ(c().RecordCount(), std::int64_t(std::size(kPlaces)) - 1);
}

INSTANTIATE_TEST_SUITE_P(Ranges, TCursorRangeTest, ::testing::ValuesIn(kRanges),
                         [](const auto& info) { return std::string(info.param.Name); });

using TCursorSeamTest = TTableTest;

TEST_F(TCursorSeamTest, IndexesRefreshAndMisuseNameTheTable) {
  Create("places", Places());
  auto local = Open("places");
  TEngineCursor& c = *local;
  const std::vector<TIndexDescriptor> indexes = c.Indexes();
  ASSERT_EQ(indexes.size(), 3u);
  EXPECT_EQ(indexes[1].IndexName, "ByPlace");
  EXPECT_TRUE(indexes[1].CaseInsensitive);
  // Index names match without case, and "Primary" names index 0.
  c.SetIndex(std::string_view("bystate"));
  EXPECT_EQ(c.CurrentIndex(), 2);
  c.SetIndex(std::string_view("Primary"));
  EXPECT_EQ(c.CurrentIndex(), 0);
  // Nothing to delete or refresh yet; a range needs an index.
  EXPECT_EQ(Raised([&] { c.DeleteCurrent(); }).ErrorCode(), GAVRIX_NOCURRREC);
  c.SetIndex(TEngineCursor::kNaturalOrder);
  auto r = c.NewRecordBuffer();
  // A range needs an index, so natural order is refused with GAVRIX_OUTOFRANGE.
  EXPECT_EQ(Raised([&] { c.SetRange(r, 1, r, 1); }).ErrorCode(), GAVRIX_OUTOFRANGE);
  c.SetField(r, "Code", std::int64_t(1));
  c.AppendRecord(r);
  // Another cursor deletes the record: Refresh says so.
  auto other = Open("places");
  // The appended record is the table's only one, so the other cursor deletes exactly the record c
  // is on.
  other->First();
  other->DeleteCurrent();
  const EGavrixEngineError e = Raised([&] { c.Refresh(); });
  EXPECT_EQ(e.ErrorCode(), GAVRIX_KEYORRECDELETED);
  EXPECT_NE(std::string(e.what()).find("places"), std::string::npos) << e.what();
}

}  // namespace
}  // namespace gavrix::test
