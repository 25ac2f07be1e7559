/*
 * Implements the buffer table's insertion, removal, clearing and growth. Every entry sits at or
 * after its Home slot, in an unbroken run of occupied slots, and both Remove and Grow preserve
 * that rule. This is what lets Find stop at the first empty slot.
 */
#include "engine/files/buffer_table.h"

#include <bit>
#include <cassert>
#include <utility>

#include "engine/files/buffered_file.h"

namespace gavrix {

void TBufferTable::Insert(std::int64_t n, std::unique_ptr<TBuffer> buffer) {
  assert(n >= 1 && !Find(n));
  // The table stays at most half full. The first insert allocates 16 slots, which hold 8 entries,
  // and the ninth insert grows the table to 32.
  if ((size_ + 1) * 2 > slots_.size()) Grow();
  std::size_t i = Home(n);
  while (slots_[i].Number != 0) i = (i + 1) & mask_;
  slots_[i] = TSlot{n, buffer.release()};
  ++size_;
}

std::unique_ptr<TBuffer> TBufferTable::Remove(std::int64_t n) noexcept {
  if (slots_.empty() || n == 0) return nullptr;
  std::size_t i = Home(n);
  // Walks the probe run from the home slot. Reaching an empty slot means n is absent.
  while (slots_[i].Number != n) {
    if (slots_[i].Number == 0) return nullptr;
    i = (i + 1) & mask_;
  }
  std::unique_ptr<TBuffer> owned(slots_[i].Buffer);
  // Backward shift: move each later entry of the run into the hole when
  // its home position does not lie cyclically in (hole, its position].
  for (std::size_t j = (i + 1) & mask_; slots_[j].Number != 0; j = (j + 1) & mask_) {
    const std::size_t home = Home(slots_[j].Number);
    // Example: with 16 slots and the hole at 3, an entry at 5 whose home is 4 stays, because 4
    // lies in (3, 5]. An entry whose home is 2 moves into slot 3, since a lookup for it starts at
    // 2 and would stop at the hole.
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (!stays) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = TSlot{};
  --size_;
  return owned;
}

void TBufferTable::Clear() noexcept {
  for (TSlot& s : slots_)
    if (s.Number != 0) delete s.Buffer;
  slots_.clear();
  mask_ = 0;
  shift_ = 64;
  size_ = 0;
}

void TBufferTable::Grow() {
  const std::size_t capacity = slots_.empty() ? 16 : slots_.size() * 2;
  std::vector<TSlot> old = std::exchange(slots_, std::vector<TSlot>(capacity));
  mask_ = capacity - 1;
  // Home keeps the top log2(capacity) bits of the product. For 16 slots the shift is 60.
  shift_ = 64u - unsigned(std::countr_zero(capacity));
  for (const TSlot& s : old) {
    if (s.Number == 0) continue;
    std::size_t i = Home(s.Number);
    while (slots_[i].Number != 0) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

}  // namespace gavrix
