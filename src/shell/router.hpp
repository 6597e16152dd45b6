#pragma once
// Where a page's call goes: service commands ("plugin:<service>|<command>")
// pass the access check and go to their service; the program's own commands
// are open to pages of the shell's own origin and go to the dispatcher.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "context/access_rights.hpp"
#include "shell/command.hpp"
#include "shell/shell_handle.hpp"

namespace solvari::shell {

// Carries out a service command that passed the check; false when the
// service does not carry it out here.
using ServiceCommandHandler =
    std::function<bool(const std::string& service, const std::string& command, CommandCall& call)>;

struct CommandRouter {
    const context::AccessState* access = nullptr;
    CommandDispatcher dispatcher;
    ServiceCommandHandler services;

    // `origin` is the calling page's origin as the shell knows it; the call's
    // window label likewise. Every call is answered, now or later.
    void route(const std::shared_ptr<ShellHandle>& shell, std::string_view origin,
               CommandCall call) const;
};

std::string not_found_text(std::string_view name);  // "Command <name> not found"
std::string not_supported_text(
    std::string_view name);  // granted, but this shell does not carry it out

}  // namespace solvari::shell
