#pragma once
// The parts of an update that need the network and archive libraries: the
// HTTPS client (libcurl, with the TLS, protocol and directory libraries it
// brings) and unpacking a ZIP package (libzip). They live in a module of
// their own beside the executable, loaded on the first check or download,
// so that a run that never checks for updates maps none of those libraries
// nor pays for their set-up.

#include <filesystem>
#include <memory>

#include "common/result.hpp"
#include "updater/http.hpp"

namespace solvari_lib::updater {

struct UpdateTransport {
    std::shared_ptr<HttpClient> (*make_http_client)();
    solvari::Result<void> (*extract_zip)(const std::filesystem::path& archive, const std::filesystem::path& folder);
};

// The module's file name, and the symbol that hands out its functions.
inline constexpr const char* kTransportModuleName = "libsolvari_update_transport.so";
inline constexpr const char* kTransportEntryName = "solvari_update_transport";

// The module in the folder of the running executable, loaded once and kept
// for the life of the process; the loader's error text when it cannot be.
solvari::Result<const UpdateTransport*> update_transport();

}  // namespace solvari_lib::updater
