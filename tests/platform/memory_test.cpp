// Freed heap memory handed back to the system.
#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace solvari::platform {
namespace {

long private_dirty_kib() {
    std::ifstream in("/proc/self/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Private_Dirty:", 0) == 0) return std::stol(line.substr(14));
    }
    return -1;
}

// What a dictation leaves behind in the engine: a worker thread's arena
// full of freed blocks, held in place by the few still in use.
TEST(ReleaseFreeMemory, ReturnsWhatAnotherThreadFreed) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
    GTEST_SKIP() << "needs the system allocator";
#endif
    std::vector<void*> kept;
    std::thread worker([&] {
        std::vector<void*> blocks;
        for (int i = 0; i < 8192; ++i) {
            void* block = std::malloc(4096);
            std::memset(block, 1, 4096);
            blocks.push_back(block);
        }
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (i % 16 == 0) kept.push_back(blocks[i]);
            else std::free(blocks[i]);
        }
    });
    worker.join();
    const long before = private_dirty_kib();
    release_free_memory();
    const long after = private_dirty_kib();
    for (void* block : kept) std::free(block);
    ASSERT_GT(before, 0);
    // 30 MiB were freed in whole pages between the kept blocks.
    EXPECT_GT(before - after, 20 * 1024) << before << " KiB before, " << after << " after";
}

// What the engine's network work leaves behind: a large block mapped on its
// own and freed (which by default lets the allocator keep twice its size
// free at the top of the heap), then many small blocks used and freed.
TEST(HandBackFreedHeapAtOnce, FreedTopOfTheHeapGoesBackWithoutATrim) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
    GTEST_SKIP() << "needs the system allocator";
#endif
    hand_back_freed_heap_at_once();
    // Through a volatile pointer, so that the pair is not left out.
    void* volatile large = std::malloc(8 * kHeapLimitBytes);
    std::free(large);
    std::vector<void*> blocks;
    blocks.reserve(1536);
    const long before = private_dirty_kib();
    for (int i = 0; i < 1536; ++i) {
        void* block = std::malloc(4096);
        std::memset(block, 1, 4096);
        blocks.push_back(block);
    }
    const long filled = private_dirty_kib();
    // Newest first, so each one joins the free top of the heap.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
    const long after = private_dirty_kib();
    ASSERT_GT(filled - before, 5 * 1024) << "the blocks took " << filled - before << " KiB";
    // 6 MiB were freed; at most the limit's worth may stay.
    EXPECT_LT(after - before, 2 * 1024) << before << " KiB before, " << filled << " filled, " << after << " after";
}

}  // namespace
}  // namespace solvari::platform
