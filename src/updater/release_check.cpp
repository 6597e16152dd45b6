/*
 * Asks the configured endpoints in order for a manifest and turns the first readable one into a
 * descriptor of the update. Some failures move on to the next endpoint and are remembered in
 * last_error, others end the whole check at once. An empty optional means there is nothing to
 * install, which is not an error. Only after the loop are the versions compared and the platform
 * entry chosen, so a manifest that is not newer, or has no entry for this platform, does not lead
 * to another endpoint.
 */
#include "updater/engine.hpp"

#include <string>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "shell/shell_handle.hpp"
#include "updater/manifest.hpp"
#include "updater/url.hpp"

namespace solvari_lib::updater {
namespace {

using solvari::err;
using solvari::Result;

constexpr std::string_view kLogTarget = "solvari_lib::updater::engine";

}  // namespace

UpdateEngine::UpdateEngine(UpdateConfig config, std::shared_ptr<const EngineEnvironment> env)
    : config_(std::move(config)), env_(std::move(env)) {}

Result<UpdateEngine> updater_from_config(solvari::shell::ShellHandle& shell) {
    const auto& setup = shell.get_state<UpdaterSetup>();
    if (setup.config.endpoints.empty()) return err("Updater does not have any endpoints set.");
    if (setup.env->current_exe) {
        auto exe = setup.env->current_exe();
        if (!exe) return solvari::Error{exe.error()};
        // The root directory is its own parent_path, so the second test catches a path such as
        // "/".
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
        // An address that does not parse ends the check, even when later endpoints are good.
        if (!url) return solvari::Error{url.error()};
        solvari::log::log_at(solvari::log::Level::Debug, kLogTarget, [&] { return "checking " + url->text; });

        long status = 0;
        std::string body;
        bool too_large = false;
        // The manifest names the package and its signature's version: it comes
        // over https all the way, unless the settings allow insecure transport.
        const HttpRequest request{url->text, headers, env_->user_agent(), env_->manifest_limits,
                                  !config_.dangerous_insecure_transport_protocol};
        auto failure = env_->http->get(
            request,
            [&](const HttpHead& head) {
                status = head.status;
                // 204 is a success without a body, so it is kept out here and answered after the
                // request.
                return is_success_status(status) && status != 204;
            },
            [&](std::string_view chunk) {
                // Written as a subtraction so that no sum can overflow; body never grows past the
                // limit, so the difference cannot wrap. With a limit of 100 and 90 bytes held, a
                // chunk of 10 fits and one of 11 stops the transfer.
                if (chunk.size() > env_->manifest_size_limit - body.size()) {
                    too_large = true;
                    return false;
                }
                body.append(chunk);
                return true;
            });
        // Tested before failure, so a stop made by the chunk callback gets the size text whatever
        // the client reports for it.
        if (too_large) return err(manifest_too_large_text(url->text, env_->manifest_size_limit));
        if (failure) {
            // An endpoint that could not be reached or redirected badly gives way to the next one;
            // the other kinds of failure end the check.
            if (failure->kind == HttpError::Kind::Send || failure->kind == HttpError::Kind::Redirect) {
                last_error = failure->text;
                continue;
            }
            // A manifest's body that stalled is as unreadable as a broken one.
            if (failure->kind == HttpError::Kind::Stalled) return err(http_error_text(HttpError::Kind::Body, url->text));
            return err(failure->text);
        }
        // Leaves last_error as it was: if every endpoint answers 404, the general text after the
        // loop is returned.
        if (!is_success_status(status)) continue;
        // The server says there is no update, and later endpoints are not asked.
        if (status == 204) return std::optional<UpdateDescriptor>();

        ManifestDocument parsed = parse_manifest_document(body);
        if (parsed.value.is_discarded()) return err(http_error_text(HttpError::Kind::Body, url->text));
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
        // Forgets the failures of earlier endpoints; otherwise the test after the loop would
        // reject this good manifest.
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

    // The descriptor carries its own copy of the settings and a share of the environment, so it
    // can be installed after this engine is gone, as check_for_update needs.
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
    // The body as it was received, not the parsed value written out again.
    d.manifest_json = std::move(document);
    d.download = std::move(download);
    return std::optional<UpdateDescriptor>(std::move(d));
}

}  // namespace solvari_lib::updater
