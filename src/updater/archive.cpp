/*
 * Unpacks a ZIP package by handing it to the loaded update transport, then picks the installer
 * from the top level of the unpacked folder. Extraction has to come first, since the search looks
 * at the disk and not at the archive.
 */
#include "updater/archive.hpp"

#include <string>
#include <system_error>

#include "updater/transport.hpp"

namespace solvari_lib::updater {

using solvari::err;
using solvari::Result;

Result<void> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& folder) {
    auto transport = update_transport();
    if (!transport) return solvari::Error{transport.error()};
    return (*transport)->extract_zip(archive, folder);
}

Result<std::pair<std::filesystem::path, PackageKind>> find_installer(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return err(os_error_text(ec.value()));
    for (const auto& entry : it) {
        // A folder named "tool.exe" must not be taken for an installer.
        if (entry.is_directory(ec)) continue;
        const std::string ext = entry.path().extension().string();
        if (ext == ".exe") return std::pair{entry.path(), PackageKind::Nsis};
        if (ext == ".msi") return std::pair{entry.path(), PackageKind::Msi};
    }
    return err("binary for the current target not found in the archive");
}

}  // namespace solvari_lib::updater
