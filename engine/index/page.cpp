/*
 * Keeps one index page as a raw image and, after Expand, as fixed-size slots of key, 4-byte
 * pointer, optional 4-byte count, and the leaf counts d (bytes shared with the previous key) and t
 * (zero bytes before TailEnd) at key offsets +8 and +9. Direct pages skip the slots and are edited
 * in place in the image. Every edit (InsertEntry, RemoveEntry, SetKey, MoveTail, MoveHead) keeps
 * UsedBytes equal to the compressed size of a compressed leaf by recomputing the counts of the
 * entries whose predecessor changed. StoreImage compresses the slots back into the image, then
 * writes the header fields, storing the two-byte counts low byte first.
 */
#include "engine/index/page.h"

#include <algorithm>

namespace gavrix {

using namespace page_layout;

namespace {

// d and t of `key` following `prev` (null for the first entry of a page).
// `known` are counts already known to hold: key's first known.d bytes equal
// prev's, and its known.t bytes before TailEnd() are zero. The scans start
// there, so an entry whose counts are unchanged costs one compare each.
TLeafCounts CountsFor(const TPageFormat& f, const std::uint8_t* prev, const std::uint8_t* key,
                      TLeafCounts known = {}) noexcept {
  // Example with kcFull, key length 10 and TailEnd 10: prev "ABC…" and key "ABD" followed by seven
  // zero bytes give d = 2, then t counts back from byte 9 over seven zeros and stops at 'D', so t
  // = 7.
  TLeafCounts c;
  const std::size_t k = f.KeyLength;
  const bool dup = f.Compression == TKeyCompression::kcDuplicateByte || f.Compression == TKeyCompression::kcFull;
  const bool trail = f.Compression == TKeyCompression::kcTrailingByte || f.Compression == TKeyCompression::kcFull;
  if (dup && prev) {
    const std::size_t limit = std::min(k, kMaxCompressCount);
    c.d = std::min(known.d, limit);
    while (c.d < limit && prev[c.d] == key[c.d]) ++c.d;
  }
  if (trail) {
    // Under kcFull the trailing scan stops at d, so the shared bytes and the trailing zeros never
    // overlap.
    const std::size_t start = f.Compression == TKeyCompression::kcFull ? c.d : 0;
    const std::size_t end = f.TailEnd();
    c.t = start < end ? std::min({known.t, kMaxCompressCount, end - start}) : 0;
    while (start + c.t < end && c.t < kMaxCompressCount && key[end - 1 - c.t] == 0) ++c.t;
  }
  return c;
}

// Copies a key part of at most a few hundred bytes. (GCC expands a plain
// memcpy of this bounded size into rep movs, whose start-up cost dominated
// the expansion of a leaf.)
inline void CopyShort(std::uint8_t* to, const std::uint8_t* from, std::size_t n) noexcept {
  for (; n >= 8; n -= 8, to += 8, from += 8) std::memcpy(to, from, 8);
  for (; n > 0; --n) *to++ = *from++;
}

// Encoded leaf entry size: the key minus the bytes compressed away, plus 4 bytes of pointer, plus
// one count byte for each compression kind in use; the example above takes 10 - 2 - 7 + 6 = 7
// bytes.
std::size_t LeafEntrySize(const TPageFormat& f, std::size_t d, std::size_t t) noexcept {
  const std::size_t k = f.KeyLength;
  switch (f.Compression) {
    case TKeyCompression::kcDuplicateByte: return k - d + 5;
    case TKeyCompression::kcTrailingByte: return k - t + 5;
    case TKeyCompression::kcFull: return k - d - t + 6;
    default: return k + 4;
  }
}

}  // namespace

// The page is left unexpanded with count_ 0; raw_count_ holds the stored count until Expand
// decodes the entries.
void TPage::LoadImage(std::span<const std::uint8_t> image) {
  std::copy_n(image.begin(), std::min<std::size_t>(image.size(), page_size_), image_.begin());
  PageType = image_[kPageType];
  raw_count_ = static_cast<std::uint16_t>(image_[kKeyCount] | image_[kKeyCount + 1] << 8);
  PrevPage = Get32(&image_[kPrevPage]);
  NextPage = Get32(&image_[kNextPage]);
  UsedBytes = static_cast<std::uint16_t>(image_[kUsedBytes] | image_[kUsedBytes + 1] << 8);
  expanded_ = false;
  count_ = 0;
  slots_.clear();
  Modified = false;
}

void TPage::Clear() noexcept {
  std::fill(image_.begin(), image_.end(), std::uint8_t{0});
  PageType = 0, raw_count_ = 0, PrevPage = 0, NextPage = 0, UsedBytes = 0;
  expanded_ = false;
  count_ = 0;
  slots_.clear();
  Modified = false;
}

// Compression runs first so the entry area is current before the header fields are written over
// the image's first bytes.
void TPage::StoreImage(std::span<std::uint8_t> image) {
  if (expanded_) Compress();
  image_[kPageType] = PageType;
  image_[kKeyCount] = static_cast<std::uint8_t>(raw_count_);
  image_[kKeyCount + 1] = static_cast<std::uint8_t>(raw_count_ >> 8);
  Put32(&image_[kPrevPage], PrevPage);
  Put32(&image_[kNextPage], NextPage);
  image_[kUsedBytes] = static_cast<std::uint8_t>(UsedBytes);
  image_[kUsedBytes + 1] = static_cast<std::uint8_t>(UsedBytes >> 8);
  std::copy_n(image_.begin(), std::min<std::size_t>(image.size(), page_size_), image.begin());
}

// raw_count_ is taken from count_ first, because direct pages return right away and still need
// their count stored.
void TPage::Compress() {
  raw_count_ = static_cast<std::uint16_t>(count_);
  if (Direct()) return;  // the entries are in the image already
  const std::size_t k = format_.KeyLength;
  std::uint8_t* out = image_.data() + kHeaderSize;
  std::uint8_t* const end = image_.data() + page_size_;
  auto put = [&](const std::uint8_t* p, std::size_t n) {
    n = std::min<std::size_t>(n, end - out);  // never past the page, even for a page that was not split
    std::memcpy(out, p, n);
    out += n;
  };
  for (std::size_t i = 0; i < count_; ++i) {
    const std::uint8_t* s = Slot(i);
    // A branch entry is key and pointer, plus a 4-byte subtree count when the format keeps key
    // statistics.
    if (IsBranch()) {
      put(s, k + (format_.KeyStatistics ? 8 : 4));
      continue;
    }
    const std::size_t d = DupCount(i), t = TrailCount(i), e = format_.TailEnd();
    const std::uint8_t dt[2] = {static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(t)};
    switch (format_.Compression) {
      case TKeyCompression::kcNone:
        put(s, k);
        break;
      case TKeyCompression::kcDuplicateByte:
        put(dt, 1);
        put(s + d, k - d);
        break;
      // Only the bytes before TailEnd are trailing-compressed; the bytes from TailEnd to the key's
      // end are always written.
      case TKeyCompression::kcTrailingByte:
        put(dt + 1, 1);
        put(s, e - t);
        put(s + e, k - e);
        break;
      case TKeyCompression::kcFull:
        if (static_cast<std::size_t>(end - out) >= LeafEntrySize(format_, d, t)) {
          // The entry fits whole (the usual case): no piece needs clamping.
          *out++ = dt[0];
          *out++ = dt[1];
          // When d reaches TailEnd there is no body, and the tail starts at d rather than at
          // TailEnd.
          const std::size_t body = d < e ? e - t - d : 0, from = std::max(d, e);
          std::memcpy(out, s + d, body);
          std::memcpy(out + body, s + from, k - from);
          std::memcpy(out + body + (k - from), s + k, 4);
          out += body + (k - from) + 4;
          continue;
        }
        put(dt, 2);
        if (d < e) put(s + d, e - t - d);
        put(s + std::max(d, e), k - std::max(d, e));
        break;
    }
    put(s + k, 4);
  }
}

// A page already expanded in another format is compressed back first, so decoding starts from an
// image that matches its slots; on false the page stays unexpanded.
bool TPage::Expand(const TPageFormat& format) {
  if (expanded_ && format_ == format) return true;
  if (expanded_) {
    Compress();
    expanded_ = false;
  }
  if (PageType > ptRootLeaf) return false;
  if (format.KeyLength == 0 || format.PageSize != page_size_) return false;
  format_ = format;
  const std::size_t k = format.KeyLength, n = raw_count_, slot = format.SlotSize();
  // Direct entries stay in the image, so only their total size is checked against the data area.
  if (Direct()) {
    if (n * Stride() > format.DataSize()) return false;
    slots_.clear();
    count_ = n;
    expanded_ = true;
    return true;
  }
  // The slots are zero-filled, so the trailing bytes an entry leaves out read as the zeros they
  // stand for.
  slots_.assign(n * slot, 0);
  const std::uint8_t* in = image_.data() + kHeaderSize;
  const std::uint8_t* const end = image_.data() + page_size_;
  count_ = 0;
  auto fail = [this] {
    slots_.clear();
    count_ = 0;
    return false;
  };
  // Fixed-size entries: up to key length + 8 bytes (key, pointer, count) are copied into each
  // slot.
  if (IsBranch() || !format.Compressed()) {
    const std::size_t size = IsBranch() ? format.BranchEntrySize() : k + 4;
    if (n * size > format.DataSize()) return fail();
    for (std::size_t i = 0; i < n; ++i, in += size) {
      std::uint8_t* s = slots_.data() + i * slot;
      std::memcpy(s, in, std::min(size, k + 8));
    }
  } else {
    const std::size_t e = format.TailEnd();
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t* s = slots_.data() + i * slot;
      std::size_t d = 0, t = 0, head = 0;
      switch (format.Compression) {
        case TKeyCompression::kcDuplicateByte: head = 1; break;
        case TKeyCompression::kcTrailingByte: head = 1; break;
        default: head = 2; break;
      }
      // Each count is checked against the key length and the remaining bytes before use, and the
      // first entry's d is forced to 0 because it has no previous key to share with.
      if (end - in < static_cast<std::ptrdiff_t>(head)) return fail();
      if (format.Compression != TKeyCompression::kcTrailingByte) d = in[0];
      if (format.Compression == TKeyCompression::kcTrailingByte) t = in[0];
      if (format.Compression == TKeyCompression::kcFull) t = in[1];
      if (d > k || t > k) return fail();
      if (i == 0) d = 0;
      if (d + t > k || (t > 0 && d + t > e)) return fail();
      in += head;
      const std::size_t size = LeafEntrySize(format, d, t) - head;
      if (static_cast<std::size_t>(end - in) < size) return fail();
      // The d shared bytes come from the previous slot, which is already decoded.
      CopyShort(s, s - slot, d);
      const std::size_t body_end = std::max(d, e - t);  // zero-filled from e - t to e
      std::memcpy(s + d, in, body_end > d ? std::min(body_end, e) - d : 0);
      in += body_end > d ? std::min(body_end, e) - d : 0;
      const std::size_t tail_from = std::max(d, e);
      std::memcpy(s + tail_from, in, k - tail_from);
      in += k - tail_from;
      std::memcpy(s + k, in, 4);
      in += 4;
      s[k + 8] = static_cast<std::uint8_t>(d);
      s[k + 9] = static_cast<std::uint8_t>(t);
    }
    // The decoded entries have to take exactly the stored UsedBytes, otherwise the page is
    // rejected.
    if (static_cast<std::size_t>(in - (image_.data() + kHeaderSize)) != UsedBytes) return fail();
  }
  count_ = n;
  expanded_ = true;
  if (!IsBranch() && format.Compressed()) {
    // d and t are recomputed by our rule, so that later size bookkeeping
    // agrees with the entries whatever counts the writer chose. The stored
    // counts hold by construction of the slots (d bytes copied from the
    // previous entry, t bytes left zero), so the scans start from them.
    std::size_t used = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      std::uint8_t* s = Slot(i);
      used += ComputeCounts(i, TLeafCounts{s[k + 8], s[k + 9]});
    }
    // Clamped to 0xFFFF, the largest value the 16-bit field holds.
    UsedBytes = static_cast<std::uint16_t>(std::min<std::size_t>(used, 0xFFFF));
  }
  return true;
}

