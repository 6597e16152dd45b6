#pragma once
// The paste's process-wide managed value.

#include <atomic>

#include "platform/foreground.hpp"

namespace solvari_lib {

// The window that was in front when a dictation began: written by
// remember_focus, taken (swapped with none) by every paste.
struct SavedForegroundWindow {
    std::atomic<solvari::platform::WindowHandle> slot{solvari::platform::kNoWindow};
};

}  // namespace solvari_lib
