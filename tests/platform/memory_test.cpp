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

}  // namespace
}  // namespace solvari::platform
