/*
 * Runs an update from settings to started installer. The settings JSON becomes an UpdateConfig,
 * which an UpdateEngine uses to ask the endpoints for a manifest and to turn a newer release into
 * an UpdateDescriptor. The descriptor carries a DownloadContext with the key, the install options
 * and the shared environment, so download_and_install can work without the engine. That step
 * streams the package to a private temporary folder while hashing it, verifies the signature, and
 * then unpacks or renames and launches the installer. Network, launcher, folders and process exit
 * are reached through EngineEnvironment, so they can be replaced.
 */
#include "updater/engine.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>

#include <zip.h>

#include "common/log.hpp"
#ifdef _WIN32
#include "platform/win32/installer_win.hpp"
#endif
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

// An absent key and an explicit null both read as false. Another type is an error, so the string
// "true" is refused and not taken for a boolean.
Result<bool> optional_bool(const json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return false;
    if (!it->is_boolean()) return err(std::string("invalid type for `") + key + "`, expected a boolean");
    return it->get<bool>();
}

bool is_2xx(long status) { return status >= 200 && status <= 299; }

std::string size_text(std::uint64_t bytes) {
    if (bytes >= (1u << 30) && bytes % (1u << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string manifest_too_large_text(std::string_view url, std::size_t limit) {
    return "error decoding response body for url (" + std::string(url) + "): an update manifest is at most " +
           size_text(limit);
}

std::string package_too_large_text(std::string_view url, std::uint64_t limit) {
    return "the update package at " + std::string(url) + " is larger than " + size_text(limit) +
           ", the most an update may download";
}

Result<UpdateConfig> parse_update_config(const json& entry) {
    UpdateConfig c;
    if (!entry.is_object()) return err("invalid type for the updater settings, expected a map");

    // Setting either key to false or null is accepted; true makes the whole configuration fail.
    for (const char* key : {"dangerousAcceptInvalidCerts", "dangerousAcceptInvalidHostnames"}) {
        auto v = optional_bool(entry, key);
        if (!v) return solvari::Error{v.error()};
        // Certificate and host-name checks of update downloads stay on in every build.
        if (*v) return err(std::string("`") + key + "` is not supported: update downloads are always verified");
    }
    // These flags are read before the endpoints because the transport flag decides whether an
    // endpoint without https is accepted.
    auto insecure = optional_bool(entry, "dangerousInsecureTransportProtocol");
    auto downgrades = optional_bool(entry, "allowDowngrades");
    auto signed_version = optional_bool(entry, "requireSignedVersion");
    for (auto* r : {&insecure, &downgrades, &signed_version})
        if (!*r) return solvari::Error{r->error()};
    c.dangerous_insecure_transport_protocol = *insecure;
    c.allow_downgrades = *downgrades;
    c.require_signed_version = *signed_version;

    // Missing endpoints are no error here: the list stays empty, and updater_from_config refuses
    // it when an engine is asked for.
    if (const auto it = entry.find("endpoints"); it != entry.end() && !it->is_null()) {
        if (!it->is_array()) return err("invalid type for `endpoints`, expected a sequence of URLs");
        for (const auto& e : *it) {
            if (!e.is_string()) return err("invalid type for an endpoint, expected a URL string");
            auto url = parse_url(e.get<std::string>());
            if (!url) return solvari::Error{url.error()};
            if (url->scheme != "https" && !c.dangerous_insecure_transport_protocol)
                return err("The configured updater endpoint must use a secure protocol like `https`.");
            // Keeps the text from the parsed URL, not the raw setting. It may still hold template
            // variables, which check_for_release fills in before it parses the address again.
            c.endpoints.push_back(url->text);
        }
    }

    // Unlike the optional settings, a null key is an error here, because null is not a string.
    const auto pubkey = entry.find("pubkey");
    if (pubkey == entry.end()) return err("missing field `pubkey`");
    if (!pubkey->is_string()) return err("invalid type for `pubkey`, expected a string");
    c.pubkey = pubkey->get<std::string>();

    if (const auto w = entry.find("windows"); w != entry.end() && !w->is_null()) {
        if (!w->is_object()) return err("invalid type for `windows`, expected a map");
        if (const auto mode = w->find("installMode"); mode != w->end() && !mode->is_null()) {
            // A value that is no string is turned into its JSON text so that the error can show
            // it: the number 3 is reported as unknown variant `3`.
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

// Supplies the real process, network and launcher behind the hooks. The other fields keep the
// defaults of EngineEnvironment, and a caller may replace hooks before passing the result to
// setup_updater.
EngineEnvironment default_engine_environment(std::vector<std::string> program_args) {
    EngineEnvironment env;
    env.http = make_curl_http_client();
    env.launcher = solvari::platform::new_installer_launcher();
    env.current_exe = []() -> Result<std::filesystem::path> {
        std::error_code ec;
        // On Linux this link names the running executable, however the program was started.
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return err(os_error_text(ec.value()));
        return p;
    };
#ifdef _WIN32
    env.temp_dir = [] {
        auto folder = solvari::platform::win32::system_temp_folder();
        return folder ? std::filesystem::path(*folder) : std::filesystem::temp_directory_path();
    };
    env.start_error_text = [](long code) { return solvari::platform::win32::shell_execute_error_text(code); };
#else
    // The overload with an error code does not throw, so an unusable temporary folder setting
    // falls back to /tmp.
    env.temp_dir = [] {
        std::error_code ec;
        auto p = std::filesystem::temp_directory_path(ec);
        return ec ? std::filesystem::path("/tmp") : p;
    };
    env.start_error_text = [](long code) { return shell_execute_error_text(code); };
#endif
    env.get_env = [](const char* name) -> std::optional<std::string> {
        // The text is copied out at once, as the pointer from getenv can become invalid when the
        // environment changes.
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    env.program_args = std::move(program_args);
    env.before_exit = [] {};
    // _Exit runs no destructors and no atexit handlers. Work that must happen before the process
    // ends belongs in before_exit.
    env.exit_process = [](int code) { std::_Exit(code); };
    return env;
}

// The environment becomes shared and const here: the setup, the engines made from it and the
// download contexts of found updates all point to the same object.
Result<UpdaterSetup> setup_updater(const json& entry, EngineEnvironment env) {
    auto config = parse_update_config(entry);
    if (!config) return solvari::Error{config.error()};
    return UpdaterSetup{std::move(config.value()), std::make_shared<const EngineEnvironment>(std::move(env))};
}

UpdateEngine::UpdateEngine(UpdateConfig config, std::shared_ptr<const EngineEnvironment> env)
    : config_(std::move(config)), env_(std::move(env)) {}

// Needs an UpdaterSetup in the shell's state. Each call builds a new engine with its own copy of
// the configuration and a share in the environment.
Result<UpdateEngine> updater_from_config(solvari::shell::ShellHandle& shell) {
    const auto& setup = shell.get_state<UpdaterSetup>();
    if (setup.config.endpoints.empty()) return err("Updater does not have any endpoints set.");
    if (setup.env->current_exe) {
        auto exe = setup.env->current_exe();
        if (!exe) return solvari::Error{exe.error()};
        // The path is just checked here and not kept. A bare file name has no parent, and a root
        // path is its own parent; both are refused.
        if (!exe->has_parent_path() || exe->parent_path() == *exe)
            return err("Failed to determine updater package extract path.");
    }
    return UpdateEngine(setup.config, setup.env);
}

// Asks the endpoints in order until one yields a readable manifest. An empty optional means there
// is nothing to install, while an error means the check itself failed.
Result<std::optional<UpdateDescriptor>> UpdateEngine::check_for_release() const {
    const std::vector<std::pair<std::string, std::string>> headers = {{"Accept", "application/json"}};
    const TemplateValues values{env_->current_version, env_->target, env_->arch, env_->bundle_type};

    std::optional<std::string> last_error;
    std::optional<UpdateManifest> manifest;
    std::string document;
    for (const auto& endpoint : config_.endpoints) {
        auto url = parse_url(replace_template_variables(endpoint, values));
        // An address that does not parse after the variables are filled in ends the check; the
        // endpoints after it are not tried.
        if (!url) return solvari::Error{url.error()};
        solvari::log::log_at(solvari::log::Level::Debug, kLogTarget, [&] { return "checking " + url->text; });

        long status = 0;
        std::string body;
        bool too_large = false;
        const HttpRequest request{url->text, headers, kUserAgent, env_->manifest_limits};
        auto failure = env_->http->get(
            request,
            [&](const HttpHead& head) {
                status = head.status;
                // The body is read just for an answer that can hold a manifest. Refusing it is no
                // failure by itself, so the status is examined again after the transfer.
                return is_2xx(status) && status != 204;
            },
            [&](std::string_view chunk) {
                // Compares with the room left, which cannot wrap because body never grows past the
                // limit. With a limit of 10 and 8 bytes held, a chunk of 3 exceeds the remaining 2
                // and stops the transfer.
                if (chunk.size() > env_->manifest_size_limit - body.size()) {
                    too_large = true;
                    return false;
                }
                body.append(chunk);
                return true;
            });
        // Checked before the transport's own result, since the stop came from the callback and
        // this text gives the real reason.
        if (too_large) return err(manifest_too_large_text(url->text, env_->manifest_size_limit));
        if (failure) {
            // An endpoint that could not be reached or redirected badly gives way to the next one.
            // Other failures, such as a body that broke off, end the check.
            if (failure->kind == HttpError::Kind::Send || failure->kind == HttpError::Kind::Redirect) {
                last_error = failure->text;
                continue;
            }
            return err(failure->text);
        }
        // Leaves last_error alone. If the first endpoint is unreachable and the second answers
        // 404, the error of the first is reported; if both answer 404, the general message below
        // is.
        if (!is_2xx(status)) continue;
        // 204 is the server's statement that there is no update, so later endpoints are not asked.
        if (status == 204) return std::optional<UpdateDescriptor>();

        ManifestDocument parsed = parse_manifest_document(body);
        // A body that is not JSON ends the check, whereas valid JSON that is no usable manifest
        // moves on to the next endpoint.
        if (parsed.value.is_discarded()) return err(http_error_text(HttpError::Kind::Body, url->text));
        // parsed does not depend on body from here on in this loop; the text is kept for the
        // descriptor.
        document = std::move(body);
        if (parsed.duplicate) {
            last_error = *parsed.duplicate;
            continue;
        }
        auto read = read_manifest(parsed.value);
        if (!read) {
            last_error = read.error();
            continue;
        }
        // Errors of earlier endpoints no longer count once one has delivered a manifest.
        last_error.reset();
        manifest = std::move(read.value());
        break;
    }
    if (last_error) return err(*last_error);
    if (!manifest) return err("Could not fetch a valid release JSON from the remote");

    auto current = solvari::parse_semver(env_->current_version);
    if (!current) return solvari::Error{current.error()};
    // The platform entry is looked up after this test, so a manifest without an entry for this
    // platform is an error just when its version would be installed.
    if (!is_newer(manifest->version, *current, config_.allow_downgrades)) return std::optional<UpdateDescriptor>();

    const auto candidates = candidate_platform_keys(env_->target, env_->arch, env_->bundle_type);
    auto entry = choose_platform_entry(*manifest, candidates);
    if (!entry) return solvari::Error{entry.error()};

    // Copies the settings and shares the environment, so the descriptor stays usable after this
    // engine is gone.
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

// Writes the entries one by one and stops at the first that fails. What was written before stays
// in the folder, so the caller has to remove it; download_and_install does so through PackageFile.
Result<void> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& folder) {
    int code = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &code);
    if (!zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return err(text);
    }
    // Closes the archive on each return path. zip_discard drops the handle without writing
    // anything back, which suits an archive opened for reading.
    struct Closer {
        zip_t* z;
        ~Closer() { zip_discard(z); }
    } closer{zip};

    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
        if (!raw) return err(zip_strerror(zip));
        const std::string name = raw;
        // Normalizing folds inner steps first: "a/../b" becomes "b" and is accepted, while
        // "a/../../b" becomes "../b" and is refused below.
        const std::filesystem::path rel = std::filesystem::path(name).lexically_normal();
        // Backslashes are refused because Windows treats them as separators, while the path type
        // used here on POSIX sees them as part of a name.
        bool escapes = rel.is_absolute() || name.find('\\') != std::string::npos;
        for (const auto& part : rel)
            if (part == "..") escapes = true;
        if (escapes) return err("the archive entry " + name + " would be written outside the update folder");
        const auto target = folder / rel;
        std::error_code ec;
        // A trailing slash marks a folder entry in a ZIP, which has no content to write.
        if (!name.empty() && name.back() == '/') {
            std::filesystem::create_directories(target, ec);
            if (ec) return err(os_error_text(ec.value()));
            continue;
        }
        // Archives need not list a folder before the files in it, so missing parents are made
        // here.
        if (rel.has_parent_path()) {
            std::filesystem::create_directories(folder / rel.parent_path(), ec);
            if (ec) return err(os_error_text(ec.value()));
        }
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        if (!file) return err(zip_strerror(zip));
        // O_EXCL makes an existing file an error instead of overwriting it. This covers two
        // entries with the same name and an entry named like the downloaded archive, which lies in
        // the same folder.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        if (fd < 0) {
            // Saved first because zip_fclose may change errno.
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
        // Closing can report a write error that was delayed until then. An earlier failure keeps
        // precedence, as it is nearer to the cause.
        if (::close(fd) != 0 && !failure) failure = os_error_text(errno);
        if (failure) return err(*failure);
    }
    return solvari::success();
}

namespace {

// BLAKE2b-512 on a thread of its own, so that hashing a large package
// overlaps with receiving and writing it. Bytes are handed over in blocks;
// at most kBlocks of them wait, which bounds the memory this adds.
class BackgroundHash {
public:
    // The thread may start before filling_ is reserved. That is no race, because run() never
    // touches filling_.
    BackgroundHash() : thread_([this] { run(); }) { filling_.reserve(kBlockSize); }
    // Destroying a joinable std::thread would terminate the program, so a hash that was abandoned,
    // for example after a failed download, is finished here and its digest dropped.
    ~BackgroundHash() {
        if (thread_.joinable()) finish();
    }

    // Copies the bytes, so the caller may reuse its buffer on return. 600 KiB become two blocks of
    // 256 KiB, with 88 KiB left in filling_ for finish() to hand over.
    void update(std::string_view bytes) {
        while (!bytes.empty()) {
            const size_t n = std::min(bytes.size(), kBlockSize - filling_.size());
            filling_.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            if (filling_.size() == kBlockSize) hand_over();
        }
    }

    // Ends the hash and may be called once: a second call would join a thread that is already
    // joined, which throws. No update() may follow, since nothing would take its blocks from the
    // queue.
    Blake2b512Digest finish() {
        if (!filling_.empty()) hand_over();
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
        thread_.join();
        return digest_;
    }

private:
    static constexpr size_t kBlockSize = 256 * 1024;
    static constexpr size_t kBlocks = 8;

    // Blocks the caller while the queue is full, so a slow hash slows the download instead of
    // using more memory. With 8 blocks queued, one being filled and one being hashed, the blocks
    // take about 2.5 MiB.
    void hand_over() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.size() < kBlocks; });
        queue_.push_back(std::move(filling_));
        // A moved-from string has an unspecified content, so it is replaced before it is filled
        // again.
        filling_ = std::string();
        filling_.reserve(kBlockSize);
        lock.unlock();
        changed_.notify_all();
    }

    void run() {
        Blake2b512 hash;
        while (true) {
            std::string block;
            {
                std::unique_lock lock(mutex_);
                // Wakes for a block or for the end. Blocks still queued when ended_ is set are
                // hashed first, because the loop stops just when the queue is empty.
                changed_.wait(lock, [&] { return !queue_.empty() || ended_; });
                if (queue_.empty()) break;
                block = std::move(queue_.front());
                queue_.pop_front();
            }
            changed_.notify_all();
            // Hashes without holding the lock, so the receiving thread can queue the next block
            // meanwhile.
            hash.update(block);
        }
        // Needs no lock: finish() reads digest_ after join(), which orders this write before that
        // read.
        digest_ = hash.finish();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::string filling_;
    bool ended_ = false;
    Blake2b512Digest digest_{};
    // Declared last because members are initialized in this order: run() uses the mutex, the queue
    // and the flag as soon as the thread starts.
    std::thread thread_;
};

// The package as it arrives: written to a file in a folder of its own that
// only this user can enter (mkdtemp makes it 0700), while the digest of a
// prehashed signature is computed over the same bytes. Until it is released
// the folder goes with it, so nothing is left of a failed install.
class PackageFile {
public:
    ~PackageFile() {
        if (fd_ >= 0) ::close(fd_);
        // The folder is removed with everything in it, unpacked files included, unless keep() was
        // called after the installer started.
        if (!folder_.empty() && !keep_) {
            std::error_code ec;
            std::filesystem::remove_all(folder_, ec);
        }
    }

    // hash says whether the digest is computed while the bytes arrive. Must succeed before
    // append() is called.
    Result<void> create(const std::filesystem::path& parent, const std::string& prefix, bool hash) {
        std::string name = (parent / (prefix + "XXXXXX")).string();
        // mkdtemp replaces the X characters in name itself, so name holds the real folder
        // afterwards.
        if (!::mkdtemp(name.data())) return err(os_error_text(errno));
        // Set before the file is opened, so that the destructor removes the folder even if that
        // open fails.
        folder_ = name;
        // No extension of an installer: the archive's listing never takes it.
        path_ = folder_ / ".download";
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        if (fd_ < 0) return err(os_error_text(errno));
        if (hash) hash_.emplace();
        return solvari::success();
    }

    Result<void> append(std::string_view bytes) {
        if (hash_) hash_->update(bytes);
        // Collects the first 8 bytes for the format check, even across chunks: a first chunk of 5
        // bytes is completed by 3 from the next.
        if (head_.size() < 8) head_.append(bytes.substr(0, 8 - head_.size()));
        size_ += bytes.size();
        while (!bytes.empty()) {
            // write may take fewer bytes than offered; the loop goes on with the rest and repeats
            // a call that a signal interrupted.
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return err(os_error_text(errno));
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return solvari::success();
    }

    Result<void> close() {
        // fd_ is cleared before the result is known, so the destructor cannot close the same
        // number again, even after a failure.
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return err(os_error_text(errno));
        return solvari::success();
    }

    // The digest from the bytes as they came, or read back when none was kept.
    Blake2b512Digest digest() {
        // Ends the background hash, so with hashing on this may be called once for a package.
        if (hash_) return hash_->finish();
        Blake2b512 hash;
        if (auto bytes = mapped()) hash.update(*bytes);
        return hash.finish();
    }

    // The whole file, mapped for as long as this lives.
    Result<std::string_view> mapped() {
        if (!map_) {
            const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return err(os_error_text(errno));
            // The mapping stays valid after the descriptor is closed. Its length is the count of
            // appended bytes, so the download has to be complete by now.
            map_.emplace(fd, size_);
            ::close(fd);
            if (!map_->ok()) return err(os_error_text(map_->error));
        }
        return map_->view();
    }

    // Views obtained from mapped() are invalid afterwards.
    void release_mapping() { map_.reset(); }

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& path() const { return path_; }
    std::string_view first_bytes() const { return head_; }
    std::uint64_t size() const { return size_; }
    bool created() const { return !folder_.empty(); }
    // The installer runs from the folder: it stays when the process ends.
    void keep() { keep_ = true; }

private:
    struct Mapping {
        Mapping(int fd, std::uint64_t size) : size(size) {
            // mmap refuses a length of zero, so an empty package stays unmapped; it counts as ok
            // and its view is empty.
            if (size == 0) return;
            void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p == MAP_FAILED) error = errno;
            else data = p;
        }
        ~Mapping() {
            if (data) ::munmap(data, size);
        }
        bool ok() const { return error == 0; }
        std::string_view view() const { return data ? std::string_view(static_cast<const char*>(data), size) : ""; }
        void* data = nullptr;
        std::uint64_t size;
        int error = 0;
    };

    std::filesystem::path folder_, path_;
    int fd_ = -1;
    std::optional<BackgroundHash> hash_;
    std::string head_;
    std::uint64_t size_ = 0;
    std::optional<Mapping> map_;
    bool keep_ = false;
};

// A signature that does not decode counts as not prehashed: no background hash is started, and the
// download goes on to the verification.
bool signature_is_prehashed(std::string_view signature_base64) {
    auto sig = decode_signature(signature_base64);
    return sig && sig->prehashed;
}

// The first entry of the folder itself (not of its subfolders), in the order
// the system lists them, whose extension is exactly "exe" or "msi".
Result<std::pair<std::filesystem::path, PackageKind>> find_installer(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return err(os_error_text(ec.value()));
    for (const auto& entry : it) {
        // A folder whose name ends in ".exe" or ".msi" is passed over.
        if (entry.is_directory(ec)) continue;
        const std::string ext = entry.path().extension().string();
        if (ext == ".exe") return std::pair{entry.path(), PackageKind::Nsis};
        if (ext == ".msi") return std::pair{entry.path(), PackageKind::Msi};
    }
    return err("binary for the current target not found in the archive");
}

}  // namespace

// Runs in a fixed order: receive, close, verify, identify, unpack or rename, launch. Nothing from
// the package is unpacked or started before its signature has been verified. On an early return
// the PackageFile removes the folder.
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

    // The package goes to disk as it arrives, never whole into memory; a
    // prehashed signature's digest is taken on the way.
    long status = 0;
    // Stays empty when the server names no length; on_chunk then gets no total to measure progress
    // against.
    std::optional<std::uint64_t> total;
    PackageFile package;
    std::optional<std::string> stopped;  // why the body was left unread
    const HttpRequest request{update.url, {{"Accept", "application/octet-stream"}}, kUserAgent, HttpLimits{}};
    auto failure = env.http->get(
        request,
        [&](const HttpHead& head) {
            status = head.status;
            total = head.content_length;
            if (!is_2xx(status)) return false;
            // A declared length over the limit is refused before the folder is made. An answer
            // without a length passes here and is measured as it arrives.
            if (total && *total > env.package_size_limit) {
                stopped = package_too_large_text(update.url, env.package_size_limit);
                return false;
            }
            // The folder is made when a successful head arrives, so an error status leaves nothing
            // on disk. Hashing starts with it, as the signature is known beforehand.
            if (auto made = package.create(env.temp_dir(), temp_folder_prefix(env.package_name, update.version),
                                           signature_is_prehashed(update.signature));
                !made) {
                stopped = made.error();
                return false;
            }
            return true;
        },
        [&](std::string_view chunk) {
            // Counts the bytes actually received, whatever the head declared. The subtraction
            // cannot wrap, because size() never passes the limit.
            if (chunk.size() > env.package_size_limit - package.size()) {
                stopped = package_too_large_text(update.url, env.package_size_limit);
                return false;
            }
            if (auto written = package.append(chunk); !written) {
                stopped = written.error();
                return false;
            }
            // Called after the chunk was written, so progress does not run ahead of the file.
            if (on_chunk) on_chunk(chunk.size(), total);
            return true;
        });
    // The callback's own reason comes first, then a transport failure, then the status. A refused
    // status is no transport failure, so it is recognized by its number.
    if (stopped) return err(*stopped);
    if (failure) return err(failure->text);
    if (!is_2xx(status))
        return err("`Download request failed with status: " + std::to_string(status) + " " + reason_phrase(status) + "`");
    if (!package.created()) {
        // A 2xx answer without a body: an empty package, still checked.
        if (auto made = package.create(env.temp_dir(), temp_folder_prefix(env.package_name, update.version), false);
            !made)
            return made;
    }
    // Closed before verification, so that a write error reported late stops the install.
    if (auto closed = package.close(); !closed) return closed;
    // Says that the bytes have arrived. The signature is checked afterwards, so the install can
    // still fail.
    if (on_finish) on_finish();

    // Both accessors run when the verifier asks for them, so the file is mapped just when its
    // bytes are needed. They refer to package and must not outlive it.
    const SignedPackage signed_package{[&] { return package.digest(); }, [&] { return package.mapped(); }};
    if (auto verified = verify_update_signature(signed_package, ctx.pubkey, update.signature, update.version,
                                                ctx.require_signed_version);
        !verified)
        return verified;
    package.release_mapping();

    // Judges by the first bytes and not by the URL or the server's content type.
    auto kind = detect_package_kind(package.first_bytes());
    if (!kind) return err("invalid updater binary format");

    std::filesystem::path installer;
    if (*kind == PackageKind::Zip) {
        auto extracted = extract_zip(package.path(), package.folder());
        std::error_code ec;
        // The archive goes whether or not extraction worked, and a failure to remove it is
        // ignored. The search below does not take it, as its name has no extension.
        std::filesystem::remove(package.path(), ec);
        if (!extracted) return extracted;
        auto found = find_installer(package.folder());
        if (!found) return solvari::Error{found.error()};
        installer = found->first;
        // The kind changes from Zip to that of the installer found inside, which is what the
        // launch plan needs.
        kind = found->second;
    } else {
        installer = package.folder() / installer_file_name(env.package_name, update.version, *kind);
        std::error_code ec;
        // Source and target are in the same folder, so this is a plain rename that copies no data.
        std::filesystem::rename(package.path(), installer, ec);
        if (ec) return err(os_error_text(ec.value()));
    }

    // Runs once the installer is in place and before it starts, so the hook is not called for a
    // package that was refused.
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
        // A value that is not valid UTF-8 is left out, and system_root stays unset as if the
        // variable were missing.
        if (root && is_valid_utf8(*root)) in.system_root = std::move(root);
    }
    const LaunchPlan plan = plan_installer_launch(in);
    const long result = env.launcher->shell_execute("open", plan.program, plan.parameters, solvari::platform::kShowNormal);
    // Follows the ShellExecute convention: values above 32 mean success, the others are error
    // codes. On failure the package is not kept, so its folder is removed on return.
    if (result <= 32) return err(env.start_error_text ? env.start_error_text(result) : shell_execute_error_text(result));
    package.keep();
    // With the default hook the process ends here. The return below is reached when the hook is
    // empty or comes back, and the folder then stays for the running installer.
    if (env.exit_process) env.exit_process(0);
    return solvari::success();
}

}  // namespace solvari_lib::updater
