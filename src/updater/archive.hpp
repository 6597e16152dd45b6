#pragma once
// A ZIP update package: unpacked into the update's folder, and the installer
// found among what it held.

#include <filesystem>
#include <utility>

#include "common/result.hpp"
#include "updater/installer.hpp"

namespace solvari_lib::updater {

// Writes each archive file into folder; entries that would land outside it are refused.
solvari::Result<void> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& folder);

// The first entry of the folder itself (not of its subfolders), in the order
// the system lists them, whose extension is exactly "exe" or "msi".
solvari::Result<std::pair<std::filesystem::path, PackageKind>> find_installer(const std::filesystem::path& folder);

}  // namespace solvari_lib::updater
