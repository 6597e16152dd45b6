#pragma once
// The system facilities of a Windows desktop for the shell's services.

#include <memory>

#include "platform/win32/single_instance_win.hpp"
#include "shell/platform_factory.hpp"

namespace solvari::platform::win32 {

// `dispatch` carries a later launch's callback over to the UI thread.
std::shared_ptr<shell::PlatformFactory> win32_platform_factory(UiDispatcher dispatch = {});

}  // namespace solvari::platform::win32
