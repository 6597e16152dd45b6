#pragma once
// The process's freed heap memory handed back to the system.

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
void use_few_heap_arenas();

}  // namespace solvari::platform
