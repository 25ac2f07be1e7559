// Order, keys and ranges through a server: every case runs the same calls
// of the cursor seam on a table of a server database (the remote cursor)
// and on an identical table of a local directory (the local cursor), and
// both must see the same records, flags and counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "engine/core/errors.h"
#include "engine/table/data_cursor.h"
#include "remote/remote_cursor.h"
#include "tests/engine/table/table_fixture.h"
#include "tests/remote/sales_server_fixture.h"

namespace gavrix::remote {
namespace {

using test::Field;
using test::IndexOn;
using test::Raised;

// Phones: ID integer (primary), State string(2), City string(20);
// "ste" on State without regard to case, "StateCity" on State and City.
TTableDefinition PhonesDefinition() {
  TTableDefinition def;
  def.Fields = {Field("ID", ftEngineInteger), Field("State", ftEngineString, 2), Field("City", ftEngineString, 20)};
  // Field numbers count from 1 (1 is ID, 2 State, 3 City). Index 0 has no name and is the only one
  // built with true; the cases select it by the name "Primary".
  def.Indexes[0] = IndexOn("", {1}, true);
  def.Indexes[1] = IndexOn("ste", {2}, false);
  // With no case, "ca" and "CA" are equal keys, so record 3 files among 1 and 5. In the expected
  // walks, equal keys come in ID order.
  def.Indexes[1].CaseInsensitive = true;
  def.Indexes[2] = IndexOn("StateCity", {2, 3}, false);
  // Counts the indexes after index 0: "ste" and "StateCity".
  def.SecondaryCount = 2;
  return def;
}

struct TPhone {
  std::int64_t id;
  const char* state;
  const char* city;
};
// One State in lower case: the no-case index files it with the others.
constexpr TPhone kPhones[] = {{1, "CA", "Los Angeles"}, {2, "NY", "New York"}, {3, "ca", "San Diego"},
                              {4, "TX", "Austin"},      {5, "CA", "Fresno"},   {6, "WA", "Seattle"},
                              {7, "NY", "Albany"},      {8, "TX", "Dallas"}};

// A key record: the named fields set, the others NULL.
TEngineCursor::TRecordBuffer Key(TEngineCursor& c, std::initializer_list<std::pair<const char*, TFieldValue>> values) {
  // The buffer comes from the cursor that will search with it, so it has that table's layout.
  TEngineCursor::TRecordBuffer record = c.NewRecordBuffer();
  for (const auto& [field, value] : values) c.SetField(record, field, value);
  return record;
}

// Where the cursor stands: the current ID, or bof / eof / "-" (between).
std::string At(TEngineCursor& c) {
  // ID is expected to hold an std::int64_t; std::get throws std::bad_variant_access on any other
  // alternative.
  if (c.OnRecord()) return std::to_string(std::get<std::int64_t>(c.GetField("ID")));
  // "-" is the case of neither bof nor eof off a record, as right after DeleteCurrent.
  return c.Bof() ? "bof" : c.Eof() ? "eof" : "-";
}

// The IDs from the current record on (Next after each), then where it ends.
std::string Walk(TEngineCursor& c) {
  std::string out;
  // Ends once Next leaves the records, so the result ends in "eof" after a full walk.
  while (c.OnRecord()) {
    out += At(c) + " ";
    c.Next();
  }
  return out + At(c);
}

// Moves before it prints, so the record current on entry is not listed. From eof, the first Prior
// lands on the last record, which gives "8 7 6 5 4 3 2 1 bof".
std::string WalkBack(TEngineCursor& c) {
  std::string out;
  while (c.Prior()) out += At(c) + " ";
  return out + At(c);
}

// One Next or Prior: " ID" when it moved onto a record, " !where" when not.
std::string Step(TEngineCursor& c, bool forward) {
  // The " !" form keeps a failed step apart from a successful one that stands at the same place.
  const bool moved = forward ? c.Next() : c.Prior();
  return (moved ? " " : " !") + At(c);
}

std::string Count(TEngineCursor& c) { return "n=" + std::to_string(c.RecordCount()); }

// writes marks a case that changes the table; a read-only cursor skips it.
struct TCase {
  std::string name;
  std::function<std::string(TEngineCursor&)> run;
  std::string expected;
  bool writes = false;
};

// Built once on first use and shared by every parameter of the suite.
const std::vector<TCase>& Cases() {
  static const std::vector<TCase> cases = {
      {"natural order, first to last and back",
       [](TEngineCursor& c) {
         c.SetIndex(TEngineCursor::kNaturalOrder);
         c.First();
         const std::string forward = Walk(c);
         // forward is taken into a variable first. The operands of one + chain have no fixed
         // evaluation order, so WalkBack could otherwise run before Walk.
         return forward + " | " + WalkBack(c) + " | " + std::to_string(c.CurrentIndex());
       },
       "1 2 3 4 5 6 7 8 eof | 8 7 6 5 4 3 2 1 bof | -1"},
      {"index by name, any case",
       [](TEngineCursor& c) {
         // "STE" selects "ste": names match without regard to case. The cursor stays at bof, and
         // index 1 is reported.
         c.SetIndex("STE");
         const std::string index = std::to_string(c.CurrentIndex()) + " " + At(c);
         c.First();
         return index + " | " + Walk(c);
       },
       "1 bof | 1 3 5 2 7 4 8 6 eof"},
      {"last, then prior",
       [](TEngineCursor& c) {
         // StateCity keeps case, and "ca" sorts after every upper-case State. Last is therefore
         // record 3, and stepping back gives WA Seattle 6, TX Dallas 8, TX Austin 4.
         c.SetIndex("StateCity");
         c.Last();
         std::string out = At(c) + " |";
         for (int i = 0; i < 3; ++i) out += Step(c, false);
         return out;
       },
       "3 | 6 8 4"},
      {"prior from the first record",
       [](TEngineCursor& c) {
         c.SetIndex("Primary");
         c.First();
         // Taken before the forward step for the same reason of order. A failed Prior leaves bof,
         // and the Next after it lands on 1.
         const std::string back = Step(c, false);
         return back + " |" + Step(c, true);
       },
       " !bof | 1"},
      {"find exact",
       [](TEngineCursor& c) {
         c.SetIndex("Primary");
         std::string out = c.FindKey(Key(c, {{"ID", std::int64_t(5)}})) ? At(c) : "!";
         // A failed FindKey leaves the cursor on the record it stood on (5), so the next step
         // lands on 6.
         out += c.FindKey(Key(c, {{"ID", std::int64_t(42)}})) ? " found" : " missing " + At(c);
         return out + " |" + Step(c, true);
       },
       "5 missing 5 | 6"},
      {"find nearest",
       [](TEngineCursor& c) {
         c.SetIndex("StateCity");
         // City is left NULL, so the key stands before every NY record and lands on NY Albany (7).
         // "OH" has no match, and the search lands on the next key, TX Austin (4).
         std::string out = c.FindNearest(Key(c, {{"State", std::string("NY")}}), 1) ? At(c) : "!";
         out += c.FindNearest(Key(c, {{"State", std::string("OH")}}), 1) ? " " + At(c) : " !";
         // Lower case sorts after upper case here: "zz" is past every key.
         out += c.FindNearest(Key(c, {{"State", std::string("zz")}}), 1) ? " found" : " past " + At(c);
         // From eof, WalkBack lists the whole index reversed, starting at the lower-case "ca"
         // record 3.
         return out + " | " + WalkBack(c);
       },
       "7 4 past eof | 3 6 8 4 2 7 1 5 bof"},
      {"find a compound key",
       [](TEngineCursor& c) {
         c.SetIndex("StateCity");
         const auto key = Key(c, {{"State", std::string("TX")}, {"City", std::string("Dallas")}});
         std::string out = c.FindKey(key) ? At(c) : "!";
         // Both fields must match. TX Waco is absent, so this FindKey fails even though TX keys
         // exist.
         out += c.FindKey(Key(c, {{"State", std::string("TX")}, {"City", std::string("Waco")}})) ? " found" : " none";
         return out;
       },
       "8 none"},
      {"find on the no-case index",
       [](TEngineCursor& c) {
         c.SetIndex("ste");
         // "ca" finds the first record of the no-case group, 1 and not 3. The walk then runs
         // through the whole index, because no range is set.
         std::string out = c.FindKey(Key(c, {{"State", std::string("ca")}})) ? At(c) : "!";
         return out + " | " + Walk(c);
       },
       "1 | 1 3 5 2 7 4 8 6 eof"},
      {"range of one key, both cases",
       [](TEngineCursor& c) {
         c.SetIndex("ste");
         const auto ca = Key(c, {{"State", std::string("ca")}});
         // The same key at both ends covers "CA" and "ca" alike. After SetRange the cursor is at
         // bof, and RecordCount counts only the range: 3.
         c.SetRange(ca, 1, ca, 1);
         std::string out = At(c) + " " + Count(c) + " | ";
         c.First();
         out += Walk(c) + " | ";
         c.Last();
         out += At(c);
         out += " " + WalkBack(c) + " | ";
         c.CancelRange();
         return out + Count(c);
       },
       "bof n=3 | 1 3 5 eof | 5 3 1 bof | n=8"},
      {"range over a compound index by its first field",
       [](TEngineCursor& c) {
         c.SetIndex("StateCity");
         // Keys with City NULL bound only State, so the range takes every NY and TX record: 7 2 4
         // 8.
         c.SetRange(Key(c, {{"State", std::string("NY")}}), 1, Key(c, {{"State", std::string("TX")}}), 1);
         c.First();
         return Count(c) + " | " + Walk(c);
       },
       "n=4 | 7 2 4 8 eof"},
      {"finds stay inside a range",
       [](TEngineCursor& c) {
         c.SetIndex("Primary");
         // As the expected "3 4 5 6" shows, both ends are inside with these 0 arguments. FindKey
         // on 7 fails even though 7 exists, and FindNearest on 1 lands on 3, the range's first
         // record.
         c.SetRange(Key(c, {{"ID", std::int64_t(3)}}), 0, Key(c, {{"ID", std::int64_t(6)}}), 0);
         std::string out = c.FindKey(Key(c, {{"ID", std::int64_t(7)}})) ? "found" : "outside";
         out += c.FindNearest(Key(c, {{"ID", std::int64_t(1)}})) ? " " + At(c) : " !";
         return out + " | " + Walk(c);
       },
       "outside 3 | 3 4 5 6 eof"},
      {"an index change ends the range",
       [](TEngineCursor& c) {
         c.SetIndex("ste");
         const auto tx = Key(c, {{"State", std::string("TX")}});
         c.SetRange(tx, 1, tx, 1);
         const std::string in_range = Count(c);
         // Choosing another index drops the range, so the count is back to 8.
         c.SetIndex("Primary");
         c.First();
         return in_range + " | " + Count(c) + " " + At(c);
       },
       "n=2 | n=8 1"},
      {"delete",
       [](TEngineCursor& c) {
         c.SetIndex("Primary");
         c.FindKey(Key(c, {{"ID", std::int64_t(3)}}));
         // After the delete the cursor is on no record ("-") and the count is 7. Next then lands
         // on 4, the record after the deleted 3.
         c.DeleteCurrent();
         std::string out = At(c) + " " + Count(c) + " |";
         out += Step(c, true);
         c.First();
         return out + " | " + Walk(c);
       },
       "- n=7 | 4 | 1 2 4 5 6 7 8 eof", true},
      {"delete inside a range, then step back",
       [](TEngineCursor& c) {
         c.SetIndex("ste");
         const auto ca = Key(c, {{"State", std::string("CA")}});
         c.SetRange(ca, 1, ca, 1);
         c.First();
         // First lands on 1 and Next on 3, the second CA record in ID order. After the delete, 2
         // records stay in range, and Prior goes back to 1.
         c.Next();
         c.DeleteCurrent();
         std::string out = Count(c);
         out += Step(c, false);
         c.CancelRange();
         return out + " | " + Count(c);
       },
       "n=2 1 | n=7", true},
  };
  return cases;
}

// dir_, sales_dir_ and remote_ come from the base fixture; sales_dir_ is the server database's
// directory.
class RemoteNavigationTest : public TSalesServerTest {
 protected:
  void SetUp() override {
    TSalesServerTest::SetUp();
    InstallLocalSessions();
    local_dir_ = dir_.Path() / "local";
    std::filesystem::create_directories(local_dir_);
    // One local session builds both tables and opens every local cursor.
    writer_ = std::make_unique<test::TOwnSession>();
  }
  void TearDown() override {
    // The remote database and the local session are released before the base TearDown runs.
    sales_.reset();
    writer_.reset();
    TSalesServerTest::TearDown();
  }

