// TPageStore: where the pages of an index file live while the B-trees work on
// them, and TPageRef, the pin guard of one page.
//
// Pages are numbered from 1. Pin(n) returns page n (1..PageCount()) loaded
// and pinned; Append() adds page PageCount() + 1, zeroed and pinned. A pinned
// page stays in memory at the same address until unpinned. A page whose
// Modified flag is set when it is unpinned is written back by Flush (or when
// the store evicts it). Stores raise the index file's corrupt error for a page
// number out of range; they never hand out memory of another page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/index/page.h"

namespace gavrix {

class TPageStore {
 public:
  virtual ~TPageStore() = default;
  virtual std::uint32_t PageSize() const noexcept = 0;
  virtual std::uint32_t PageCount() const noexcept = 0;
  virtual TPage& Pin(std::uint32_t n) = 0;
  virtual TPage& Append() = 0;
  virtual void Unpin(TPage& page) noexcept = 0;
  // Writes every modified page back.
  virtual void Flush() = 0;
  // Forgets every page past `page_count` (and all cached copies when 0).
  virtual void Truncate(std::uint32_t page_count) = 0;
};

// Move-only pin of one page.
class TPageRef {
 public:
  TPageRef() = default;
  TPageRef(TPageStore& store, TPage& page) noexcept : store_(&store), page_(&page) {}
  TPageRef(TPageRef&& o) noexcept : store_(std::exchange(o.store_, nullptr)), page_(std::exchange(o.page_, nullptr)) {}
  TPageRef& operator=(TPageRef&& o) noexcept {
    if (this != &o) {
      Reset();
      store_ = std::exchange(o.store_, nullptr);
      page_ = std::exchange(o.page_, nullptr);
    }
    return *this;
  }
  TPageRef(const TPageRef&) = delete;
  TPageRef& operator=(const TPageRef&) = delete;
  ~TPageRef() { Reset(); }

  void Reset() noexcept {
    if (page_) store_->Unpin(*page_);
    page_ = nullptr;
  }
  explicit operator bool() const noexcept { return page_ != nullptr; }
  TPage* operator->() const noexcept { return page_; }
  TPage& operator*() const noexcept { return *page_; }
  TPage* get() const noexcept { return page_; }

 private:
  TPageStore* store_ = nullptr;
  TPage* page_ = nullptr;
};

// Pages held in memory as plain-text images: the store of in-memory index
// files, of tests and of the fuzz target. `raise_corrupt` raises the index
// file's corrupt error; `before_append` may refuse to grow (table full).
class TMemoryPageStore final : public TPageStore {
 public:
  TMemoryPageStore(std::uint32_t page_size, std::function<void()> raise_corrupt,
                   std::function<void(std::uint32_t new_count)> before_append = {});
  // Pages from consecutive plain-text page images (a trailing partial page is ignored).
  void LoadImages(std::span<const std::uint8_t> images);
  // Every page's plain-text image, in page order.
  std::vector<std::uint8_t> SaveImages();

  std::uint32_t PageSize() const noexcept override { return page_size_; }
  std::uint32_t PageCount() const noexcept override { return static_cast<std::uint32_t>(pages_.size()); }
  TPage& Pin(std::uint32_t n) override;
  TPage& Append() override;
  void Unpin(TPage& page) noexcept override;
  void Flush() override {}
  void Truncate(std::uint32_t page_count) override;
  // Pages currently pinned (tests check that nothing leaks a pin).
  std::size_t PinnedCount() const noexcept { return pinned_; }

 private:
  std::uint32_t page_size_;
  std::function<void()> raise_corrupt_;
  std::function<void(std::uint32_t)> before_append_;
  std::vector<std::unique_ptr<TPage>> pages_;
  std::size_t pinned_ = 0;
};

}  // namespace gavrix
