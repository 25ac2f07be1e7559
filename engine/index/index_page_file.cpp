#include "engine/index/index_page_file.h"

#include <vector>

#include "engine/core/data_engine.h"

namespace gavrix {

namespace {

inline constexpr std::int32_t kPageBufferOverhead = 60;

class TPageBuffer final : public TBuffer {
 public:
  explicit TPageBuffer(TBufferedFile& owner, TTableContext& table, std::uint32_t page_size)
      : TBuffer(owner), table_(table), page_(page_size) {}

  TPage& Page() noexcept { return page_; }

  void Clear() override {
    TBuffer::Clear();
    std::vector<std::uint8_t> zero(page_.Image().size(), 0);
    page_.LoadImage(zero);
  }
  void LoadFrom(const std::uint8_t* slot) override {
    std::vector<std::uint8_t> plain(slot, slot + page_.Image().size());
    if (void* cipher = table_.CipherContext()) Engine().DecryptBuffer(cipher, plain);
    page_.LoadImage(plain);
  }
  void StoreTo(std::uint8_t* slot) override {
    TBuffer::StoreTo(slot);  // clears the modified and queued flags
    std::span<std::uint8_t> out(slot, page_.Image().size());
    page_.StoreImage(out);
    page_.Modified = false;
    if (void* cipher = table_.CipherContext()) Engine().EncryptBuffer(cipher, out);
  }

 private:
  TTableContext& table_;
  TPage page_;
};

}  // namespace

TIndexPageFile::TIndexPageFile(TIndexFile& index, std::string file_name, bool in_memory, TTableContext& table,
                               TFileRegistry& registry)
    : TBufferedFile(std::move(file_name), in_memory, table, registry), index_(index) {
  index_.SetCipher(TCipherContext{table.CipherContext(), 0});
}

TIndexPageFile::~TIndexPageFile() { pins_.clear(); }

std::unique_ptr<TBuffer> TIndexPageFile::NewBuffer() {
  return std::make_unique<TPageBuffer>(*this, Table(), index_.PageSize());
}

std::int32_t TIndexPageFile::InitialCapacity() const {
  return CacheCapacity(Engine().MaxTableIndexBufferSize(), Engine().MaxTableIndexBufferCount(), BufferSize(),
                       kPageBufferOverhead);
}

void TIndexPageFile::IncrementCount() { index_.GrowPageCount(); }

TPage& TIndexPageFile::Pin(std::uint32_t n) {
  if (n == 0 || n > PageCount()) RaiseCorrupt();
  TBufferHandle handle = GetBuffer(nullptr, false, TScanDirection::None, n);
  if (!handle) RaiseCorrupt();
  TPage& page = static_cast<TPageBuffer&>(*handle).Page();
  page.Number = n;
  pins_.emplace(&page, std::move(handle));
  return page;
}

TPage& TIndexPageFile::Append() {
  const std::uint32_t n = PageCount() + 1;
  TBufferHandle handle = GetBuffer(nullptr, false, TScanDirection::None, n);  // extends the file
  if (!handle) RaiseCorrupt();
  TPage& page = static_cast<TPageBuffer&>(*handle).Page();
  page.Number = n;
  page.Modified = true;
  pins_.emplace(&page, std::move(handle));
  return page;
}

void TIndexPageFile::Unpin(TPage& page) noexcept {
  auto it = pins_.find(&page);
  if (it == pins_.end()) return;
  if (page.Modified) it->second->MarkModified();
  pins_.erase(it);  // releases the pin; a modified buffer joins the dirty queue
}

void TIndexPageFile::Flush() {
  WriteDirtyBuffers();
  WriteDescriptors();
  WriteHeader(false);
}

void TIndexPageFile::Truncate(std::uint32_t page_count) {
  if (page_count == 0) TBufferedFile::Empty();
}

void TIndexPageFile::Empty() {
  TBufferedFile::Empty();
  index_.EmptyIndexFile();
}

void TIndexPageFile::CreateIndexFile() {
  CreateFile();
  index_.CreateHeader();
  std::vector<std::uint8_t> block(kIndexDataStart);
  index_.StoreHeaderImage(std::span(block).first(kIndexHeaderSize));
  index_.StoreDescriptorImage(std::span(block).subspan(kIndexHeaderSize));
  WriteAt(0, block.data(), static_cast<std::int64_t>(block.size()));
  index_.ClearModified();
  ResetStatistics();
}

void TIndexPageFile::OpenIndexFile() {
  Open();
  ReadHeader();
  index_.CheckHeader();
  std::vector<std::uint8_t> block(kIndexDescriptorBlockSize);
  ReadAt(kIndexHeaderSize, block.data(), static_cast<std::int64_t>(block.size()));
  index_.LoadDescriptorImage(block);
  ResetStatistics();
}

void TIndexPageFile::ReadHeader() {
  std::uint8_t image[kIndexHeaderSize];
  ReadAt(0, image, kIndexHeaderSize);
  index_.LoadHeaderImage(image);
}

bool TIndexPageFile::WriteHeader(bool force) {
  if (!force && !index_.HeaderModified()) return false;
  std::uint8_t image[kIndexHeaderSize];
  index_.StoreHeaderImage(image);
  WriteAt(0, image, kIndexHeaderSize);
  Table().MarkModified();
  return true;
}

void TIndexPageFile::MarkHeaderChanged() { index_.MarkHeaderChanged(); }

bool TIndexPageFile::HeaderChanged() {
  const std::uint32_t before = index_.Header().UpdateCount;
  ReadHeader();
  return index_.Header().UpdateCount != before;
}

bool TIndexPageFile::WriteDescriptors() {
  if (!index_.DescriptorsModified()) return false;
  std::vector<std::uint8_t> block(kIndexDescriptorBlockSize);
  index_.StoreDescriptorImage(block);
  WriteAt(kIndexHeaderSize, block.data(), static_cast<std::int64_t>(block.size()));
  index_.ClearModified();
  index_.MarkHeaderChanged();
  return true;
}

}  // namespace gavrix