// A blank page of the given format, already expanded and marked modified so it will be written.
void TPage::Reset(const TPageFormat& format) {
  std::fill(image_.begin(), image_.end(), std::uint8_t{0});
  PageType = 0, raw_count_ = 0, PrevPage = 0, NextPage = 0, UsedBytes = 0;
  format_ = format;
  slots_.clear();
  count_ = 0;
  expanded_ = true;
  Modified = true;
}

// The entries are compressed into the image, then the expansion is dropped; the next Expand
// decodes them from that image.
void TPage::ResetRaw() {
  if (expanded_) Compress();
  expanded_ = false;
  slots_.clear();
  count_ = 0;
}

// A branch sums its subtree counts, giving the number of entries below it; a leaf gives its own
// entry count.
std::uint64_t TPage::TotalCount() const noexcept {
  if (!IsBranch()) return count_;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count_; ++i) total += SubtreeCount(i);
  return total;
}

// Stores the recomputed d and t in the slot and returns the entry's encoded size under them.
std::size_t TPage::ComputeCounts(std::size_t i, TLeafCounts known) noexcept {
  std::uint8_t* s = Slot(i);
  TLeafCounts c = CountsFor(format_, i > 0 ? Slot(i - 1) : nullptr, s, known);
  s[format_.KeyLength + 8] = static_cast<std::uint8_t>(c.d);
  s[format_.KeyLength + 9] = static_cast<std::uint8_t>(c.t);
  return LeafEntrySize(format_, c.d, c.t);
}

