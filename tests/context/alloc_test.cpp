// What load_asset and the key lookup allocate, counted by replacing the global
// allocation functions of this test program. (The brotli decoder's working
// memory comes from malloc and is freed inside the call; the sanitizer build's
// leak check covers it.)

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "context/asset_provider.hpp"

namespace {

struct Allocation {
    void* ptr;
    std::size_t size;
    bool freed;
};

// Fixed storage: recording must not allocate itself.
constexpr std::size_t kMaxRecords = 4096;
Allocation g_records[kMaxRecords];
std::size_t g_count = 0;
bool g_tracking = false;
bool g_overflow = false;

void* allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr && g_tracking) {
        if (g_count < kMaxRecords) {
            g_records[g_count++] = {p, size, false};
        } else {
            g_overflow = true;
        }
    }
    return p;
}

void release(void* p) {
    if (p == nullptr) return;
    if (g_tracking) {
        for (std::size_t i = g_count; i-- > 0;) {
            if (g_records[i].ptr == p && !g_records[i].freed) {
                g_records[i].freed = true;
                break;
            }
        }
    }
    std::free(p);
}

void start_tracking() {
    g_count = 0;
    g_overflow = false;
    g_tracking = true;
}

void stop_tracking() {
    g_tracking = false;
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}

using solvari::context::AssetEntry;
using solvari::context::AssetProvider;

TEST(AssetAllocations, LookupsAndMissingKeysAllocateNothing) {
    auto bundle = solvari::context::embedded_asset_bundle();
    AssetProvider assets(bundle);
    ASSERT_FALSE(bundle.table.entries.empty());
    start_tracking();
    std::size_t found = 0;
    for (const AssetEntry& e : bundle.table.entries) {
        found += solvari::context::find_asset(bundle.table, e.key) == &e;
    }
    bool any_missing = solvari::context::find_asset(bundle.table, "/no-such-file.js") != nullptr ||
                       assets.load_asset("/no-such-file.js").has_value() ||
                       assets.load_asset("index.html").has_value();
    stop_tracking();
    EXPECT_EQ(found, bundle.table.entries.size());
    EXPECT_FALSE(any_missing);
    EXPECT_EQ(g_count, 0u);
}

TEST(AssetAllocations, LoadAssetLeavesOnlyTheReturnedBuffer) {
    auto bundle = solvari::context::embedded_asset_bundle();
    AssetProvider assets(bundle);
    for (const AssetEntry& e : bundle.table.entries) {
        SCOPED_TRACE(std::string(e.key));
        start_tracking();
        auto plain = assets.load_asset(e.key);
        stop_tracking();
        ASSERT_TRUE(plain.has_value());
        ASSERT_FALSE(g_overflow);

        // The only allocations are the buffer's: first the stored length,
        // then larger steps, each given up for the next; the last one is
        // what the caller got. A copy or a scratch buffer would show here.
        ASSERT_GE(g_count, 1u);
        EXPECT_EQ(g_records[0].size, e.data.size());
        for (std::size_t i = 1; i < g_count; ++i)
            EXPECT_GT(g_records[i].size, g_records[i - 1].size);
        for (std::size_t i = 0; i + 1 < g_count; ++i) EXPECT_TRUE(g_records[i].freed) << i;
        EXPECT_FALSE(g_records[g_count - 1].freed);
        EXPECT_EQ(g_records[g_count - 1].ptr, plain->data());
        EXPECT_GE(g_records[g_count - 1].size, plain->size());
    }
}
