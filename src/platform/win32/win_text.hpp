#pragma once
// UTF-8 <-> UTF-16 and the display text of a system error number, shared by
// the Windows forms of the platform services.

#include <string>
#include <string_view>

namespace solvari::platform::win32 {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The system's message for an error number, without its trailing line break,
// followed by " (os error N)".
std::string os_error_text(unsigned long code);
// The same for GetLastError(), prefixed with what failed: "<what>: <text>".
std::string last_error_text(std::string_view what);

}  // namespace solvari::platform::win32
