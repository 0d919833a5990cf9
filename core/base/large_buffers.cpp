/*
 * Sets the allocator's mmap threshold by hand, which also stops glibc from adjusting it; without
 * that option the call does nothing.
 */
#include "core/base/large_buffers.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace vellastra {

void giveLargeBuffersBack() {
#if defined(M_MMAP_THRESHOLD)
  constexpr int separateFrom = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, separateFrom);
#endif
}

}  // namespace vellastra