  // The phone table, made afresh in `directory` by a local session.
  void MakePhones(const std::filesystem::path& directory) {
    TDataDirectory& d = (*writer_)->OpenDirectory(directory.string());
    // Dropped first so that each case starts from the same eight records.
    if (d.TableExists("Phones")) TDataCursor(d, "Phones", true).DeleteTable();
    TDataCursor c(d, "Phones", true);
    c.CreateTable(PhonesDefinition());
    c.OpenTable();
    for (const TPhone& p : kPhones) {
      TEngineCursor::TRecordBuffer r = c.NewRecordBuffer();
      c.InitializeRecord(r);
      c.SetField(r, "ID", p.id);
      c.SetField(r, "State", std::string(p.state));
      c.SetField(r, "City", std::string(p.city));
      c.AppendRecord(r);
    }
    // The building cursor is closed before any case cursor opens the table.
    c.CloseTable();
  }
  std::unique_ptr<TEngineCursor> LocalCursor(const std::filesystem::path& directory) {
    auto c = std::make_unique<TDataCursor>((*writer_)->OpenDirectory(directory.string()), "Phones");
    c->OpenTable();
    return c;
  }
  std::unique_ptr<TEngineCursor> RemoteCursor(bool read_only = false) {
    // The remote database is opened on first use and kept for every later case until TearDown.
    if (!sales_) sales_ = remote_->OpenRemoteDatabase("Sales", false);
    auto c = sales_->NewCursor("Phones", false, read_only);
    c->OpenTable();
    return c;
  }

