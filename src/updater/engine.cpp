#include "updater/engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <zip.h>

#include "common/log.hpp"
#include "shell/shell_handle.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/url.hpp"

namespace solvari_lib::updater {
namespace {

using nlohmann::json;
using solvari::err;
using solvari::Result;

constexpr std::string_view kLogTarget = "solvari_lib::updater::engine";

std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

Result<bool> optional_bool(const json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return false;
    if (!it->is_boolean()) return err(std::string("invalid type for `") + key + "`, expected a boolean");
    return it->get<bool>();
}

bool is_2xx(long status) { return status >= 200 && status <= 299; }

}  // namespace

Result<UpdateConfig> parse_update_config(const json& entry) {
    UpdateConfig c;
    if (!entry.is_object()) return err("invalid type for the updater settings, expected a map");

    for (const char* key : {"dangerousAcceptInvalidCerts", "dangerousAcceptInvalidHostnames"}) {
        auto v = optional_bool(entry, key);
        if (!v) return solvari::Error{v.error()};
        // Certificate and host-name checks of update downloads stay on in every build.
        if (*v) return err(std::string("`") + key + "` is not supported: update downloads are always verified");
    }
    auto insecure = optional_bool(entry, "dangerousInsecureTransportProtocol");
    auto downgrades = optional_bool(entry, "allowDowngrades");
    auto signed_version = optional_bool(entry, "requireSignedVersion");
    for (auto* r : {&insecure, &downgrades, &signed_version})
        if (!*r) return solvari::Error{r->error()};
    c.dangerous_insecure_transport_protocol = *insecure;
    c.allow_downgrades = *downgrades;
    c.require_signed_version = *signed_version;

    if (const auto it = entry.find("endpoints"); it != entry.end() && !it->is_null()) {
        if (!it->is_array()) return err("invalid type for `endpoints`, expected a sequence of URLs");
        for (const auto& e : *it) {
            if (!e.is_string()) return err("invalid type for an endpoint, expected a URL string");
            auto url = parse_url(e.get<std::string>());
            if (!url) return solvari::Error{url.error()};
            if (url->scheme != "https" && !c.dangerous_insecure_transport_protocol)
                return err("The configured updater endpoint must use a secure protocol like `https`.");
            c.endpoints.push_back(url->text);
        }
    }

    const auto pubkey = entry.find("pubkey");
    if (pubkey == entry.end()) return err("missing field `pubkey`");
    if (!pubkey->is_string()) return err("invalid type for `pubkey`, expected a string");
    c.pubkey = pubkey->get<std::string>();

    if (const auto w = entry.find("windows"); w != entry.end() && !w->is_null()) {
        if (!w->is_object()) return err("invalid type for `windows`, expected a map");
        if (const auto mode = w->find("installMode"); mode != w->end() && !mode->is_null()) {
            const std::string m = mode->is_string() ? mode->get<std::string>() : mode->dump();
            if (m == "basicUi") c.install_mode = InstallMode::BasicUi;
            else if (m == "quiet") c.install_mode = InstallMode::Quiet;
            else if (m == "passive") c.install_mode = InstallMode::Passive;
            else return err("unknown variant `" + m + "`, expected one of `basicUi`, `quiet`, `passive`");
        }
        if (const auto args = w->find("installerArgs"); args != w->end() && !args->is_null()) {
            if (!args->is_array()) return err("invalid type for `installerArgs`, expected a sequence of strings");
            for (const auto& a : *args) {
                if (!a.is_string()) return err("invalid type for an installer argument, expected a string");
                c.installer_args.push_back(a.get<std::string>());
            }
        }
    }
    return c;
}

EngineEnvironment default_engine_environment(std::vector<std::string> program_args) {
    EngineEnvironment env;
    env.http = make_curl_http_client();
    env.launcher = solvari::platform::new_installer_launcher();
    env.current_exe = []() -> Result<std::filesystem::path> {
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return err(os_error_text(ec.value()));
        return p;
    };
    env.temp_dir = [] {
        std::error_code ec;
        auto p = std::filesystem::temp_directory_path(ec);
        return ec ? std::filesystem::path("/tmp") : p;
    };
    env.get_env = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    env.program_args = std::move(program_args);
    env.before_exit = [] {};
    env.exit_process = [](int code) { std::_Exit(code); };
    return env;
}

Result<UpdaterSetup> setup_updater(const json& entry, EngineEnvironment env) {
    auto config = parse_update_config(entry);
    if (!config) return solvari::Error{config.error()};
    return UpdaterSetup{std::move(config.value()), std::make_shared<const EngineEnvironment>(std::move(env))};
}

UpdateEngine::UpdateEngine(UpdateConfig config, std::shared_ptr<const EngineEnvironment> env)
    : config_(std::move(config)), env_(std::move(env)) {}

Result<UpdateEngine> updater_from_config(solvari::shell::ShellHandle& shell) {
    const auto& setup = shell.get_state<UpdaterSetup>();
    if (setup.config.endpoints.empty()) return err("Updater does not have any endpoints set.");
    if (setup.env->current_exe) {
        auto exe = setup.env->current_exe();
        if (!exe) return solvari::Error{exe.error()};
        if (!exe->has_parent_path() || exe->parent_path() == *exe)
            return err("Failed to determine updater package extract path.");
    }
    return UpdateEngine(setup.config, setup.env);
}

Result<std::optional<UpdateDescriptor>> UpdateEngine::check_for_release() const {
    const std::vector<std::pair<std::string, std::string>> headers = {{"Accept", "application/json"}};
    const TemplateValues values{env_->current_version, env_->target, env_->arch, env_->bundle_type};

    std::optional<std::string> last_error;
    std::optional<UpdateManifest> manifest;
    std::string document;
    for (const auto& endpoint : config_.endpoints) {
        auto url = parse_url(replace_template_variables(endpoint, values));
        if (!url) return solvari::Error{url.error()};
        solvari::log::log_at(solvari::log::Level::Debug, kLogTarget, [&] { return "checking " + url->text; });

        long status = 0;
        std::string body;
        const HttpRequest request{url->text, headers, kUserAgent, env_->manifest_limits};
        auto failure = env_->http->get(
            request,
            [&](const HttpHead& head) {
                status = head.status;
                return is_2xx(status) && status != 204;
            },
            [&](std::string_view chunk) { body.append(chunk); });
        if (failure) {
            if (failure->kind == HttpError::Kind::Send || failure->kind == HttpError::Kind::Redirect) {
                last_error = failure->text;
                continue;
            }
            return err(failure->text);
        }
        if (!is_2xx(status)) continue;
        if (status == 204) return std::optional<UpdateDescriptor>();

        json parsed = json::parse(body, nullptr, false);
        if (parsed.is_discarded()) return err(http_error_text(HttpError::Kind::Body, url->text));
        document = std::move(body);
        auto read = read_manifest(parsed);
        if (!read) {
            last_error = read.error();
            continue;
        }
        last_error.reset();
        manifest = std::move(read.value());
        break;
    }
    if (last_error) return err(*last_error);
    if (!manifest) return err("Could not fetch a valid release JSON from the remote");

    auto current = solvari::parse_semver(env_->current_version);
    if (!current) return solvari::Error{current.error()};
    if (!is_newer(manifest->version, *current, config_.allow_downgrades)) return std::optional<UpdateDescriptor>();

    const auto candidates = candidate_platform_keys(env_->target, env_->arch, env_->bundle_type);
    auto entry = choose_platform_entry(*manifest, candidates);
    if (!entry) return solvari::Error{entry.error()};

    auto download = std::make_shared<DownloadContext>();
    download->pubkey = config_.pubkey;
    download->install_mode = config_.install_mode;
    download->installer_args = config_.installer_args;
    download->require_signed_version = config_.require_signed_version;
    download->dangerous_insecure_transport_protocol = config_.dangerous_insecure_transport_protocol;
    download->relaunch = true;
    download->env = env_;

    UpdateDescriptor d;
    d.version = manifest->version.to_string();
    d.current_version = env_->current_version;
    d.target = env_->target;
    d.url = entry->url;
    d.signature = entry->signature;
    d.notes = manifest->notes;
    if (manifest->pub_date) d.pub_date = manifest->pub_date->to_string();
    d.manifest_json = std::move(document);
    d.download = std::move(download);
    return std::optional<UpdateDescriptor>(std::move(d));
}

Result<void> extract_zip(std::string_view archive, const std::filesystem::path& folder) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (!source) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return err(text);
    }
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!zip) {
        zip_source_free(source);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return err(text);
    }
    zip_error_fini(&error);
    struct Closer {
        zip_t* z;
        ~Closer() { zip_discard(z); }
    } closer{zip};

    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
        if (!raw) return err(zip_strerror(zip));
        const std::string name = raw;
        const std::filesystem::path rel = std::filesystem::path(name).lexically_normal();
        bool escapes = rel.is_absolute() || name.find('\\') != std::string::npos;
        for (const auto& part : rel)
            if (part == "..") escapes = true;
        if (escapes) return err("the archive entry " + name + " would be written outside the update folder");
        const auto target = folder / rel;
        std::error_code ec;
        if (!name.empty() && name.back() == '/') {
            std::filesystem::create_directories(target, ec);
            if (ec) return err(os_error_text(ec.value()));
            continue;
        }
        if (rel.has_parent_path()) {
            std::filesystem::create_directories(folder / rel.parent_path(), ec);
            if (ec) return err(os_error_text(ec.value()));
        }
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        if (!file) return err(zip_strerror(zip));
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        if (fd < 0) {
            const int e = errno;
            zip_fclose(file);
            return err(os_error_text(e));
        }
        char buf[65536];
        zip_int64_t n;
        std::optional<std::string> failure;
        while ((n = zip_fread(file, buf, sizeof buf)) > 0) {
            if (::write(fd, buf, static_cast<size_t>(n)) != n) {
                failure = os_error_text(errno);
                break;
            }
        }
        if (n < 0 && !failure) failure = zip_file_strerror(file);
        zip_fclose(file);
        if (::close(fd) != 0 && !failure) failure = os_error_text(errno);
        if (failure) return err(*failure);
    }
    return solvari::success();
}

