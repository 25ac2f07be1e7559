// TIndexFile: a table's index file — header, the 32 index descriptors and the
// pages of every B-tree and of the full-text parameter chain.
//
// File layout:
//
//   offset  size                    content
//   0       512                     header (below)
//   512     24576                   32 index descriptors of 768 bytes (index_descriptor.h)
//   25088   page size x page count  pages 1, 2, ...; page n at 25088 + (n - 1) x page size
//
// Header (integers little-endian):
//
//   offset size field           meaning
//   0      4    UpdateCount     +1 (wrapping) every time the header is written
//   4      4    reserved        0
//   8      1    Version         6
//   9      16   Signature       MD5 digest of the engine signature
//   25     4    FreePageHead    first page of the free list, 0 when empty
//   29     4    NextNewPage     page count + 1
//   33     1    SecondaryCount  secondary indexes, 0..30
//   34     128  RootPages       32 x 4: root page of slot k, 0 for an empty tree
//   162    128  DataRootPages   32 x 4: first parameter page of slot k (slot 31 only)
//   290    222  reserved        0 (byte 290 may be 0 or 1)
//
// When the table is encrypted the header, the descriptor block and every page
// are stored encrypted with the table's cipher, each as one buffer; everything
// in memory is plain text.
//
// Slot 0 is the primary index (always unique; the default is RecordID),
// slots 1..SecondaryCount the secondary indexes, slot 31 the full-text index
// "Sys Text". Free pages form a last-in first-out list through NextPage.
// Parameter chain of slot 31: pages of type 4 linked through NextPage, holding
// one after another the stop-word count (4), per word its length (4) and its
// characters, 32 (4) and the space set (32), 32 (4) and the include set (32);
// an item that does not fit the rest of a page starts the next page; a word
// longer than a data area is cut to it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/cipher.h"
#include "engine/index/index_descriptor.h"
#include "engine/index/index_key.h"
#include "engine/index/page_store.h"
#include "engine/index/text_index_params.h"

namespace gavrix {

inline constexpr std::size_t kIndexHeaderSize = 512;
inline constexpr std::size_t kIndexDescriptorBlockSize = kIndexSlotCount * kIndexDescriptorSize;
inline constexpr std::size_t kIndexDataStart = kIndexHeaderSize + kIndexDescriptorBlockSize;
inline constexpr std::uint32_t kMinIndexPageSize = 1024;
inline constexpr std::uint32_t kMaxIndexPageSize = 16384;
static_assert(kIndexDataStart == 25088);

namespace index_header_layout {
inline constexpr std::size_t kUpdateCount = 0;
inline constexpr std::size_t kVersion = 8;
inline constexpr std::size_t kSignature = 9;
inline constexpr std::size_t kFreePageHead = 25;
inline constexpr std::size_t kNextNewPage = 29;
inline constexpr std::size_t kSecondaryCount = 33;
inline constexpr std::size_t kRootPages = 34;
inline constexpr std::size_t kDataRootPages = 162;
static_assert(kRootPages + 4 * kIndexSlotCount == kDataRootPages);
static_assert(kDataRootPages + 4 * kIndexSlotCount == 290);
}  // namespace index_header_layout

struct TIndexFileHeader {
  std::uint32_t UpdateCount = 0;
  std::uint8_t Version = 0;
  std::array<std::uint8_t, 16> Signature{};
  std::uint32_t FreePageHead = 0;
  std::uint32_t NextNewPage = 1;
  std::uint8_t SecondaryCount = 0;
  std::array<std::uint32_t, kIndexSlotCount> RootPages{};
  std::array<std::uint32_t, kIndexSlotCount> DataRootPages{};

  void Load(std::span<const std::uint8_t, kIndexHeaderSize> image);
  void Store(std::span<std::uint8_t, kIndexHeaderSize> image) const;
};

class TIndexFile {
 public:
  // A closed index file of `page_size` (1024..16384) for the named table,
  // with an in-memory page store, the default primary and the empty
  // full-text descriptor.
  TIndexFile(std::string table_name, std::uint32_t page_size);
  ~TIndexFile();

  const std::string& TableName() const noexcept { return table_name_; }
  std::uint32_t PageSize() const noexcept { return page_size_; }
  // Replaces the page store (the buffered file's, or a fresh memory store).
  void SetPageStore(std::unique_ptr<TPageStore> store);
  TPageStore& Store() noexcept { return *store_; }
  // A borrowed cipher context; a null context means not encrypted.
  void SetCipher(TCipherContext context) noexcept { cipher_ = context; }
  bool Encrypted() const noexcept { return cipher_.Data != nullptr; }

  // --- Header and descriptors ------------------------------------------------
  void CreateHeader();
  const TIndexFileHeader& Header() const noexcept { return header_; }
  // Disk images (encrypted when the table is). Loading checks nothing;
  // storing the header advances UpdateCount first.
  void LoadHeaderImage(std::span<const std::uint8_t> image);
  void StoreHeaderImage(std::span<std::uint8_t> image);
  void LoadDescriptorImage(std::span<const std::uint8_t> image);
  void StoreDescriptorImage(std::span<std::uint8_t> image) const;
  // Version (12035 / 12036), signature (12036) and SecondaryCount (8961).
  void CheckHeader() const;
  // The consistency checks run when a table is opened; any failure is 8961.
  void ValidateHeader(const TFieldResolver& fields) const;

