// A minimal file kind over TBufferedFile for cache tests: no header, blocks
// from offset 0, the block count taken from the file size at open and kept
// in memory afterwards.
#pragma once

#include <algorithm>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/core/errors.h"
#include "engine/files/buffered_file.h"

namespace gavrix::test {

// BlockSize is both the on-disk block size and the buffer size; Capacity sets the initial capacity
// and, divided by four with a floor of 1, the release threshold (Capacity 8 gives 2, Capacity 3
// gives 1).
struct TBlockFileSettings {
  std::int32_t BlockSize = 64;
  std::int32_t Capacity = 8;
  std::int32_t GrowBy = 4;
  std::int32_t ScanDepth = 4;
};

class TTestBlockFile : public TBufferedFile {
 public:
  TTestBlockFile(std::string name, TTableContext& table, TBlockFileSettings settings,
                 TFileRegistry& registry = FileRegistry())
      : TBufferedFile(std::move(name), false, table, registry), s_(settings) {}
  ~TTestBlockFile() override { Close(); }

  void Open() override {
    TBufferedFile::Open();
    // Integer division drops a partial trailing block: a 200-byte file with BlockSize 64 opens
    // with 3 blocks.
    count_ = GetFileSize() / s_.BlockSize;
    ResetStatistics();
  }
  void CreateFile() override {
    TBufferedFile::CreateFile();
    // The count lives only in memory, since WriteHeader writes nothing, so a new file starts at
    // zero.
    count_ = 0;
    ResetStatistics();
  }

  std::unique_ptr<TBuffer> NewBuffer() override { return std::make_unique<TBuffer>(*this); }
  [[noreturn]] void RaiseCorrupt() override {
    Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_FILECORRUPT, .ErrorTableName = GetFileName()});
  }
  void CheckFull() override {}
  // Besides Open and CreateFile, this is the only place count_ changes.
  void IncrementCount() override { ++count_; }
  std::int32_t InitialCapacity() const override { return s_.Capacity; }
  std::int32_t ReleaseThreshold() const override { return std::max(1, s_.Capacity / 4); }
  std::int32_t BlockSizeOnDisk() const override { return s_.BlockSize; }
  std::int32_t BufferSize() const override { return s_.BlockSize; }
  std::int64_t DataStart() const override { return 0; }
  std::int64_t BlockCount() const override { return count_; }
  std::uint32_t ChangeCounter() const override { return 0; }
  std::int32_t ScanDepth() const override { return s_.ScanDepth; }
  std::int32_t GrowBy() const override { return s_.GrowBy; }
  void ReadHeader() override {}
  bool WriteHeader(bool) override { return false; }
  void MarkHeaderChanged() override {}
  bool HeaderChanged() override { return false; }

  // Appends a block whose bytes are all `fill`.
  void AppendBlock(std::uint8_t fill) {
    // Asks the cache for block count_ + 1, one past the current count, and fills the whole data
    // area of the buffer it gets.
    TBufferHandle h = GetBuffer(nullptr, false, TScanDirection::None, count_ + 1);
    std::memset(h->Data(), fill, std::size_t(h->DataSize()));
    // Without this mark the cache would not treat the filled bytes as changed.
    h->MarkModified();
  }
  // The first byte of block n, read through the cache.
  std::uint8_t FirstByte(std::int64_t n, bool read_ahead = false,
                         TScanDirection direction = TScanDirection::None) {
    // read_ahead and direction pass straight to the cache, so tests can drive its read-ahead
    // through this call.
    TBufferHandle h = GetBuffer(nullptr, read_ahead, direction, n);
    return h->Data()[0];
  }

 private:
  TBlockFileSettings s_;
  std::int64_t count_ = 0;
};

}  // namespace gavrix::test
