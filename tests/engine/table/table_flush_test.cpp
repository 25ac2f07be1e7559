/*
 * Checks FlushTable against a real data file and a companion index file whose header writes are
 * counted. The data file's change counter, read from its first four bytes, shows whether a flush
 * wrote the data header. It goes up once per flush that writes records or the index header, and
 * stays put when nothing changed or the table is read-only. Inside a transaction only the
 * in-memory counter and an index mark move.
 */
#include "engine/table/table_flush.h"

#include <gtest/gtest.h>

#include "engine/table/record.h"
#include "tests/support/block_file.h"
#include "tests/support/data_file_fixture.h"
#include "tests/support/temp_dir.h"

namespace gavrix {
namespace {

using test::FieldDef;

// A companion file whose header write is observable.
class THeaderFile : public test::TTestBlockFile {
 public:
  using TTestBlockFile::TTestBlockFile;
  // Writes only when forced or marked changed, then clears the flag, so a second flush with no
  // changes writes nothing; the result tells FlushTable whether a write happened.
  bool WriteHeader(bool force) override {
    bool write = force || changed;
    writes += write;
    changed = false;
    return write;
  }
  void MarkHeaderChanged() override { ++marks; }
  bool changed = false;
  int writes = 0, marks = 0;
};

class TableFlushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = test::CreateDataFile(dir_.File("t.dat"), table_, {FieldDef("A", 6)}, {}, registry_);
    index_ = std::make_unique<THeaderFile>(dir_.File("t.idx"), table_, test::TBlockFileSettings{}, registry_);
    index_->CreateFile();
  }
  std::uint32_t CounterOnDisk() {
    std::uint32_t counter = 0;
    data_->ReadAt(0, &counter, 4);
    return counter;
  }
  void AddRecord() {
    TBufferHandle h = data_->NewRecordSlot();
    // Gives the new slot record ID 1, leaving one changed record for the next flush.
    static_cast<TRecord&>(*h).SetRecordID(1);
  }

  test::TTempDir dir_;
  TFileRegistry registry_;
  TSimpleTableContext table_;
  std::unique_ptr<TDataFile> data_;
  std::unique_ptr<THeaderFile> index_;
};

TEST_F(TableFlushTest, WritesRecordsAndHeaderAndAdvancesTheCounter) {
  AddRecord();
  const std::uint32_t before = CounterOnDisk();
  FlushTable(table_, *data_, index_.get(), nullptr, {});
  EXPECT_EQ(CounterOnDisk(), before + 1);
  // One record went out in one write run, so the file ends right after it.
  EXPECT_EQ(data_->GetFileSize(), data_->DataStart() + data_->RecordSize());
  EXPECT_EQ(data_->Statistics().WriteRuns, 1);
  // Nothing changed: nothing written.
  FlushTable(table_, *data_, index_.get(), nullptr, {});
  EXPECT_EQ(CounterOnDisk(), before + 1);
}

TEST_F(TableFlushTest, AnIndexHeaderWriteAlsoAdvancesTheDataCounter) {
  const std::uint32_t before = CounterOnDisk();
  index_->changed = true;
  FlushTable(table_, *data_, index_.get(), nullptr, {});
  EXPECT_EQ(index_->writes, 1);
  EXPECT_EQ(CounterOnDisk(), before + 1);
}

TEST_F(TableFlushTest, ReadOnlyWritesNothingAndTransactionsOnlyMark) {
  AddRecord();
  const std::uint32_t before = CounterOnDisk();
  table_.read_only = true;
  FlushTable(table_, *data_, index_.get(), nullptr, {.ForceDataHeader = true});
  EXPECT_EQ(CounterOnDisk(), before);
  table_.read_only = false;

  table_.in_transaction = true;
  const std::uint32_t in_memory = data_->ChangeCounter();
  // Inside a transaction the forced headers are only marked: the counter moves in memory but not
  // on disk, and no record run is written.
  FlushTable(table_, *data_, index_.get(), nullptr, {.ForceDataHeader = true, .ForceIndexHeader = true});
  EXPECT_EQ(CounterOnDisk(), before);
  EXPECT_EQ(data_->ChangeCounter(), in_memory + 1);
  EXPECT_EQ(index_->marks, 1);
  EXPECT_EQ(data_->Statistics().WriteRuns, 0);

  table_.in_transaction = false;
  // Once the transaction ends, the held record goes out in one run and the on-disk counter passes
  // its old value.
  FlushTable(table_, *data_, index_.get(), nullptr, {.Trim = true});
  EXPECT_EQ(data_->Statistics().WriteRuns, 1);
  EXPECT_GT(CounterOnDisk(), before);
}

}  // namespace
}  // namespace gavrix