std::size_t TPage::EntrySize(std::size_t i) const noexcept {
  if (IsBranch()) return format_.BranchEntrySize();
  return LeafEntrySize(format_, DupCount(i), TrailCount(i));
}

// A compressed leaf overflows by bytes or by passing the 16-bit count limit; other pages overflow
// by their entry capacity.
bool TPage::Overflows() const noexcept {
  if (IsBranch()) return count_ > format_.BranchCapacity();
  if (format_.Compressed()) return UsedBytes > format_.DataSize() || count_ > 0xFFFF;
  return count_ > format_.LeafCapacity();
}

// The image can grow past the page size, so a direct page can take an entry before it is split.
void TPage::EnsureDirectRoom(std::size_t n) {
  const std::size_t need = kHeaderSize + n * Stride();
  if (need > image_.size()) image_.resize(need, 0);
}

void TPage::InsertEntry(std::size_t i, const std::uint8_t* key, std::uint32_t pointer, std::uint32_t count) {
  const std::size_t slot = Stride();
  const bool compressed = !IsBranch() && format_.Compressed();
  std::size_t used = UsedBytes;
  // The old successor's size is subtracted because its d changes once the new entry becomes its
  // predecessor; both sizes are added back after the insert.
  if (compressed && i < count_) used -= EntrySize(i);
  if (Direct()) {
    EnsureDirectRoom(count_ + 1);
    std::uint8_t* base = Base();
    std::memmove(base + (i + 1) * slot, base + i * slot, (count_ - i) * slot);
  } else {
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(i * slot), slot, std::uint8_t{0});
  }
  ++count_;
  std::uint8_t* s = Slot(i);
  std::memcpy(s, key, format_.KeyLength);
  Put32(s + format_.KeyLength, pointer);
  // The count is stored only when the slot has room for it after the pointer.
  if (slot >= format_.KeyLength + 8u) Put32(s + format_.KeyLength + 4, count);
  if (compressed) {
    used += ComputeCounts(i);
    if (i + 1 < count_) used += ComputeCounts(i + 1);
    UsedBytes = static_cast<std::uint16_t>(used);
  }
  raw_count_ = static_cast<std::uint16_t>(count_);
  Modified = true;
}