  // A whole file image: header, descriptors and pages (memory store). Runs
  // CheckHeader; page count and NextNewPage must agree (8961).
  void OpenImage(std::span<const std::uint8_t> file);
  std::vector<std::uint8_t> SaveImage();

  bool HeaderModified() const noexcept { return header_modified_; }
  void MarkHeaderChanged() noexcept { header_modified_ = true; }
  // The descriptors were written.
  void ClearModified() noexcept { descriptors_modified_ = false; }
  // One more page at the end (the page store extended the file).
  void GrowPageCount() noexcept {
    ++header_.NextNewPage;
    header_modified_ = true;
  }
  bool DescriptorsModified() const noexcept { return descriptors_modified_; }

  // Truncates to the descriptors: no pages, every tree and chain empty.
  void EmptyIndexFile();

  const TIndexDescriptor& GetDescriptor(std::size_t slot) const { return descriptors_.at(slot); }
  // The name errors and reports give the index of a slot ("Primary" for 0).
  std::string IndexName(std::size_t slot) const;
  void SetDescriptor(std::size_t slot, const TIndexDescriptor& d);
  void SetPrimaryIndex(const TIndexDescriptor& d, const TFieldResolver& fields);
  void AddSecondaryIndex(const TIndexDescriptor& d, const TFieldResolver& fields);
  void DeleteIndex(std::size_t slot);
  bool IndexExists(std::string_view name) const noexcept;
  std::size_t SecondaryCount() const noexcept { return header_.SecondaryCount; }

  std::uint32_t GetRootPage(std::size_t slot) const { return header_.RootPages.at(slot); }
  // Advances whenever the trees may have changed behind their TBTree
  // objects: the header read again (a refresh, a rollback), the file
  // emptied or created, an index definition added, moved or removed.
  std::uint64_t Epoch() const noexcept { return epoch_; }
  void SetRootPage(std::size_t slot, std::uint32_t page);
  std::uint32_t GetDataRootPage(std::size_t slot) const { return header_.DataRootPages.at(slot); }
  void SetDataRootPage(std::size_t slot, std::uint32_t page);

  // --- Pages -------------------------------------------------------------------
  // While one lives, the trees of the file may be built on several threads
  // at once: pinning, allocating and freeing pages and setting a root take
  // one lock, and so does unpinning a page pinned meanwhile. Each thread
  // changes only its own tree's pages, and only while it holds them pinned
  // (an unpinned page may be written out by any thread's allocation). No
  // page may stay pinned past it.
  class TSharedPages {
   public:
    explicit TSharedPages(TIndexFile& file);
    ~TSharedPages();
    TSharedPages(const TSharedPages&) = delete;
    TSharedPages& operator=(const TSharedPages&) = delete;

   private:
    TIndexFile& file_;
    std::recursive_mutex lock_;
    std::unique_ptr<TPageStore> store_;
  };

  std::uint32_t PageCount() const noexcept { return header_.NextNewPage - 1; }
  // Page n pinned (8965 when n is 0 or past the end).
  TPageRef PinPage(std::uint32_t n);
  // A page from the free list, else a new page at the end; reset for `format`.
  TPageRef AllocatePage(const TPageFormat& format);
  void FreePage(TPage& page);
  // GAVRIX_TABLEFULL unless `extra` more pages fit under the file-size limit.
  void CheckRoom(std::uint32_t extra) const;

  TTextIndexParams LoadTextIndexParams();
  void SaveTextIndexParams(const TTextIndexParams& params);

  [[noreturn]] void RaiseCorrupt() const;
  // GAVRIX_INDEXCORRUPT naming the index of `slot` as well as the table.
  [[noreturn]] void RaiseCorrupt(std::size_t slot) const;
  [[noreturn]] void RaiseHeaderCorrupt() const;

 private:
  void Crypt(std::span<std::uint8_t> buffer, bool encrypt) const;
  void ValidateIndexDefinition(const TIndexDescriptor& d, const TFieldResolver& fields, bool primary) const;
  void MarkChanged() noexcept {
    header_modified_ = descriptors_modified_ = true;
    ++epoch_;
  }

  std::string table_name_;
  std::uint32_t page_size_;
  std::unique_ptr<TPageStore> store_;
  // Where pages are pinned: store_, or the locking one of a TSharedPages.
  TPageStore* pin_store_ = nullptr;
  std::recursive_mutex* shared_lock_ = nullptr;
  std::unique_lock<std::recursive_mutex> SharedLock() const {
    return shared_lock_ ? std::unique_lock(*shared_lock_) : std::unique_lock<std::recursive_mutex>();
  }
  TCipherContext cipher_{};
  TIndexFileHeader header_;
  std::array<TIndexDescriptor, kIndexSlotCount> descriptors_;
  bool header_modified_ = false;
  bool descriptors_modified_ = false;
  std::uint64_t epoch_ = 0;
};

}  // namespace gavrix
