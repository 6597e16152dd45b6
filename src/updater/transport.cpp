#include "updater/transport.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <system_error>

namespace solvari_lib::updater {
namespace {

solvari::Result<const UpdateTransport*> load_module() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return solvari::err("cannot find the update transport: " + ec.message());
    const auto path = exe.parent_path() / kTransportModuleName;
    // Never unloaded: libcurl's global state lives as long as the process.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return solvari::err(std::string("cannot load the update transport: ") + ::dlerror());
    using Entry = const UpdateTransport* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(module, kTransportEntryName));
    if (!entry) return solvari::err(std::string("cannot load the update transport: ") + ::dlerror());
    return entry();
}

// Asks for the client only when a request is made, so that building an
// engine environment (every check does) loads nothing.
class ModuleHttpClient final : public HttpClient {
public:
    std::optional<HttpError> get(const HttpRequest& request, const std::function<bool(const HttpHead&)>& on_head,
                                 const std::function<bool(std::string_view)>& on_chunk) override {
        std::shared_ptr<HttpClient> client;
        {
            std::lock_guard lock(mutex_);
            if (!client_) {
                auto transport = update_transport();
                if (!transport) return HttpError{HttpError::Kind::Builder, transport.error()};
                client_ = (*transport)->make_http_client();
            }
            client = client_;
        }
        return client->get(request, on_head, on_chunk);
    }

private:
    std::mutex mutex_;
    std::shared_ptr<HttpClient> client_;
};

}  // namespace

solvari::Result<const UpdateTransport*> update_transport() {
    // A failed load is kept too: the file does not come back while we run.
    static const solvari::Result<const UpdateTransport*> loaded = load_module();
    return loaded;
}

std::shared_ptr<HttpClient> make_curl_http_client() { return std::make_shared<ModuleHttpClient>(); }

}  // namespace solvari_lib::updater
