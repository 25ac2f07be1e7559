// TBufferTable: the buffer list of a file's cache, an open-addressing hash
// table from block number to the cached buffer that owns the block.
//
// Every page pin, record read and BLOB block goes through a lookup here, so
// the table keeps (number, buffer) pairs inline in one array: a lookup costs
// one cache line in the common case, where a node-based map cost a bucket
// load, a node load and a division. Linear probing with a multiplicative
// hash; the array is a power of two at most half full, so a miss ends at an
// empty slot quickly; removal shifts the following entries of the probe run
// back, so there are no tombstones and the table never degrades.
//
// Block numbers are 1-based: number 0 marks an empty slot. The table owns
// its buffers (a removed buffer is handed back to the caller).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace gavrix {

class TBuffer;

class TBufferTable {
 public:
  TBufferTable() = default;
  ~TBufferTable() { Clear(); }
  TBufferTable(const TBufferTable&) = delete;
  TBufferTable& operator=(const TBufferTable&) = delete;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  TBuffer* Find(std::int64_t n) const noexcept {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = Home(n);; i = (i + 1) & mask_) {
      const TSlot& s = slots_[i];
      if (s.Number == n) return s.Buffer;
      if (s.Number == 0) return nullptr;
    }
  }

  // Takes ownership; n must be >= 1 and not present.
  void Insert(std::int64_t n, std::unique_ptr<TBuffer> buffer);
  // Gives up the buffer of block n (null when absent).
  std::unique_ptr<TBuffer> Remove(std::int64_t n) noexcept;
  // Frees every buffer.
  void Clear() noexcept;

  // Calls f(number, buffer) for every entry, in no particular order. f must
  // not change the table.
  template <class F>
  void ForEach(F&& f) const {
    for (const TSlot& s : slots_)
      if (s.Number != 0) f(s.Number, s.Buffer);
  }
  template <class P>
  bool Any(P&& p) const {
    for (const TSlot& s : slots_)
      if (s.Number != 0 && p(s.Buffer)) return true;
    return false;
  }

 private:
  struct TSlot {
    std::int64_t Number = 0;
    TBuffer* Buffer = nullptr;
  };
  std::size_t Home(std::int64_t n) const noexcept {
    return std::size_t((std::uint64_t(n) * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
  }
  void Grow();

  std::vector<TSlot> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
  std::size_t size_ = 0;
};

}  // namespace gavrix
