#pragma once
// The logging facade. Records carry a level and a per-module target. The
// program installs no sink and leaves the maximum level at Off, so no record
// is even built; tests may raise the level and install a sink to see them.

#include <functional>
#include <string>
#include <string_view>

namespace solvari::log {

enum class Level { Off = 0, Error, Warn, Info, Debug, Trace };

struct Record {
    Level level;
    std::string_view target;
    std::string message;
};

using Sink = std::function<void(const Record&)>;

void set_max_level(Level level);
Level max_level();
void set_sink(Sink sink);
bool enabled(Level level);
void write(Level level, std::string_view target, std::string message);

// The message is made only when a record at that level would be kept.
template <class MakeMessage>
void log_at(Level level, std::string_view target, MakeMessage&& make_message) {
    if (enabled(level)) write(level, target, std::forward<MakeMessage>(make_message)());
}

template <class MakeMessage>
void log_warning(std::string_view target, MakeMessage&& make_message) {
    log_at(Level::Warn, target, std::forward<MakeMessage>(make_message));
}

}  // namespace solvari::log