void TPage::RemoveEntry(std::size_t i) {
  const std::size_t slot = Stride();
  const bool compressed = !IsBranch() && format_.Compressed();
  std::size_t used = UsedBytes;
  if (compressed) {
    // The successor's size goes too: after the removal it shares bytes with a different
    // predecessor and is recounted.
    used -= EntrySize(i);
    if (i + 1 < count_) used -= EntrySize(i + 1);
  }
  if (Direct()) {
    std::uint8_t* base = Base();
    std::memmove(base + i * slot, base + (i + 1) * slot, (count_ - i - 1) * slot);
  } else {
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(i * slot),
                 slots_.begin() + static_cast<std::ptrdiff_t>((i + 1) * slot));
  }
  --count_;
  if (compressed) {
    if (i < count_) used += ComputeCounts(i);
    UsedBytes = static_cast<std::uint16_t>(used);
  }
  raw_count_ = static_cast<std::uint16_t>(count_);
  Modified = true;
}

// A new key can change its own counts and its successor's, so the whole page is recounted.
void TPage::SetKey(std::size_t i, const std::uint8_t* key) {
  std::memcpy(Slot(i), key, format_.KeyLength);
  if (!IsBranch() && format_.Compressed()) RecomputeUsedBytes();
  Modified = true;
}

