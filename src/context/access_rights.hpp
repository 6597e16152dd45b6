#pragma once
// The shell's access state: which service commands each window's page may
// call. Built while the application context is built.

#include <string_view>

namespace solvari::context {

class AccessState {
public:
    // Whether the page of `window_label`, served from `origin`, may call the
    // service command `key` ("plugin:<service>|<command>" or a core key).
    bool allows(std::string_view window_label, std::string_view origin, std::string_view key) const;
};

AccessState build_access_state();

}  // namespace solvari::context