namespace {

Result<void> write_installer(const std::filesystem::path& path, std::string_view bytes) {
    // Executable for its owner: the launcher starts it directly.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) return err(os_error_text(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return err(os_error_text(e));
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) return err(os_error_text(errno));
    return solvari::success();
}

}  // namespace

Result<void> download_and_install(const UpdateDescriptor& update, const ChunkCallback& on_chunk,
                                  const FinishCallback& on_finish) {
    if (!update.download || !update.download->env) return err("the update carries no download settings");
    const DownloadContext& ctx = *update.download;
    const EngineEnvironment& env = *ctx.env;

    if (auto parsed = parse_url(update.url); (!parsed || parsed->scheme != "https") &&
                                             !ctx.dangerous_insecure_transport_protocol)
        solvari::log::log_warning("solvari_lib::updater", [&] {
            return "the update download URL " + update.url + " does not use the `https` protocol";
        });

    long status = 0;
    std::optional<std::uint64_t> total;
    std::string buffer;
    const HttpRequest request{update.url, {{"Accept", "application/octet-stream"}}, kUserAgent, HttpLimits{}};
    auto failure = env.http->get(
        request,
        [&](const HttpHead& head) {
            status = head.status;
            total = head.content_length;
            if (!is_2xx(status)) return false;
            // A size announced by the server saves regrowing the buffer; a wrong one costs nothing.
            if (total) buffer.reserve(static_cast<size_t>(std::min<std::uint64_t>(*total, 1ull << 30)));
            return true;
        },
        [&](std::string_view chunk) {
            buffer.append(chunk);
            if (on_chunk) on_chunk(chunk.size(), total);
        });
    if (failure) return err(failure->text);
    if (!is_2xx(status))
        return err("`Download request failed with status: " + std::to_string(status) + " " + reason_phrase(status) + "`");
    if (on_finish) on_finish();

    if (auto verified = verify_update_signature(buffer, ctx.pubkey, update.signature, update.version,
                                                ctx.require_signed_version);
        !verified)
        return verified;

    auto kind = detect_package_kind(buffer);
    if (!kind) return err("invalid updater binary format");

    const std::string pattern = (env.temp_dir() / (temp_folder_prefix(update.version) + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) return err(os_error_text(errno));
    const std::filesystem::path folder(name.data());

    std::filesystem::path installer;
    if (*kind == PackageKind::Zip) {
        if (auto extracted = extract_zip(buffer, folder); !extracted) return extracted;
        std::error_code ec;
        std::filesystem::directory_iterator it(folder, ec);
        if (ec) return err(os_error_text(ec.value()));
        std::optional<PackageKind> found;
        for (const auto& entry : it) {
            if (entry.is_directory(ec)) continue;
            const std::string ext = entry.path().extension().string();
            if (ext == ".exe" || ext == ".msi") {
                installer = entry.path();
                found = ext == ".msi" ? PackageKind::Msi : PackageKind::Nsis;
                break;
            }
        }
        if (!found) return err("binary for the current target not found in the archive");
        kind = found;
    } else {
        installer = folder / installer_file_name(update.version, *kind);
        if (auto written = write_installer(installer, buffer); !written) return written;
    }

    if (env.before_exit) env.before_exit();

    LaunchInputs in;
    in.kind = *kind;
    in.installer_path = installer.string();
    in.mode = ctx.install_mode;
    in.installer_args = ctx.installer_args;
    in.relaunch = ctx.relaunch;
    in.program_args = env.program_args;
    if (env.get_env) {
        auto root = env.get_env("SYSTEMROOT");
        if (root && is_valid_utf8(*root)) in.system_root = std::move(root);
    }
    const LaunchPlan plan = plan_installer_launch(in);
    const long result = env.launcher->shell_execute("open", plan.program, plan.parameters, solvari::platform::kShowNormal);
    if (result <= 32) return err(shell_execute_error_text(result));
    if (env.exit_process) env.exit_process(0);
    return solvari::success();
}

}  // namespace solvari_lib::updater
