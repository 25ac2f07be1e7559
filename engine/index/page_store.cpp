/*
 * Keeps every page of an index file in memory as a TPage owned through a unique_ptr, so page n is
 * pages_[n - 1] and stays at one address until Truncate or LoadImages drops it. LoadImages and
 * SaveImages convert between these pages and one run of consecutive page images. Pin and Append
 * hand out pages and count pins; Unpin only lowers that count, and Flush has nothing to write.
 */
#include "engine/index/page_store.h"

namespace gavrix {

TMemoryPageStore::TMemoryPageStore(std::uint32_t page_size, std::function<void()> raise_corrupt,
                                   std::function<void(std::uint32_t)> before_append)
    : page_size_(page_size), raise_corrupt_(std::move(raise_corrupt)), before_append_(std::move(before_append)) {}

void TMemoryPageStore::LoadImages(std::span<const std::uint8_t> images) {
  pages_.clear();
  // Only whole pages are read: with 4096-byte pages and 10000 bytes, pages start at 0 and 4096,
  // and 8192 + 4096 > 10000 ends the loop, ignoring the last 1808 bytes.
  for (std::size_t off = 0; off + page_size_ <= images.size(); off += page_size_) {
    auto page = std::make_unique<TPage>(page_size_);
    page->LoadImage(images.subspan(off, page_size_));
    // The page number is the position plus one, because numbering starts at 1.
    page->Number = static_cast<std::uint32_t>(pages_.size() + 1);
    pages_.push_back(std::move(page));
  }
}

std::vector<std::uint8_t> TMemoryPageStore::SaveImages() {
  std::vector<std::uint8_t> out(pages_.size() * std::size_t{page_size_});
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    pages_[i]->StoreImage(std::span(out).subspan(i * page_size_, page_size_));
  }
  return out;
}

TPage& TMemoryPageStore::Pin(std::uint32_t n) {
  // Page 0 and any number past the last page go to raise_corrupt_ before pages_ is indexed.
  if (n == 0 || n > pages_.size()) raise_corrupt_();
  ++pinned_;
  return *pages_[n - 1];
}

TPage& TMemoryPageStore::Append() {
  // The hook receives the count the store will have after the append; if it throws, pages_ is left
  // unchanged.
  if (before_append_) before_append_(PageCount() + 1);
  auto page = std::make_unique<TPage>(page_size_);
  page->Number = PageCount() + 1;
  page->Modified = true;
  pages_.push_back(std::move(page));
  ++pinned_;
  return *pages_.back();
}

void TMemoryPageStore::Unpin(TPage&) noexcept { --pinned_; }

void TMemoryPageStore::Truncate(std::uint32_t page_count) {
  // Truncate only shrinks the store, and a larger count is ignored.
  if (page_count < pages_.size()) pages_.resize(page_count);
}

}  // namespace gavrix
