/*
 * Joins the index's B-tree pages to the block cache by making each cache buffer a TPageBuffer that
 * is at once a TBuffer and a TPage, so the pin on a page is the pin on its buffer. Pin and Append
 * get a buffer through GetBuffer and detach the handle, which keeps the pin until Unpin hands the
 * page's Modified flag to the buffer and releases it. Loading decrypts a scratch copy when the
 * table has a cipher, and storing compresses the page into the slot and then encrypts that slot.
 * The header and the descriptor block bypass the cache: they are read and written directly at
 * offsets 0 and kIndexHeaderSize. Flush writes the dirty pages, then the descriptors, then the
 * header, and a descriptor write marks the header changed so the header follows it.
 */
#include "engine/index/index_page_file.h"

#include <vector>

#include "engine/core/data_engine.h"

namespace gavrix {

namespace {

// Charged per buffer on top of BufferSize when InitialCapacity turns the engine's index cache
// limits into a buffer count.
inline constexpr std::int32_t kPageBufferOverhead = 60;

// A cached page: the buffer keeps no data area of its own, its block is the
// page (image and expanded entries).
class TPageBuffer final : public TBuffer, public TPage {
 public:
  // TNoDataArea gives the buffer no storage of its own; the TPage part, sized to the index page,
  // holds the image and any expanded entries.
  explicit TPageBuffer(TBufferedFile& owner, TTableContext& table, std::uint32_t page_size)
      : TBuffer(owner, TNoDataArea{}), TPage(page_size), table_(table) {}

  // Both bases are reset, so a reused buffer keeps neither cache flags nor the entries of its
  // previous page.
  void Clear() override {
    TBuffer::Clear();
    TPage::Clear();
  }
  // With a cipher the slot is copied into plain_ and decrypted there, so the cache's read area
  // keeps the encrypted bytes while the page gets plain ones.
  void LoadFrom(const std::uint8_t* slot) override {
    const std::size_t size = Image().size();
    if (void* cipher = table_.CipherContext()) {
      plain_.assign(slot, slot + size);
      Engine().DecryptBuffer(cipher, plain_);
      LoadImage(plain_);
    } else {
      LoadImage(std::span(slot, size));
    }
  }
  // StoreImage compresses any expanded entries before it copies the image, and encryption runs
  // last, on the written copy only, so the page's own image stays plain for further use.
  void StoreTo(std::uint8_t* slot) override {
    TBuffer::StoreTo(slot);  // clears the modified and queued flags
    std::span<std::uint8_t> out(slot, Image().size());
    StoreImage(out);
    TPage::Modified = false;
    if (void* cipher = table_.CipherContext()) Engine().EncryptBuffer(cipher, out);
  }

 private:
  TTableContext& table_;
  std::vector<std::uint8_t> plain_;  // decryption scratch of an encrypted table
};

}  // namespace

TIndexPageFile::TIndexPageFile(TIndexFile& index, std::string file_name, bool in_memory, TTableContext& table,
                               TFileRegistry& registry)
    : TBufferedFile(std::move(file_name), in_memory, table, registry), index_(index) {
  // The index file takes the table's cipher context, the same one the page buffers use.
  index_.SetCipher(TCipherContext{table.CipherContext(), 0});
}

TIndexPageFile::~TIndexPageFile() = default;

std::unique_ptr<TBuffer> TIndexPageFile::NewBuffer() {
  return std::make_unique<TPageBuffer>(*this, Table(), index_.PageSize());
}

std::int32_t TIndexPageFile::InitialCapacity() const {
  return CacheCapacity(Engine().MaxTableIndexBufferSize(), Engine().MaxTableIndexBufferCount(), BufferSize(),
                       kPageBufferOverhead);
}

// Called when the cache extends the file, so the page count in the index header follows each
// appended block.
void TIndexPageFile::IncrementCount() { index_.GrowPageCount(); }

// Page numbers run from 1 to PageCount(); 0 or a number past the end is treated as a corrupt
// index, not as a request to grow the file.
TPage& TIndexPageFile::Pin(std::uint32_t n) {
  if (n == 0 || n > PageCount()) RaiseCorrupt();
  TBufferHandle handle = GetBuffer(nullptr, false, TScanDirection::None, n);
  if (!handle) RaiseCorrupt();
  // The pin now belongs to the page until Unpin.
  TPage& page = static_cast<TPageBuffer&>(*handle.Detach());
  page.Number = n;
  return page;
}

// Modified is set at once, so Unpin queues the new page for writing even if the caller stores
// nothing in it.
TPage& TIndexPageFile::Append() {
  const std::uint32_t n = PageCount() + 1;
  TBufferHandle handle = GetBuffer(nullptr, false, TScanDirection::None, n);  // extends the file
  if (!handle) RaiseCorrupt();
  TPage& page = static_cast<TPageBuffer&>(*handle.Detach());
  page.Number = n;
  page.Modified = true;
  return page;
}

// The cast holds because Pin and Append hand out only TPageBuffer pages; Modified has to be passed
// on before the release, or the buffer would not join the dirty queue.
void TIndexPageFile::Unpin(TPage& page) noexcept {
  // Every page this store hands out is the page of one of its buffers.
  auto& buffer = static_cast<TPageBuffer&>(page);
  if (page.Modified) buffer.MarkModified();
  ReleaseBuffer(buffer);  // a modified buffer joins the dirty queue
}

// Descriptors go before the header because WriteDescriptors marks the header changed; the header
// write is not forced and happens only when it was modified.
void TIndexPageFile::Flush() {
  WriteDirtyBuffers();
  WriteDescriptors();
  WriteHeader(false);
}

// Only a count of zero has an effect, emptying the whole file; any other count leaves the pages as
// they are.
void TIndexPageFile::Truncate(std::uint32_t page_count) {
  if (page_count == 0) TBufferedFile::Empty();
}

// The cache file is emptied first, then the index's own header state is reset to an empty index.
void TIndexPageFile::Empty() {
  TBufferedFile::Empty();
  index_.EmptyIndexFile();
}

// Header and descriptors are built into one kIndexDataStart-byte block and written with one write
// at offset 0; the modified flags are then cleared because the disk matches the index state.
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

// The header is read and checked before the descriptor block is read from just past it.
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

// Without force, an unmodified header is not written and false is returned; a written header also
// marks the table modified.
bool TIndexPageFile::WriteHeader(bool force) {
  if (!force && !index_.HeaderModified()) return false;
  std::uint8_t image[kIndexHeaderSize];
  index_.StoreHeaderImage(image);
  WriteAt(0, image, kIndexHeaderSize);
  Table().MarkModified();
  return true;
}

void TIndexPageFile::MarkHeaderChanged() { index_.MarkHeaderChanged(); }

// Rereads the header from disk and compares UpdateCount to see whether another writer changed the
// file; the reread header replaces the index's in-memory copy.
bool TIndexPageFile::HeaderChanged() {
  const std::uint32_t before = index_.Header().UpdateCount;
  ReadHeader();
  return index_.Header().UpdateCount != before;
}

// Returns false without writing when the descriptors are unchanged; after a write the header is
// marked changed, so the next WriteHeader stores it too.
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