  std::filesystem::path local_dir_;
  std::unique_ptr<test::TOwnSession> writer_;
  std::shared_ptr<TEngineDatabase> sales_;
};

// How the remote cursor reads: one record per request; several per
// request (read-ahead entries, each with its position); a read-only cursor
// by record blocks, whose records carry no position.
struct TReading {
  const char* name;
  std::int32_t read_ahead;
  bool read_only;
};

// Each TReading runs every case once through the remote cursor.
class RemoteNavigationCasesTest : public RemoteNavigationTest, public ::testing::WithParamInterface<TReading> {};

TEST_P(RemoteNavigationCasesTest, RemoteCursorSeesWhatTheLocalCursorSees) {
  const TReading reading = GetParam();
  for (const TCase& c : Cases()) {
    if (c.writes && reading.read_only) continue;
    SCOPED_TRACE(c.name);
    // Both tables are rebuilt for each case, so a delete cannot reach the next case.
    MakePhones(local_dir_);
    MakePhones(sales_dir_);
    std::string local, remote;
    {
      // Each block destroys its cursor before the next one opens the table.
      auto cursor = LocalCursor(local_dir_);
      local = c.run(*cursor);
    }
    {
      auto cursor = RemoteCursor(reading.read_only);
      // Set after OpenTable, before the case's first move.
      cursor->SetReadAhead(reading.read_ahead);
      remote = c.run(*cursor);
    }
    // Local is checked against the expected text and remote against local, so a failure shows
    // which side differs.
    EXPECT_EQ(local, c.expected);
    EXPECT_EQ(remote, local);
  }
}

// The name field becomes the suffix of each instantiated test's name.
INSTANTIATE_TEST_SUITE_P(Readings, RemoteNavigationCasesTest,
                         ::testing::Values(TReading{"OneByOne", 1, false}, TReading{"ReadAhead", 3, false},
                                           TReading{"RecordBlocks", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Refresh reads what another session wrote meanwhile, and says so when the
// record is gone; locally and through the server alike.
TEST_F(RemoteNavigationTest, RefreshSeesAnotherSessionsChange) {
  for (const bool through_server : {false, true}) {
    SCOPED_TRACE(through_server ? "remote" : "local");
    const std::filesystem::path where = through_server ? sales_dir_ : local_dir_;
    MakePhones(where);
    auto reader = through_server ? RemoteCursor() : LocalCursor(where);
    test::TOwnSession other;
    // The writer runs in a session of its own, apart from the reader's session.
    TDataCursor writer(other->OpenDirectory(where.string()), "Phones");
    writer.OpenTable();

    reader->SetIndex("Primary");
    ASSERT_TRUE(reader->FindKey(Key(*reader, {{"ID", std::int64_t(4)}})));
    ASSERT_TRUE(writer.FindKey(Key(writer, {{"ID", std::int64_t(4)}})));
    writer.EditRecord();
    TEngineCursor::TRecordBuffer changed = writer.Current();
    writer.SetField(changed, "City", std::string("Round Rock"));
    writer.ModifyRecord(changed);
    // Until Refresh, the reader still holds the City it read before the change.
    EXPECT_EQ(reader->GetField("City"), TFieldValue(std::string("Austin")));
    reader->Refresh();
    EXPECT_EQ(reader->GetField("City"), TFieldValue(std::string("Round Rock")));

    writer.DeleteCurrent();
    // The cursor keeps its place: Next reads the record after the gone one.
    EXPECT_EQ(Raised([&] { reader->Refresh(); }).ErrorCode(), GAVRIX_KEYORRECDELETED);
    // The count already leaves out the record the other session deleted.
    EXPECT_EQ(reader->RecordCount(), 7);
    EXPECT_TRUE(reader->Next());
    EXPECT_EQ(At(*reader), "5");
  }
}

}  // namespace
}  // namespace gavrix::remote
