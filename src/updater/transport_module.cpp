// The update transport module's one entry point: everything else in it is
// hidden, so its copies of shared code never stand in for the program's.
#include "updater/transport.hpp"
#include "updater/transport_module.hpp"

extern "C" __attribute__((visibility("default"))) const solvari_lib::updater::UpdateTransport*
solvari_update_transport() {
    using namespace solvari_lib::updater;
    static const UpdateTransport transport{transport_module::curl_http_client, transport_module::extract_zip_files};
    return &transport;
}
