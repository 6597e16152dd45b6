#pragma once
// The program's own command line, and the form the web engine takes it in.

#include <string>
#include <vector>

namespace solvari::shell {

// This process's command line, the program path first (empty when it cannot
// be read).
std::vector<std::string> own_command_line();

// The command line for the toolkit's application object. The engine reads
// the switches after "--webEngineArgs"; the program has no switches of its
// own, so everything given to it (solvari --disable-gpu) is put there, unless
// the marker is given already. The toolkit's own options still work, since
// it reads them wherever they stand. An empty line becomes `program`.
// `environment_flags`, the text of QTWEBENGINE_CHROMIUM_FLAGS when it is set:
// while that is set the engine ignores the command line, so its flags
// (separated by spaces, as the engine reads them) join the command line
// instead, and the caller unsets the variable. `own_flags`, the program's own
// engine switches, stand first after the marker: a switch the user gives
// again overrides them.
std::vector<std::string> engine_command_line(std::vector<std::string> command_line,
                                             const std::string& program,
                                             const char* environment_flags = nullptr,
                                             const std::vector<std::string>& own_flags = {});

}  // namespace solvari::shell
