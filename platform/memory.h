// Process memory.
#pragma once

namespace gavrix::platform {

// Gives memory the allocator holds free back to the system. A long-running
// process whose threads come and go (a server's connections) calls it when
// one has ended: the allocator otherwise keeps the high-water mark of every
// per-thread pool. Thread-safe; never fails.
void ReturnFreeMemory() noexcept;

}  // namespace gavrix::platform