// UsedBytes counts only compressed leaf entries; for any other page it is kept at 0.
void TPage::RecomputeUsedBytes() noexcept {
  if (IsBranch() || !format_.Compressed()) {
    UsedBytes = 0;
    return;
  }
  std::size_t used = 0;
  for (std::size_t i = 0; i < count_; ++i) used += ComputeCounts(i);
  UsedBytes = static_cast<std::uint16_t>(std::min<std::size_t>(used, 0xFFFF));
}

// Sizes the entries first..last-1 as if they began a page: the first one gets no duplicate
// compression, and the slots are left unchanged.
std::size_t TPage::RangeBytes(std::size_t first, std::size_t last) const noexcept {
  std::size_t used = 0;
  for (std::size_t i = first; i < last; ++i) {
    TLeafCounts c = CountsFor(format_, i > first ? Slot(i - 1) : nullptr, Slot(i));
    used += LeafEntrySize(format_, c.d, c.t);
  }
  return used;
}

// The entries from `from` on go in front of `to`'s entries; both pages are recounted because the
// entries at their new boundaries have new predecessors.
void TPage::MoveTail(std::size_t from, TPage& to) {
  const std::size_t slot = Stride(), moved = count_ - from;
  if (Direct()) {
    // Both pages are of the same kind (a split, a merge, a redistribution).
    to.EnsureDirectRoom(to.count_ + moved);
    std::uint8_t* dest = to.Base();
    std::memmove(dest + moved * slot, dest, to.count_ * slot);
    std::memcpy(dest, Base() + from * slot, moved * slot);
  } else {
    to.slots_.insert(to.slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(from * slot), slots_.end());
    slots_.resize(from * slot);
  }
  to.count_ += moved;
  count_ = from;
  raw_count_ = static_cast<std::uint16_t>(count_);
  to.raw_count_ = static_cast<std::uint16_t>(to.count_);
  RecomputeUsedBytes();
  to.RecomputeUsedBytes();
  Modified = to.Modified = true;
}

// The first n entries are appended after `to`'s entries, and the rest move to the front of this
// page.
void TPage::MoveHead(std::size_t n, TPage& to) {
  const std::size_t slot = Stride();
  if (Direct()) {
    to.EnsureDirectRoom(to.count_ + n);
    std::memcpy(to.Base() + to.count_ * slot, Base(), n * slot);
    std::memmove(Base(), Base() + n * slot, (count_ - n) * slot);
  } else {
    to.slots_.insert(to.slots_.end(), slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(n * slot));
    slots_.erase(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(n * slot));
  }
  to.count_ += n;
  count_ -= n;
  raw_count_ = static_cast<std::uint16_t>(count_);
  to.raw_count_ = static_cast<std::uint16_t>(to.count_);
  RecomputeUsedBytes();
  to.RecomputeUsedBytes();
  Modified = to.Modified = true;
}

}  // namespace gavrix
