// Cipher contexts as the engine hands them out.
//
// A context is an opaque block produced by CryptoInit (the built-in Blowfish
// context, or whatever an installed hook allocates through the engine's
// allocator). Whoever holds a context with Size > 0 owns it and releases it;
// Size == 0 marks a borrowed pointer (a table borrowing its session
// password's context).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace gavrix {

// The engine's allocator: hooks allocate contexts and output buffers with it
// because the engine releases them with EngineFree.
void* EngineAlloc(std::size_t bytes);
void EngineFree(void* p) noexcept;

struct TCipherContext {
  void* Data = nullptr;
  std::int32_t Size = 0;  // > 0: owned; 0: borrowed
};

// Move-only owner of a cipher context.
class TCipherContextHolder {
 public:
  TCipherContextHolder() = default;
  explicit TCipherContextHolder(TCipherContext ctx) noexcept : ctx_(ctx) {}
  TCipherContextHolder(TCipherContextHolder&& o) noexcept : ctx_(std::exchange(o.ctx_, {})) {}
  TCipherContextHolder& operator=(TCipherContextHolder&& o) noexcept {
    if (this != &o) {
      Release();
      ctx_ = std::exchange(o.ctx_, {});
    }
    return *this;
  }
  TCipherContextHolder(const TCipherContextHolder&) = delete;
  TCipherContextHolder& operator=(const TCipherContextHolder&) = delete;
  ~TCipherContextHolder() { Release(); }

  void* Data() const noexcept { return ctx_.Data; }
  std::int32_t Size() const noexcept { return ctx_.Size; }
  // A non-owning view of the same context.
  TCipherContext Borrow() const noexcept { return {ctx_.Data, 0}; }
  void Release() noexcept {
    if (ctx_.Size > 0) EngineFree(ctx_.Data);
    ctx_ = {};
  }

 private:
  TCipherContext ctx_;
};

}  // namespace gavrix
