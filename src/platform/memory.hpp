#pragma once
// The process's freed heap memory handed back to the system.

namespace solvari::platform {

// The engine's threads free what a dictation used (the recording's pieces
// sent up from the page, the upload) into the allocator's per-thread
// arenas, which keep it for later use; in a process with this many threads
// that grows with every dictation. This returns the whole free pages of
// every arena. It takes a few milliseconds; call it off the UI thread.
void release_free_memory();

}  // namespace solvari::platform
