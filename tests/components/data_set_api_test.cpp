// The dataset as an application uses it: order, keys, ranges, moves,
// delete, refresh, copy on append, display labels and the events. One
// table of cases, each run on a table of a local directory and on a table
// of a database on a server started on 127.0.0.1.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "components/gavrix_table.h"
#include "engine/core/errors.h"
#include "tests/remote/sales_server_fixture.h"
#include "tests/support/raised.h"

namespace gavrix {
namespace {

// Whether a case runs against the local directory or the remote "Sales" database.
enum class TWhere { Local, Remote };

// kPeople also fixes the Id of each person: Ada is 1 and Ken is 6. Cities mix capitalised and
// lower-case spellings on purpose, to exercise ByCity's case-insensitive order.
struct TPerson {
  const char* Name;
  const char* City;
};
// Id (AUTOINC, the primary index) numbers them in this order.
const TPerson kPeople[] = {{"Ada Lovelace", "London"},     {"Alan Turing", "Manchester"},
                           {"Grace Hopper", "New York"},   {"Edsger Dijkstra", "amsterdam"},
                           {"Barbara Liskov", "Boston"},   {"Ken Thompson", "berkeley"}};

// The forward declaration is needed because TApiCase's function takes the fixture, while the
// fixture's parameter type contains TApiCase.
class TDataSetApiTest;
struct TApiCase {
  const char* Name;
  std::function<void(TDataSetApiTest&, TGavrixTable&)> Run;
};

// The fixture's parameter is a (where, case) pair. The server fixture provides dir_ and the
// "Remote" session.
class TDataSetApiTest : public remote::TSalesServerTest,
                        public ::testing::WithParamInterface<std::tuple<TWhere, TApiCase>> {
 protected:
  void SetUp() override {
    remote::TSalesServerTest::SetUp();
    local_dir_ = dir_.Path() / "local";
    std::filesystem::create_directories(local_dir_);
    auto t = Table();
    t->FieldDefs().Add(1, "Id", ftAutoInc, 0, false);
    t->FieldDefs().Add(2, "Name", ftString, 30, true);
    t->FieldDefs().Add(3, "City", ftString, 20, false);
    t->FieldDefs().Add(4, "Note", ftMemo, 0, false, {}, {}, {}, "Notes");
    t->IndexDefs().Add("Key", "Id", {ixPrimary, ixUnique});
    t->IndexDefs().Add("ByName", "Name", {ixUnique});
    t->IndexDefs().Add("ByCity", "City;Name", {ixCaseInsensitive});
    t->CreateTable(0, 1, 0, false, "", "", 4096, 512, -1, "", nullptr, "", "");
    t->Open();
    for (const TPerson& p : kPeople) {
      t->Append();
      t->FieldByName("Name").SetValue(TValue::Text(p.Name));
      t->FieldByName("City").SetValue(TValue::Text(p.City));
      t->FieldByName("Note").SetValue(TValue::Text(std::string("About ") + p.Name));
      t->Post();
    }
  }

 public:
  // A table component on the phone table, local or on the server.
  std::unique_ptr<TGavrixTable> Table() {
    auto t = std::make_unique<TGavrixTable>("People");
    if (std::get<TWhere>(GetParam()) == TWhere::Remote) {
      t->SetSessionName("Remote");
      t->SetDatabaseName("Sales");
    } else {
      t->SetDatabaseName(local_dir_.string());
    }
    t->SetTableName("people");
    return t;
  }
  // Returns the field's current value as text, so numbers like Id compare as strings such as "6".
  static std::string Text(TGavrixTable& t, const char* field) { return t.FieldByName(field).Value().AsText(); }
  // The names from the current record to the end.
  static std::vector<std::string> Names(TGavrixTable& t) {
    // This walks the cursor forward and leaves it at Eof.
    std::vector<std::string> names;
    for (; !t.Eof(); t.Next()) names.push_back(Text(t, "Name"));
    return names;
  }
  // Builds one text value per key field, in the order given.
  static std::vector<TValue> Key(std::initializer_list<const char*> texts) {
    std::vector<TValue> key;
    for (const char* s : texts) key.push_back(TValue::Text(s));
    return key;
  }

 private:
  std::filesystem::path local_dir_;
};

using TNames = std::vector<std::string>;

// Each case gets a freshly opened table, in Id order and on the first record. Every case runs once
// locally and once remotely.
const TApiCase kCases[] = {
    {"IndexNameOrdersTheRecords",
     [](TDataSetApiTest&, TGavrixTable& t) {
       // ByName orders by the full name; clearing the index name returns to the primary Id order,
       // back on the first record.
       t.SetIndexName("ByName");
       EXPECT_EQ(TDataSetApiTest::Names(t),
                 (TNames{"Ada Lovelace", "Alan Turing", "Barbara Liskov", "Edsger Dijkstra", "Grace Hopper",
                         "Ken Thompson"}));
       t.SetIndexName("");
       EXPECT_EQ(TDataSetApiTest::Text(t, "Name"), "Ada Lovelace") << "the primary index: Id order";
       t.Last();
       EXPECT_EQ(TDataSetApiTest::Text(t, "Id"), "6");
     }},
    {"IndexFieldNamesChooseTheIndexWithoutCase",
     [](TDataSetApiTest&, TGavrixTable& t) {
       // The field list is matched without case to ByCity, whose first field is City. IndexName
       // stays empty because the order was chosen by fields, and cities sort without case:
       // amsterdam, berkeley, Boston, London, Manchester, New York.
       t.SetIndexFieldNames("city");
       EXPECT_EQ(t.IndexName(), "");
       EXPECT_EQ(TDataSetApiTest::Names(t), (TNames{"Edsger Dijkstra", "Ken Thompson", "Barbara Liskov",
                                                    "Ada Lovelace", "Alan Turing", "Grace Hopper"}));
       EXPECT_EQ(test::ErrorOf([&] { t.SetIndexFieldNames("Note"); }), "People: No index for fields 'Note'");
     }},
    {"FindKeyAndFindNearest",
     [](TDataSetApiTest&, TGavrixTable& t) {
       t.SetIndexName("ByName");
       // RecNo counts positions in the current order, not Ids. In ByName order Grace Hopper is
       // fifth, even though her Id is 3.
       EXPECT_TRUE(t.FindKey(TDataSetApiTest::Key({"Grace Hopper"})));
       EXPECT_EQ(TDataSetApiTest::Text(t, "City"), "New York");
       EXPECT_EQ(t.RecNo(), 5);
       EXPECT_FALSE(t.FindKey(TDataSetApiTest::Key({"Nobody"})));
       EXPECT_EQ(TDataSetApiTest::Text(t, "City"), "New York") << "a failed find does not move";
       // FindNearest stops on the first key at or after "B", which is Barbara Liskov. A key past
       // every name, such as "Z", leaves the table at Eof.
       EXPECT_TRUE(t.FindNearest(TDataSetApiTest::Key({"B"})));
       EXPECT_EQ(TDataSetApiTest::Text(t, "Name"), "Barbara Liskov");
       EXPECT_FALSE(t.FindNearest(TDataSetApiTest::Key({"Z"})));
       EXPECT_TRUE(t.Eof());
       // Two key fields of the no-case index.
       t.SetIndexName("ByCity");
       EXPECT_TRUE(t.FindKey(TDataSetApiTest::Key({"LONDON", "ADA LOVELACE"})));
       EXPECT_EQ(TDataSetApiTest::Text(t, "Id"), "1");
     }},
    {"RangeCountsAndWalksItsRecordsOnly",
     [](TDataSetApiTest&, TGavrixTable& t) {
       t.SetIndexName("ByCity");
       // The range bounds compare without case. "b" ≤ "berkeley" ≤ "Boston" ≤ "BOSTON" lets in Ken
       // and Barbara and nothing else. RecNo then counts within the range, so the last record is
       // 2.
       t.SetRange(TDataSetApiTest::Key({"b"}), TDataSetApiTest::Key({"BOSTON"}));
       EXPECT_TRUE(t.Ranged());
       EXPECT_EQ(t.RecordCount(), 2);
       EXPECT_EQ(TDataSetApiTest::Names(t), (TNames{"Ken Thompson", "Barbara Liskov"}));
       t.Last();
       EXPECT_EQ(t.RecNo(), 2);
       EXPECT_FALSE(t.FindKey(TDataSetApiTest::Key({"London"}))) << "outside the range";
       t.CancelRange();
       EXPECT_EQ(t.RecordCount(), 6);
       // From "M" to "N" only Manchester qualifies, because "New York" sorts after "N".
       t.SetRange(TDataSetApiTest::Key({"M"}), TDataSetApiTest::Key({"N"}));
       EXPECT_EQ(t.RecordCount(), 1);
       t.SetIndexName("ByName");  // a new order ends the range
       EXPECT_FALSE(t.Ranged());
       EXPECT_EQ(t.RecordCount(), 6);
     }},
    {"LastPriorBofAndMoveBy",
     [](TDataSetApiTest&, TGavrixTable& t) {
       EXPECT_TRUE(t.Bof());
       // From record 1, moving by 2 reaches Grace Hopper at record 3. From there, moving by -10
       // can go back only 2 records, and that count is what MoveBy returns.
       EXPECT_EQ(t.MoveBy(2), 2);
       EXPECT_FALSE(t.Bof());
       EXPECT_EQ(t.RecNo(), 3);
       EXPECT_EQ(TDataSetApiTest::Text(t, "Name"), "Grace Hopper");
       EXPECT_EQ(t.MoveBy(-10), -2);
       EXPECT_TRUE(t.Bof());
       t.Last();
       std::vector<std::string> back;
       for (; !t.Bof(); t.Prior()) back.push_back(TDataSetApiTest::Text(t, "Id"));
       EXPECT_EQ(back, (TNames{"6", "5", "4", "3", "2", "1"}));
     }},
    {"LocateWithAndWithoutAnIndex",
     [](TDataSetApiTest&, TGavrixTable& t) {
       // No index on Name without case: the records are read.
       EXPECT_TRUE(t.Locate("Name", TDataSetApiTest::Key({"grace hopper"}), loCaseInsensitive));
       // The case-insensitive Locate found Grace Hopper without an index.
       EXPECT_EQ(TDataSetApiTest::Text(t, "Id"), "3");
       // ByCity fits; the order stays the primary one.
       EXPECT_TRUE(t.Locate("City;Name", TDataSetApiTest::Key({"BOSTON", "barbara liskov"}), loCaseInsensitive));
       EXPECT_EQ(TDataSetApiTest::Text(t, "Id"), "5");
       EXPECT_EQ(t.RecNo(), 5);
       t.Next();
       EXPECT_EQ(TDataSetApiTest::Text(t, "Id"), "6");
       // Locate searches the whole table, not just from the current record. Standing on Id 6, it
       // still finds Edsger (Id 4) by the prefix "Ed".
       EXPECT_TRUE(t.Locate("Name", TDataSetApiTest::Key({"Ed"}), loPartialKey));
       EXPECT_EQ(TDataSetApiTest::Text(t, "Name"), "Edsger Dijkstra");
       EXPECT_FALSE(t.Locate("City", TDataSetApiTest::Key({"Paris"})));
       EXPECT_EQ(TDataSetApiTest::Text(t, "Name"), "Edsger Dijkstra") << "not found: the dataset stays";
     }},
    {"DeleteStandsOnTheNextRecord",
     [](TDataSetApiTest&, TGavrixTable& t) {
       int before = 0, after = 0;
       t.BeforeDelete = [&](TGavrixDataSet&) { ++before; };
       // AfterDelete counts a call only when a record is current afterwards, so an expected count
       // of 2 means neither delete left the table at Eof.
       t.AfterDelete = [&](TGavrixDataSet& d) { after += d.Eof() ? 0 : 1; };
       t.SetIndexName("ByName");
       ASSERT_TRUE(t.FindKey(TDataSetApiTest::Key({"Alan Turing"})));
       // Deleting Alan Turing leaves the table on the next name, Barbara Liskov. Deleting the last
       // name, Ken Thompson, leaves it on the record before.
       t.Delete();
       EXPECT_EQ(TDataSetApiTest::Text(t, "Name"), "Barbara Liskov");
       t.Last();
       t.Delete();
       EXPECT_EQ(TDataSetApiTest::Text(t, "Name"), "Grace Hopper") << "the last one gone: the new last";
       EXPECT_EQ(t.RecordCount(), 4);
       EXPECT_EQ(before, 2);
       EXPECT_EQ(after, 2);
       t.Append();
       t.Delete();  // a new record is only cancelled
       EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
       EXPECT_EQ(t.RecordCount(), 4);
     }},
    {"RefreshSeesAnotherWriter",
     [](TDataSetApiTest& test, TGavrixTable& t) {
       // A second component on the same table edits its first record. t keeps showing London until
       // it refreshes.
       auto other = test.Table();
       other->Open();
       other->Edit();
       other->FieldByName("City").SetValue(TValue::Text("Cambridge"));
       other->Post();
       EXPECT_EQ(TDataSetApiTest::Text(t, "City"), "London");
       t.Refresh();
       EXPECT_EQ(TDataSetApiTest::Text(t, "City"), "Cambridge");
     }},
    {"CopyOnAppendCopiesTheCurrentRecord",
     [](TDataSetApiTest&, TGavrixTable& t) {
       t.SetCopyOnAppend(true);
       t.Last();
       // The copy is taken from Ken Thompson, the last record. Every field is copied, memo
       // included, except the autoincrement Id, which stays NULL until Post numbers the record 7.
       t.Append();
       EXPECT_EQ(TDataSetApiTest::Text(t, "City"), "berkeley");
       EXPECT_TRUE(t.FieldByName("Id").IsNull()) << "the engine numbers the copy";
       t.FieldByName("Name").SetValue(TValue::Text("Dennis Ritchie"));
       t.Post();
       EXPECT_EQ(TDataSetApiTest::Text(t, "Id"), "7");
       EXPECT_EQ(TDataSetApiTest::Text(t, "Note"), "About Ken Thompson");
       t.SetCopyOnAppend(false);
       t.Append();
       EXPECT_TRUE(t.FieldByName("City").IsNull());
       t.Cancel();
       // Both values stay whole: the copy wrote a value of its own.
       t.Prior();
       EXPECT_EQ(TDataSetApiTest::Text(t, "Note"), "About Ken Thompson");
     }},
    {"PostEventsAndPostErrorActions",
     [](TDataSetApiTest&, TGavrixTable& t) {
       std::vector<std::string> events;
       // OnNewRecord sets City on every appended record, which is why the retried record later
       // reads Nowhere.
       t.OnNewRecord = [&](TGavrixDataSet& d) {
         events.push_back("new");
         d.FieldByName("City").SetValue(TValue::Text("Nowhere"));
       };
       t.BeforePost = [&](TGavrixDataSet&) { events.push_back("before"); };
       t.AfterPost = [&](TGavrixDataSet&) { events.push_back("after"); };
       TDataAction answer = TDataAction::daFail;
       t.OnPostError = [&](TGavrixDataSet& d, const std::exception& e, TDataAction& action) {
         events.push_back(std::string("error ") + (dynamic_cast<const EGavrixEngineError*>(&e) ? "engine" : "other"));
         action = answer;
         if (answer == TDataAction::daRetry) d.FieldByName("Name").SetValue(TValue::Text("Someone Else"));
       };
       // Each call appends a record whose Name duplicates the unique ByName key, so Post raises a
       // key violation.
       auto duplicate = [&] {
         t.Append();
         t.FieldByName("Name").SetValue(TValue::Text("Ada Lovelace"));
         t.Post();
       };
       // With daFail the engine error comes back with its code, and the record stays in insert
       // state.
       EXPECT_EQ(test::CodeOf(duplicate), GAVRIX_KEYVIOL);
       EXPECT_EQ(t.State(), TDataSetState::dsInsert) << "a failed post keeps the record";
       t.Cancel();
       answer = TDataAction::daAbort;
       // With daAbort the error becomes EAbort instead.
       EXPECT_THROW(duplicate(), EAbort);
       t.Cancel();
       answer = TDataAction::daRetry;
       // With daRetry the handler renames the record before Post tries again, and the second
       // attempt succeeds. The event list shows BeforePost is not fired again for the retry:
       // "after" follows straight on "error engine".
       duplicate();
       EXPECT_EQ(TDataSetApiTest::Text(t, "Name"), "Someone Else");
       EXPECT_EQ(TDataSetApiTest::Text(t, "City"), "Nowhere");
       EXPECT_EQ(events, (TNames{"new", "before", "error engine", "new", "before", "error engine", "new", "before",
                                 "error engine", "after"}));
     }},
    {"EventsAroundOpenAndDisplayLabels",
     [](TDataSetApiTest& test, TGavrixTable& t) {
       // Without automatic labels, the label is just the field name.
       EXPECT_EQ(t.FieldByName("Note").DisplayLabel(), "Note");
       auto u = test.Table();
       std::vector<std::string> events;
       // The handlers record "open?" or "closed?" if the component is in the wrong state when they
       // run.
       u->BeforeOpen = [&](TGavrixDataSet& d) { events.push_back(d.Active() ? "open?" : "before"); };
       u->AfterOpen = [&](TGavrixDataSet& d) { events.push_back(d.Active() ? "after" : "closed?"); };
       u->SetAutoDisplayLabels(true);
       u->Open();
       EXPECT_EQ(events, (TNames{"before", "after"}));
       // Automatic labels take the "Notes" text given to the field in SetUp. A field given no such
       // text, like City, keeps its own name.
       EXPECT_EQ(u->FieldByName("Note").DisplayLabel(), "Notes");
       EXPECT_EQ(u->FieldByName("City").DisplayLabel(), "City");
     }},
};

TEST_P(TDataSetApiTest, Operation) {
  // The case's component is separate from the one SetUp used to fill the table.
  auto t = Table();
  t->Open();
  std::get<TApiCase>(GetParam()).Run(*this, *t);
}

// Two locations times eleven cases make 22 tests, named like Local_FindKeyAndFindNearest.
INSTANTIATE_TEST_SUITE_P(
    LocalAndRemote, TDataSetApiTest,
    ::testing::Combine(::testing::Values(TWhere::Local, TWhere::Remote), ::testing::ValuesIn(kCases)),
    [](const auto& info) {
      return std::string(std::get<TWhere>(info.param) == TWhere::Local ? "Local_" : "Remote_") +
             std::get<TApiCase>(info.param).Name;
    });

}  // namespace
}  // namespace gavrix
