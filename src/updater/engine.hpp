#pragma once
// The update engine: the release check against the download server, and the
// download, verification and hand-over of an update to its installer. What
// an instance is made from is in settings.hpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/result.hpp"
#include "updater/descriptor.hpp"
#include "updater/settings.hpp"

namespace solvari::shell {
class ShellHandle;
}

namespace solvari_lib::updater {

class UpdateEngine {
public:
    UpdateEngine(UpdateConfig config, std::shared_ptr<const EngineEnvironment> env);

    // A newer release, none, or the error of the check.
    solvari::Result<std::optional<UpdateDescriptor>> check_for_release() const;

private:
    UpdateConfig config_;
    std::shared_ptr<const EngineEnvironment> env_;
};

// A new engine instance from the managed UpdaterSetup, for one check.
solvari::Result<UpdateEngine> updater_from_config(solvari::shell::ShellHandle& shell);

using ChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;
using FinishCallback = std::function<void()>;

// How far an install got before it failed: the package did not arrive whole;
// it arrived and was refused (its signature, its kind, its archive), so that
// fetching it again brings the same refusal; or it was accepted and handing it
// to its installer failed.
enum class InstallStage { Download, Verify, Handover };

// Downloads, verifies and starts the installer; after a successful start the
// process ends (exit code 0) and this does not return. On a failure `reached`,
// when given, tells the stage it failed in.
solvari::Result<void> download_and_install(const UpdateDescriptor& update, const ChunkCallback& on_chunk,
                                           const FinishCallback& on_finish, InstallStage* reached = nullptr);

}  // namespace solvari_lib::updater
