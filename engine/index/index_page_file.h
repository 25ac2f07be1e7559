// TIndexPageFile: the index file on disk (or in the in-memory file registry)
// under the block cache. It is the TBufferedFile of the index file kind and
// the page store of its TIndexFile:
//
//   block on disk     index page size
//   buffer data size  index page size - 13 (the page header lives in TPage)
//   first block       25088 (after the header and the descriptor block)
//   overhead charged  60 bytes per buffer; ScanDepth 2, GrowBy 4, release threshold 1
//   corrupt error     GAVRIX_INDEXCORRUPT (8965)
//
// Each buffer (TPageBuffer) is one TPage: a pin of a page is the pin of its
// buffer, taken by Pin and Append and given back by Unpin. Pages are decrypted when loaded
// from the read area and encrypted in the copy written (the table's cipher),
// expanded by the B-tree on first use and compressed again when stored.
// The header and the descriptor block are read and written through the file
// at offsets 0 and 512.
#pragma once

#include <memory>

#include "engine/files/buffered_file.h"
#include "engine/index/index_file.h"

namespace gavrix {

class TIndexPageFile final : public TBufferedFile, public TPageStore {
 public:
  TIndexPageFile(TIndexFile& index, std::string file_name, bool in_memory, TTableContext& table,
                 TFileRegistry& registry = FileRegistry());
  ~TIndexPageFile() override;

  // Creates the file with the index file's header and descriptors.
  void CreateIndexFile();
  // Opens it: header, version and signature, descriptors.
  void OpenIndexFile();

  // TPageStore
  std::uint32_t PageSize() const noexcept override { return index_.PageSize(); }
  std::uint32_t PageCount() const noexcept override { return index_.PageCount(); }
  TPage& Pin(std::uint32_t n) override;
  TPage& Append() override;
  void Unpin(TPage& page) noexcept override;
  void Flush() override;
  void Truncate(std::uint32_t page_count) override;

  // TBufferedFile
  std::string GetFileName() const override { return index_.TableName(); }
  std::unique_ptr<TBuffer> NewBuffer() override;
  [[noreturn]] void RaiseCorrupt() override { index_.RaiseCorrupt(); }
  void CheckFull() override { index_.CheckRoom(1); }
  void IncrementCount() override;
  std::int32_t InitialCapacity() const override;
  std::int32_t ReleaseThreshold() const override { return 1; }
  std::int32_t BlockSizeOnDisk() const override { return static_cast<std::int32_t>(index_.PageSize()); }
  std::int32_t BufferSize() const override { return static_cast<std::int32_t>(index_.PageSize() - kPageHeaderSize); }
  std::int64_t DataStart() const override { return kIndexDataStart; }
  std::int64_t BlockCount() const override { return index_.PageCount(); }
  std::uint32_t ChangeCounter() const override { return index_.Header().UpdateCount; }
  std::int32_t ScanDepth() const override { return 2; }
  std::int32_t GrowBy() const override { return 4; }
  void ReadHeader() override;
  bool WriteHeader(bool force) override;
  void MarkHeaderChanged() override;
  bool HeaderChanged() override;
  bool WriteDescriptors() override;
  void Empty() override;

 private:
  TIndexFile& index_;
};

}  // namespace gavrix
