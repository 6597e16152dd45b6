#pragma once
// The system facilities of a Windows desktop for the shell's services: the
// Windows form of desktop_platform_factory.

#include <memory>

#include "platform/win32/single_instance_win.hpp"
#include "shell/platform_factory.hpp"

namespace solvari::shell::win32 {

// `dispatch` carries a later launch's callback over to the UI thread.
std::shared_ptr<PlatformFactory> win32_platform_factory(platform::win32::UiDispatcher dispatch = {});

}  // namespace solvari::shell::win32
