// TPage: one page of an index file, kept in memory with its entries expanded.
//
// Page header (13 bytes, little-endian):
//
//   offset size field      meaning
//   0      1    PageType   0 root branch, 1 branch, 2 leaf, 3 root leaf, 4 parameter page
//   1      2    KeyCount   number of entries
//   3      4    PrevPage   left neighbour on the same level, 0 for none
//   7      4    NextPage   right neighbour; next free page; next parameter page
//   11     2    UsedBytes  bytes of the entries of a compressed leaf, 0 otherwise
//
// Entries follow without gaps (k = key length):
//
//   branch (0, 1)           key (k), child page (4), subtree key count (4, absent
//                           without key statistics)
//   leaf, none              key (k), record number (4)
//   leaf, duplicate-byte    d (1), key bytes d..k-1, record number (4)
//   leaf, trailing-byte     t (1), key bytes 0..e-t-1, key bytes e..k-1, record number (4)
//   leaf, full              d (1), t (1), key bytes d..e-t-1, key bytes max(d,e)..k-1,
//                           record number (4)
//
// d: leading bytes equal to the previous entry's (0 for the first entry, whose
// stored d is ignored); e: k for a unique index, k - 4 for a non-unique one (the
// record identifier is never cut); t: trailing zero bytes dropped from bytes
// d..e-1. Both at most 254, d + t <= k; anything else read from disk is
// corruption. Entry sizes: k + 4, k - d + 5, k - t + 5, k - d - t + 6.
//
// Fixed-width entries (branch pages with key statistics, leaves without
// compression) are used where they lie in the image: expanding them checks
// their count, storing writes the header only, and an insert shifts the
// entries in place (the image has room for the one entry a page may hold
// above its capacity before it is split). Every other page keeps its
// entries in fixed slots of k + 10 bytes: key (k), pointer (4: child page or
// record number), subtree key count (4), d (1), t (1), expanded from the
// image by Expand and compressed back by StoreImage. Header fields live in
// the members and are valid for every page type; parameter and free pages
// use the raw image only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/index/index_descriptor.h"

namespace gavrix {

enum TPageType : std::uint8_t {
  ptRootBranch = 0,
  ptBranch = 1,
  ptLeaf = 2,
  ptRootLeaf = 3,
  ptParameter = 4,
};

namespace page_layout {
inline constexpr std::size_t kPageType = 0;
inline constexpr std::size_t kKeyCount = 1;
inline constexpr std::size_t kPrevPage = 3;
inline constexpr std::size_t kNextPage = 7;
inline constexpr std::size_t kUsedBytes = 11;
inline constexpr std::size_t kHeaderSize = 13;
inline constexpr std::size_t kMaxCompressCount = 254;
}  // namespace page_layout

// How the entries of one index's pages are laid out.
struct TPageFormat {
  std::uint32_t PageSize = 4096;
  std::uint16_t KeyLength = 0;
  TKeyCompression Compression = TKeyCompression::kcNone;
  bool Unique = true;
  bool KeyStatistics = true;

  static TPageFormat Of(const TIndexDescriptor& d, std::uint32_t page_size, bool text_index) {
    return {page_size, d.KeyLength, d.Compression, !text_index && d.Unique, !d.NoKeyStatistics};
  }
  std::size_t DataSize() const noexcept { return PageSize - page_layout::kHeaderSize; }
  std::size_t SlotSize() const noexcept { return KeyLength + 10u; }
  std::size_t BranchEntrySize() const noexcept { return KeyLength + (KeyStatistics ? 8u : 4u); }
  std::size_t BranchCapacity() const noexcept { return DataSize() / BranchEntrySize(); }
  std::size_t LeafCapacity() const noexcept { return DataSize() / (KeyLength + 4u); }
  bool Compressed() const noexcept { return Compression != TKeyCompression::kcNone; }
  // End of the part of a key whose zero tail may be dropped.
  std::size_t TailEnd() const noexcept { return Unique ? KeyLength : KeyLength - 4u; }
  bool operator==(const TPageFormat&) const = default;
};

// Leading-duplicate (d) and trailing-zero (t) counts of a compressed leaf entry.
struct TLeafCounts {
  std::size_t d = 0, t = 0;
};

class TPage {
 public:
  explicit TPage(std::uint32_t page_size)
      : page_size_(page_size), image_(page_size + page_size / 3 + 16, 0) {}

  std::uint32_t Number = 0;
  std::uint8_t PageType = 0;
  std::uint32_t PrevPage = 0;
  std::uint32_t NextPage = 0;
  std::uint16_t UsedBytes = 0;
  bool Modified = false;

  bool IsBranch() const noexcept { return PageType == ptRootBranch || PageType == ptBranch; }
  bool IsLeaf() const noexcept { return PageType == ptLeaf || PageType == ptRootLeaf; }
  bool IsRoot() const noexcept { return PageType == ptRootBranch || PageType == ptRootLeaf; }

  // The key count of the header: the entry count when expanded.
  std::uint16_t KeyCount() const noexcept { return expanded_ ? static_cast<std::uint16_t>(count_) : raw_count_; }
  void SetRawKeyCount(std::uint16_t n) noexcept { raw_count_ = n; }

