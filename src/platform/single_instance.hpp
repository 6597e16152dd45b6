#pragma once
// One running instance per user session and application identifier. A second
// launch hands its arguments and working folder to the first and exits.

#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace solvari::platform {

struct LaunchRequest {
    std::vector<std::string> args;
    std::string cwd;
};

class SingleInstanceService {
public:
    virtual ~SingleInstanceService() = default;
    // True when this process is the first instance and now listens for later
    // launches; false when the request was handed to a running instance.
    virtual Result<bool> acquire_or_hand_over(const LaunchRequest& self) = 0;
    // Called on the UI thread for each later launch.
    virtual void on_second_launch(std::function<void(LaunchRequest)> handler) = 0;
};

}  // namespace solvari::platform
