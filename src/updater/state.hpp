#pragma once
// The updater's process-wide managed values.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "updater/descriptor.hpp"

namespace solvari_lib::updater {

// The update found by the last successful check, or none. The lock is held
// only to read, replace or take the value. It lives in the updater's
// namespace so that the fatal text of a missing state names it there.
struct Pending {
    std::mutex mutex;
    std::optional<UpdateDescriptor> update;
    // Counts the checks that stored their answer: an install that fails puts
    // its update back only when no check has answered since it took it.
    std::uint64_t stores = 0;
    // Installs downloading or checking their package: the tray item says
    // so until it ends, and a click on it meanwhile does nothing.
    int installing = 0;
};

}  // namespace solvari_lib::updater

namespace solvari_lib {

using updater::Pending;

// The tray's `update` item, so that update code can retitle it.
struct UpdateMenuItem {
    std::string item_id = "update";
};

}  // namespace solvari_lib
