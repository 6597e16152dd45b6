/*
 * Holds one process-wide level, read without a lock, and one sink behind a mutex.
 */
#include "common/log.hpp"

#include <atomic>
#include <mutex>

namespace solvari::log {
namespace {
std::atomic<Level> g_max_level{Level::Off};
std::mutex g_sink_mutex;
Sink g_sink;
}  // namespace

void set_max_level(Level level) { g_max_level.store(level); }
Level max_level() { return g_max_level.load(); }

void set_sink(Sink sink) {
    std::lock_guard lock(g_sink_mutex);
    g_sink = std::move(sink);
}

bool enabled(Level level) {
    // With the maximum at Warn (2), Error (1) passes and Info (3) does not.
    return level != Level::Off && static_cast<int>(level) <= static_cast<int>(g_max_level.load());
}

void write(Level level, std::string_view target, std::string message) {
    // Held while the sink runs, so a sink must not call write or set_sink.
    std::lock_guard lock(g_sink_mutex);
    if (g_sink) g_sink(Record{level, target, std::move(message)});
}

}  // namespace solvari::log
