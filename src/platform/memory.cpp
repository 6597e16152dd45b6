#include "platform/memory.hpp"

#include <cstdlib>  // defines __GLIBC__ on the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace solvari::platform {

void release_free_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

void use_few_heap_arenas() {
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, kHeapArenas);
#endif
}

void hand_back_freed_heap_at_once() {
#if defined(__GLIBC__)
    // Setting either limit also stops the allocator from raising them.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapLimitBytes));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapLimitBytes));
#endif
}

}  // namespace solvari::platform
