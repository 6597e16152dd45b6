/*
 * Splits the kernel's record of this process's arguments into strings, and merges a command line
 * with two more sets of switches behind one marker.
 */
#include "shell/command_line.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace solvari::shell {

std::vector<std::string> own_command_line() {
    std::vector<std::string> args;
    // Each argument here ends in a NUL byte, so splitting on NUL keeps spaces and empty arguments;
    // a failed open gives an empty list.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

std::vector<std::string> engine_command_line(std::vector<std::string> command_line,
                                             const std::string& program,
                                             const char* environment_flags,
                                             const std::vector<std::string>& own_flags) {
    constexpr const char* kMarker = "--webEngineArgs";
    // The search below starts at begin() + 1, which needs at least one element.
    if (command_line.empty()) command_line.push_back(program);
    std::vector<std::string> flags;
    std::istringstream words(environment_flags ? environment_flags : "");
    for (std::string word; words >> word;) flags.push_back(word);
    if (command_line.size() == 1 && flags.empty() && own_flags.empty()) return command_line;
    auto marker = std::find(command_line.begin() + 1, command_line.end(), kMarker);
    // The insert may reallocate, so marker takes the iterator it returns.
    if (marker == command_line.end()) marker = command_line.insert(command_line.begin() + 1, kMarker);
    // Right after the marker, so that the same switch given by the user,
    // which comes later, is the one the engine keeps.
    command_line.insert(marker + 1, own_flags.begin(), own_flags.end());
    // With --log-level=3 as own flag and --x from the environment, "solvari --disable-gpu" becomes
    // "solvari --webEngineArgs --log-level=3 --disable-gpu --x".
    command_line.insert(command_line.end(), flags.begin(), flags.end());
    return command_line;
}

}  // namespace solvari::shell
