#include "app/core/record_pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/core/local_tables.h"
#include "app/core/status_log.h"
#include "app/core/structure_mapping.h"
#include "engine/table/table_verifier.h"
#include "samples/sample_tables.h"
#include "tests/support/temp_dir.h"

namespace gavrix::app {
namespace {

namespace fs = std::filesystem;

// The two ends of a copy as the transfer sets them up: the source table
// open, the destination created from its mapped structure and open
// exclusively, destination field i taking source field i.
struct TCopyEnds {
  TCopyEnds(const fs::path& source_dir, const std::string& item, const fs::path& dest_dir, const std::string& name)
      : dest("DestTable") {
    source.SetDatabaseName(source_dir.string());
    source.SetTableName(item);
    source.Open();
    dest.SetDatabaseName(dest_dir.string());
    dest.SetTableName(name);
    dest.SetExclusive(true);
    MapStructure(source, item, dest.FieldDefs(), dest.IndexDefs(), log);
    dest.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", nullptr, "", "");
    dest.Open();
    for (int i = 0; i < source.FieldCount(); ++i) fields.push_back(i);
  }
  ~TCopyEnds() {
    dest.Close();
    source.Close();
  }

  bde::TSourceTable source;
  TGavrixTable dest;
  TStatusLog log;
  std::vector<int> fields;
};

class RecordPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(source_dir_);
    fs::create_directories(dest_dir_);
  }

  test::TTempDir dir_;
  fs::path source_dir_ = dir_.Path() / "source", dest_dir_ = dir_.Path() / "dest";
};

// The BLOB buffers of the slots, records in flight and records appended
// alike, stay within the bound: a ring whose slots kept their buffers once
// appended would hold the memos of its last kRingSlots records. The calling
// thread waits until the reader has filled the slots to the bound before it
// appends anything, so the bound is met whatever the two threads' speeds;
// then every memo arrives whole, in order.
TEST_F(RecordPipeline, HoldsNoMoreBlobBytesThanItsBound) {
  constexpr std::int32_t kRecords = 300;
  constexpr std::size_t kMemo = 80 << 10;
  static_assert(kMemo > TRecordPipeline::kKeptBlobBytes &&
                kRecords * kMemo > TRecordPipeline::kMaxBlobBytesHeld + 32 * kMemo);
  samples::WriteBenchDbf(source_dir_ / "memos.dbf", kRecords, kMemo, 1);
  std::size_t peak = 0;
  {
    TCopyEnds ends(source_dir_, "memos.dbf", dest_dir_, "memos");
    TRecordPipeline pipeline(ends.source, ends.fields, ends.dest);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pipeline.PeakBlobBytesHeld() < TRecordPipeline::kMaxBlobBytesHeld) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the reader stopped short of the bound";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<std::string> warnings;
    std::int32_t posted = 0;
    while (pipeline.PostNext(warnings)) ++posted;
    EXPECT_EQ(posted, kRecords);
    EXPECT_TRUE(warnings.empty());
    peak = pipeline.PeakBlobBytesHeld();
  }
  // One record alone may pass the bound.
  EXPECT_LE(peak, TRecordPipeline::kMaxBlobBytesHeld + 2 * kMemo);

  TLocalTables tables(dest_dir_.string(), "");
  EXPECT_EQ(VerifyTable(tables.Directory(), "memos"), std::vector<std::string>{});
  TGavrixTable check;
  check.SetDatabaseName(dest_dir_.string());
  check.SetTableName("memos");
  check.Open();
  ASSERT_EQ(check.RecordCount(), kRecords);
  std::int32_t r = 0;
  for (check.First(); !check.Eof(); check.Next(), ++r) {
    const std::string memo = check.FieldByName("NOTES").Value().AsBytes();
    ASSERT_EQ(memo.size(), kMemo) << "record " << r;
    ASSERT_EQ(memo.rfind("Record " + std::to_string(r) + ":", 0), 0u) << "record " << r;
  }
  EXPECT_EQ(r, kRecords);
}

// A source that can no longer be read in the middle of a table (its file
// cut short after it was opened), far beyond the records in flight: the
// records read before the failure are appended, in order, and then the
// reader's own error comes out, as when one thread reads and appends.
TEST_F(RecordPipeline, AReaderFailingMidTableDeliversTheRecordsBeforeItThenItsError) {
  constexpr std::int32_t kRecords = 3000;
  samples::WriteOrdersDb(source_dir_ / "orders.db", kRecords);
  TCopyEnds ends(source_dir_, "orders.db", dest_dir_, "orders");
  bde::TSourceTable serial;
  serial.SetDatabaseName(source_dir_.string());
  serial.SetTableName("orders.db");
  serial.Open();
  fs::resize_file(source_dir_ / "orders.db", fs::file_size(source_dir_ / "orders.db") / 2);

  // What one thread meets: the records before the failure, then its error.
  std::vector<std::int32_t> expected;
  std::string error;
  try {
    for (serial.First(); !serial.Eof(); serial.Next())
      expected.push_back(std::int32_t(serial.Fields(0).Value().AsInteger()));
  } catch (const std::exception& e) {
    error = e.what();
  }
  ASSERT_FALSE(error.empty()) << "the cut source read to its end";
  ASSERT_GT(expected.size(), 2 * TRecordPipeline::kRingSlots);
  ASSERT_LT(expected.size(), std::size_t(kRecords));

  std::string raised;
  std::size_t posted = 0;
  {
    TRecordPipeline pipeline(ends.source, ends.fields, ends.dest);
    std::vector<std::string> warnings;
    try {
      while (pipeline.PostNext(warnings)) ++posted;
    } catch (const std::exception& e) {
      raised = e.what();
    }
    EXPECT_TRUE(pipeline.RefusedRecord().empty());  // the append refused nothing
    EXPECT_FALSE(pipeline.PostNext(warnings));       // and nothing comes after the error
  }
  EXPECT_EQ(raised, error);
  EXPECT_EQ(posted, expected.size());
  std::vector<std::int32_t> copied;
  auto& dest = ends.dest;
  for (dest.First(); !dest.Eof(); dest.Next()) copied.push_back(std::int32_t(dest.Fields(0).Value().AsInteger()));
  EXPECT_EQ(copied, expected);
}

}  // namespace
}  // namespace gavrix::app
