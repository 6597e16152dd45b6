#include "paste/paste.hpp"

#include <utility>

#include "paste/saved_foreground.hpp"
#include "platform/foreground.hpp"
#include "platform/keyboard.hpp"

namespace solvari_lib::paste {

using solvari::Result;
using solvari::shell::ShellHandle;
namespace platform = solvari::platform;

// Worded like the shell's own argument errors, so every command reads alike.
std::string argument_error_text(const nlohmann::json& args) {
    const bool present = args.is_object() && args.contains("text");
    return std::string("invalid argument `text` of command paste_text: ") +
           (present ? "expected a string" : "missing");
}

Result<nlohmann::json> paste_text(std::shared_ptr<ShellHandle> app, const nlohmann::json& args) {
    // Arguments are checked before anything is touched, the slot included.
    if (!args.is_object() || !args.contains("text") || !args["text"].is_string()) {
        return solvari::err(argument_error_text(args));
    }
    auto& runtime = app->runtime();
    WorkerJob job{std::move(app), args["text"].get<std::string>()};
    auto task = runtime.spawn_blocking_task(
        [job = std::move(job)]() mutable { return paste_text_worker(std::move(job)); });
    auto outcome = runtime.await_task(task);
    if (!outcome) return solvari::err(outcome.error());  // the task-failure text
    auto& answer = outcome.value();
    if (!answer) return solvari::err(answer.error());
    return nlohmann::json(answer.value());
}

Result<std::string> paste_text_worker(WorkerJob job) {
    // Taken first and in every case, so each paste leaves the slot empty.
    const platform::WindowHandle saved =
        job.app->get_state<SavedForegroundWindow>().slot.exchange(platform::kNoWindow);
    if (saved != platform::kNoWindow) {
        auto& foreground = job.app->get_state<platform::ForegroundWindow>();
        if (foreground.get_foreground_window() != saved) {
            // The window may be gone or the system may refuse; the text then
            // goes wherever the focus is.
            (void)foreground.set_foreground_window(saved);
            job.app->runtime().sleep_for(kFocusPause);
        }
    }
    auto answer = paste_via_clipboard(*job.app, job.text, kRestoreDelay);
    job = WorkerJob{};
    return answer;
}

namespace {

SavedClipboard save_clipboard(platform::ClipboardService& clipboard) {
    if (auto text = clipboard.clipboard_read_text()) return SavedText{std::move(text.value())};
    if (auto image = clipboard.clipboard_read_image()) return SavedImage{std::move(image.value())};
    return SavedNothing{};
}

Result<void> restore_clipboard(platform::ClipboardService& clipboard, const SavedClipboard& saved) {
    if (auto* text = std::get_if<SavedText>(&saved)) return clipboard.clipboard_write_text(text->text);
    if (auto* image = std::get_if<SavedImage>(&saved)) return clipboard.clipboard_write_image(image->image);
    return clipboard.clipboard_clear();
}

}  // namespace

Result<std::string> paste_via_clipboard(ShellHandle& app, const std::string& text,
                                        std::chrono::milliseconds restore_delay) {
    // The service is looked up at each step: nothing is cached between them.
    SavedClipboard saved = save_clipboard(app.get_state<platform::ClipboardService>());

    if (auto written = app.get_state<platform::ClipboardService>().clipboard_write_text(text);
        !written) {
        return solvari::err(written.error());
    }
    if (auto typed = send_paste_keystroke(app); !typed) {
        // The dictated text stays on the clipboard for the user to paste.
        return solvari::err(typed.error());
    }
    app.runtime().sleep_for(restore_delay);
    if (auto restored = restore_clipboard(app.get_state<platform::ClipboardService>(), saved);
        !restored) {
        return solvari::err(restored.error());
    }
    return std::string(kPastedAnswer);
}

Result<void> send_paste_keystroke(ShellHandle& app) {
    auto made = app.get_state<platform::KeyboardFactory>()();
    if (!made) return solvari::err(made.error());
    std::unique_ptr<platform::KeyboardSynthesizer> keyboard = std::move(made.value());

    if (auto pressed = keyboard->press_key(platform::kVkControl); !pressed) return pressed;
    auto clicked = keyboard->click_key(platform::kVkV);
    auto released = keyboard->release_key(platform::kVkControl);
    // Dropping the synthesiser releases Control again when the release failed.
    keyboard.reset();
    if (!released) return released;
    return clicked;
}

}  // namespace solvari_lib::paste
