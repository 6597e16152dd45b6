#pragma once
// Starting a downloaded installer, in the shape of the Windows shell's
// "open" call: the result is above 32 when the program has started, else a
// code of 32 or less that names the failure (2 file not found, 5 access
// denied, 8 out of memory, 31 no application associated, ...).

#include <memory>
#include <string>

namespace solvari::platform {

inline constexpr int kShowNormal = 5;  // SW_SHOW

class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;
    // parameters is one text, quoted and escaped as a Windows command line.
    virtual long shell_execute(const std::string& verb, const std::string& file, const std::string& parameters,
                               int show) = 0;
};

std::shared_ptr<InstallerLauncher> new_installer_launcher();

}  // namespace solvari::platform
