#pragma once
// Inserting a dictated text into the application that had the keyboard focus
// the way a user would: focus back, clipboard, Ctrl+V, clipboard back.
//
// paste_text runs on an async worker and only hands the work to the pool for
// blocking work; everything else here runs on that blocking worker, sleeps
// included (through the shell's runtime, so tests keep time virtual).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "platform/clipboard.hpp"
#include "shell/shell_handle.hpp"

namespace solvari_lib::paste {

// The pause after asking for the saved window to be brought to the front.
inline constexpr std::chrono::milliseconds kFocusPause{50};
// The time the target application has to read the clipboard after Ctrl+V.
inline constexpr std::chrono::milliseconds kRestoreDelay{400};
inline constexpr const char* kPastedAnswer = "pasted";

// What the clipboard held before the paste.
struct SavedText {
    std::string text;
};
struct SavedImage {
    solvari::platform::RgbaImage image;
};
struct SavedNothing {};
using SavedClipboard = std::variant<SavedText, SavedImage, SavedNothing>;

// The handle and the owned text, moved together into the blocking task.
struct WorkerJob {
    std::shared_ptr<solvari::shell::ShellHandle> app;
    std::string text;
};

// The command body: {"text": string} -> "pasted", or an error text.
solvari::Result<nlohmann::json> paste_text(std::shared_ptr<solvari::shell::ShellHandle> app,
                                           const nlohmann::json& args);

// Takes the saved window (leaving the slot empty), brings it back to the front
// when another window is there, then pastes.
solvari::Result<std::string> paste_text_worker(WorkerJob job);

// Saves the clipboard, writes the text, types Ctrl+V, waits, restores.
solvari::Result<std::string> paste_via_clipboard(solvari::shell::ShellHandle& app,
                                                 const std::string& text,
                                                 std::chrono::milliseconds restore_delay);

// Control down, V down and up, Control up, with a fresh synthesiser.
solvari::Result<void> send_paste_keystroke(solvari::shell::ShellHandle& app);

// The rejection of a call whose `text` is missing or not a string.
std::string argument_error_text(const nlohmann::json& args);

}  // namespace solvari_lib::paste
