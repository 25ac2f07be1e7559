/*
 * Trims the glibc heap; with other C libraries the call does nothing.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace gavrix::platform {

void ReturnFreeMemory() noexcept {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace gavrix::platform