  // --- Disk image (plain text) ---------------------------------------------
  void LoadImage(std::span<const std::uint8_t> image);
  // A zeroed page: no entries, header fields 0, not modified.
  void Clear() noexcept;
  // Compresses expanded entries into the image and writes the header.
  void StoreImage(std::span<std::uint8_t> image);
  std::span<std::uint8_t> Image() noexcept { return std::span(image_).first(page_size_); }
  // The data area of a parameter page.
  std::span<std::uint8_t> Data() noexcept { return Image().subspan(page_layout::kHeaderSize); }

  // --- Expanded entries -------------------------------------------------------
  // Expands the entries for `format`; false when the image is inconsistent
  // (bad type, count above capacity, a compression count beyond the key, an
  // entry past the page end, UsedBytes not matching).
  [[nodiscard]] bool Expand(const TPageFormat& format);
  // Empties the page for `format`: header zeroed, no entries.
  void Reset(const TPageFormat& format);
  // Drops the entries; the page is then handled through its image only.
  void ResetRaw();
  bool Expanded() const noexcept { return expanded_; }
  const TPageFormat& Format() const noexcept { return format_; }

  std::size_t Count() const noexcept { return count_; }
  std::uint8_t* Key(std::size_t i) noexcept { return Slot(i); }
  const std::uint8_t* Key(std::size_t i) const noexcept { return Slot(i); }
  std::uint32_t Pointer(std::size_t i) const noexcept { return Get32(Slot(i) + format_.KeyLength); }
  void SetPointer(std::size_t i, std::uint32_t v) noexcept { Put32(Slot(i) + format_.KeyLength, v); }
  std::uint32_t SubtreeCount(std::size_t i) const noexcept {
    return IsBranch() ? Get32(Slot(i) + format_.KeyLength + 4) : 1u;
  }
  void SetSubtreeCount(std::size_t i, std::uint32_t v) noexcept { Put32(Slot(i) + format_.KeyLength + 4, v); }
  // Sum of the entries' subtree counts (entry count for a leaf).
  std::uint64_t TotalCount() const noexcept;

  void InsertEntry(std::size_t i, const std::uint8_t* key, std::uint32_t pointer, std::uint32_t count = 0);
  void RemoveEntry(std::size_t i);
  void SetKey(std::size_t i, const std::uint8_t* key);
  // Moves entries [from, Count()) to the front (at_front) or the end of `to`.
  void MoveTail(std::size_t from, TPage& to);
  void MoveHead(std::size_t n, TPage& to);  // entries [0, n) to the end of `to`
  bool Overflows() const noexcept;
  // Bytes the entries [first, last) take in a compressed leaf holding only them.
  std::size_t RangeBytes(std::size_t first, std::size_t last) const noexcept;
  // Recomputes d/t of every entry and UsedBytes.
  void RecomputeUsedBytes() noexcept;
  // The d and t counts of entry i.
  std::uint8_t DupCount(std::size_t i) const noexcept { return Slot(i)[format_.KeyLength + 8]; }
  std::uint8_t TrailCount(std::size_t i) const noexcept { return Slot(i)[format_.KeyLength + 9]; }

  static std::uint32_t Get32(const std::uint8_t* p) noexcept {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
  }
  static void Put32(std::uint8_t* p, std::uint32_t v) noexcept {
    p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8), p[2] = std::uint8_t(v >> 16), p[3] = std::uint8_t(v >> 24);
  }

 private:
  // Entries used in place in the image (see above), and their stride.
  bool Direct() const noexcept { return IsBranch() ? format_.KeyStatistics : !format_.Compressed(); }
  std::size_t Stride() const noexcept {
    return Direct() ? (IsBranch() ? format_.KeyLength + 8u : format_.KeyLength + 4u) : format_.SlotSize();
  }
  std::uint8_t* Base() noexcept { return Direct() ? image_.data() + page_layout::kHeaderSize : slots_.data(); }
  const std::uint8_t* Base() const noexcept {
    return Direct() ? image_.data() + page_layout::kHeaderSize : slots_.data();
  }
  std::uint8_t* Slot(std::size_t i) noexcept { return Base() + i * Stride(); }
  const std::uint8_t* Slot(std::size_t i) const noexcept { return Base() + i * Stride(); }
  // Room in the image for n direct entries.
  void EnsureDirectRoom(std::size_t n);
  // Computes d/t of entry i from entry i-1 and returns its stored size;
  // `known` are counts already known to hold (see CountsFor).
  std::size_t ComputeCounts(std::size_t i, TLeafCounts known = {}) noexcept;
  std::size_t EntrySize(std::size_t i) const noexcept;
  void Compress();

  std::uint32_t page_size_;
  std::vector<std::uint8_t> image_;  // the page, then room for one entry above the capacity
  std::uint16_t raw_count_ = 0;
  bool expanded_ = false;
  TPageFormat format_;
  std::vector<std::uint8_t> slots_;
  std::size_t count_ = 0;
};

}  // namespace gavrix
