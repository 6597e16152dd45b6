#pragma once
// The process's freed heap memory handed back to the system.

#include <cstddef>

namespace solvari::platform {

// The engine's threads free what a dictation used (the recording's pieces
// sent up from the page, the upload) into the allocator's per-thread
// arenas, which keep it for later use; in a process with this many threads
// that grows with every dictation. This returns the whole free pages of
// every arena. It takes a few milliseconds; call it off the UI thread.
void release_free_memory();

// The allocator gives each new thread an arena of its own up to eight per
// core; the engine runs some forty threads in this process, most of which
// allocate little and seldom, and each arena keeps its own free pages and
// its own fragments. Two arenas are enough for the few busy ones. Call it
// first thing, before any thread has started.
inline constexpr int kHeapArenas = 2;
void use_few_heap_arenas();

// Each time a block the allocator had mapped on its own is freed, it raises
// the size from which it maps blocks on their own to that block's size and
// keeps up to twice that free at the top of each arena (at most 64 MiB).
// After the engine's network work for a few pages of History the program's
// process so held some 4 MiB more than it used, given back only when a
// dictation ended. Fixed limits instead: blocks from kHeapLimitBytes up are
// mapped on their own and unmapped when freed, and an arena's free top
// beyond that goes back when a block is freed. Call it first thing, before
// any thread has started.
inline constexpr std::size_t kHeapLimitBytes = 1024 * 1024;
void hand_back_freed_heap_at_once();

}  // namespace solvari::platform
