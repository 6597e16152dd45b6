/*
 * Takes an update from its address to a running installer: the body is streamed into a temporary
 * package, checked against its signature, sorted by its first bytes, unpacked or renamed, and
 * started with the parameters from plan_installer_launch. The client's two callbacks leave their
 * findings in status, total, stopped and stage, which are read once get() has returned. Nothing is
 * unpacked, renamed or started before verify_update_signature has accepted the package.
 */
#include "updater/engine.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "common/log.hpp"
#include "updater/archive.hpp"
#include "updater/minisign.hpp"
#include "updater/package_file.hpp"
#include "updater/url.hpp"

namespace solvari_lib::updater {
namespace {

using solvari::err;
using solvari::Result;

// Asked before the body arrives, since the digest is taken while the chunks go by. A signature
// that does not decode counts as not prehashed here; the same text goes to verify_update_signature
// after the download.
bool signature_is_prehashed(std::string_view signature_base64) {
    auto sig = decode_signature(signature_base64);
    return sig && sig->prehashed;
}

}  // namespace

Result<void> download_and_install(const UpdateDescriptor& update, const ChunkCallback& on_chunk,
                                  const FinishCallback& on_finish, InstallStage* reached) {
    InstallStage ignored = InstallStage::Download;
    InstallStage& stage = reached ? *reached : ignored;
    stage = InstallStage::Download;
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
    std::optional<std::uint64_t> total;
    PackageFile package;
    std::optional<std::string> stopped;  // why the body was left unread
    const HttpRequest request{update.url, {{"Accept", "application/octet-stream"}}, env.user_agent(), env.download_limits};
    // A callback that returns false causes no client error, so its reason has to be carried out in
    // `stopped`. A bad status needs no text there, as it is tested again below.
    auto failure = env.http->get(
        request,
        [&](const HttpHead& head) {
            status = head.status;
            total = head.content_length;
            if (!is_success_status(status)) return false;
            // A declared length over the limit is refused before a file is made. An answer without
            // a length passes here and is held to the limit chunk by chunk.
            if (total && *total > env.package_size_limit) {
                stopped = package_too_large_text(update.url, env.package_size_limit);
                stage = InstallStage::Verify;  // refused as it arrives: it would be again
                return false;
            }
            if (auto made = package.create(env.temp_dir(), temp_folder_prefix(env.package_name, update.version),
                                           signature_is_prehashed(update.signature));
                !made) {
                stopped = made.error();
                return false;
            }
            return true;
        },
        [&](std::string_view chunk) {
            // Compared with the room left, not as a sum that could overflow: with a limit of 100
            // and 90 stored, a chunk of 11 exceeds the remaining 10. Testing before the append
            // keeps the stored size within the limit, so the subtraction does not wrap.
            if (chunk.size() > env.package_size_limit - package.size()) {
                stopped = package_too_large_text(update.url, env.package_size_limit);
                stage = InstallStage::Verify;  // refused as it arrives: it would be again
                return false;
            }
            if (auto written = package.append(chunk); !written) {
                stopped = written.error();
                return false;
            }
            if (on_chunk) on_chunk(chunk.size(), total);
            return true;
        });
    // The callbacks' own reasons come first, as the client reports none for them. The status comes
    // last, because it is still 0 when no answer arrived.
    if (stopped) return err(*stopped);
    if (failure) return err(failure->text);
    if (!is_success_status(status))
        return err("`Download request failed with status: " + std::to_string(status) + " " + reason_phrase(status) + "`");
    if (!package.created()) {
        // A 2xx answer without a body: an empty package, still checked.
        if (auto made = package.create(env.temp_dir(), temp_folder_prefix(env.package_name, update.version), false);
            !made)
            return made;
    }
    if (auto closed = package.close(); !closed) return closed;
    // Tells that the package is complete on disk, not that it was accepted.
    if (on_finish) on_finish();

    stage = InstallStage::Verify;
    const SignedPackage signed_package{[&] { return package.digest(); }, [&] { return package.mapped(); }};
    if (auto verified = verify_update_signature(signed_package, ctx.pubkey, update.signature, update.version,
                                                ctx.require_signed_version);
        !verified)
        return verified;
    package.release_mapping();

    auto kind = detect_package_kind(package.first_bytes());
    if (!kind) return err("invalid updater binary format");

    std::filesystem::path installer;
    if (*kind == PackageKind::Zip) {
        auto extracted = extract_zip(package.path(), package.folder());
        // The archive goes whether or not it unpacked, and before find_installer looks through the
        // same folder. A failed removal is ignored.
        std::error_code ec;
        std::filesystem::remove(package.path(), ec);
        if (!extracted) return extracted;
        auto found = find_installer(package.folder());
        if (!found) return solvari::Error{found.error()};
        installer = found->first;
        // Replaces Zip with the kind of the installer found inside, because LaunchInputs takes
        // Nsis or Msi only.
        kind = found->second;
        stage = InstallStage::Handover;
    } else {
        stage = InstallStage::Handover;
        installer = package.folder() / installer_file_name(env.package_name, update.version, *kind);
        std::error_code ec;
        std::filesystem::rename(package.path(), installer, ec);
        if (ec) return err(os_error_text(ec.value()));
    }

    if (env.before_exit) env.before_exit();
    // From here on the program runs on after any failure: it gets back what
    // the clean-up took (the tray icon).
    struct CallOff {
        const EngineEnvironment& env;
        bool handed_over = false;
        // Runs on every return after before_exit, a failed start included, unless handed_over was
        // set.
        ~CallOff() {
            if (!handed_over && env.exit_called_off) env.exit_called_off();
        }
    } call_off{env};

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
    // ShellExecute reports success with a value above 32, so 32 itself is still a failure.
    if (result <= 32) return err(env.start_error_text ? env.start_error_text(result) : shell_execute_error_text(result));
    package.keep();
    // Set before exit_process, so that the clean-up stays in force if that call returns or none is
    // set.
    call_off.handed_over = true;
    if (env.exit_process) env.exit_process(0);
    return solvari::success();
}

}  // namespace solvari_lib::updater
