#pragma once
// What the update transport module is made of (see transport.hpp); only the
// module's own sources include this.

#include <filesystem>
#include <memory>

#include "common/result.hpp"
#include "updater/http.hpp"

namespace solvari_lib::updater::transport_module {

// libcurl: the system store is the TLS library's default, or the file and
// folder named by SSL_CERT_FILE and SSL_CERT_DIR when they are set.
std::shared_ptr<HttpClient> curl_http_client();

// Writes each archive file into folder; entries that would land outside it are refused.
solvari::Result<void> extract_zip_files(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace solvari_lib::updater::transport_module
