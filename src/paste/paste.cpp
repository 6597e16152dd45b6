#include "paste/paste.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "paste/saved_foreground.hpp"
#include "platform/foreground.hpp"
#include "platform/keyboard.hpp"
#include "platform/memory.hpp"

namespace solvari_lib::paste {

namespace {
constexpr const char* kLogTarget = "solvari_lib::paste";
}

using solvari::Result;
using solvari::shell::ShellHandle;
namespace platform = solvari::platform;

// Worded like the shell's own argument errors, so every command reads alike.
std::string argument_error_text(const nlohmann::json& args) {
    const bool present = args.is_object() && args.contains("text");
    return std::string("invalid argument `text` of command paste_text: ") +
           (present ? "expected a string" : "missing");
}

std::uint64_t PasteQueue::take_number() {
    std::lock_guard lock(mutex_);
    return next_++;
}

void PasteQueue::wait_for(std::uint64_t number) {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] { return serving_ == number; });
}

void PasteQueue::finish(std::uint64_t number) {
    {
        std::lock_guard lock(mutex_);
        if (number != serving_) {
            // Given up before its turn came: skipped when it does.
            finished_early_.insert(number);
            return;
        }
        ++serving_;
        while (finished_early_.erase(serving_) > 0) ++serving_;
    }
    turn_.notify_all();
}

PasteTurn take_paste_turn(ShellHandle& app) {
    // The first paste starts the line; a shell that cannot manage values
    // after start-up pastes unserialised rather than failing here.
    if (!app.try_get_state<PasteLine>()) (void)app.manage_state(std::make_shared<PasteLine>());
    auto* line = app.try_get_state<PasteLine>();
    return line ? PasteTurn(line->queue) : PasteTurn();
}

Result<nlohmann::json> paste_text(std::shared_ptr<ShellHandle> app, const nlohmann::json& args,
                                  PasteTurn turn) {
    // Arguments are checked before anything is touched, the slot included.
    if (!args.is_object() || !args.contains("text") || !args["text"].is_string()) {
        return solvari::err(argument_error_text(args));
    }
    if (!turn) turn = take_paste_turn(*app);
    auto& runtime = app->runtime();
    WorkerJob job{std::move(app), args["text"].get<std::string>(), std::move(turn)};
    // Shared, because the runtime's job must be copyable and the turn is not.
    auto shared = std::make_shared<WorkerJob>(std::move(job));
    auto task = runtime.spawn_blocking_task(
        [shared]() mutable { return paste_text_worker(std::move(*shared)); });
    auto outcome = runtime.await_task(task);
    if (!outcome) return solvari::err(outcome.error());  // the task-failure text
    auto& answer = outcome.value();
    if (!answer) return solvari::err(answer.error());
    return nlohmann::json(answer.value());
}

Result<std::string> paste_text_worker(WorkerJob job) {
    // The paste before this one has put the clipboard back by now.
    job.turn.wait();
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
    // A dictation has ended: what the engine freed for it (and for the one
    // before, whose page objects have been collected since) goes back, on a
    // worker of its own so the answer does not wait for it.
    (void)job.app->runtime().spawn_blocking_task([] { platform::release_free_memory(); });
    job = WorkerJob{};
    return answer;
}

namespace {

SavedClipboard save_selection(platform::ClipboardService& service, platform::Selection selection) {
    if (auto forms = service.read_forms(selection, kKeptLimit)) return SavedForms{std::move(forms.value())};
    if (selection == platform::Selection::Primary) {
        if (auto text = service.primary_read_text()) return SavedText{std::move(text.value())};
        return SavedNothing{};
    }
    if (auto text = service.clipboard_read_text()) return SavedText{std::move(text.value())};
    if (auto image = service.clipboard_read_image()) return SavedImage{std::move(image.value())};
    return SavedNothing{};
}

Result<void> restore_selection(platform::ClipboardService& service, platform::Selection selection,
                               const SavedClipboard& saved) {
    const bool primary = selection == platform::Selection::Primary;
    if (auto* forms = std::get_if<SavedForms>(&saved)) return service.write_forms(selection, forms->forms);
    if (auto* text = std::get_if<SavedText>(&saved))
        return primary ? service.primary_write_text(text->text) : service.clipboard_write_text(text->text);
    if (auto* image = std::get_if<SavedImage>(&saved)) return service.clipboard_write_image(image->image);
    return primary ? service.primary_clear() : service.clipboard_clear();
}

}  // namespace

PasteKeys paste_keys_for_focus(ShellHandle& app) {
    auto* foreground = app.try_get_state<platform::ForegroundWindow>();
    return foreground ? paste_keys_for(foreground->focused_window_class()) : PasteKeys::ControlV;
}

namespace {

// Takes of the pasted text that count for these keys, by the application
// that owns the focused window (by anyone when no window has the focus):
// Ctrl+V pastes the clipboard; Shift+Insert pastes the primary selection in
// some applications and the clipboard in others. None when the system
// cannot tell.
std::optional<std::uint64_t> takes_for(platform::ClipboardService& clipboard, PasteKeys keys,
                                       platform::WindowHandle focus) {
    auto taken = clipboard.text_reads(platform::Selection::Clipboard, focus);
    if (!taken || keys != PasteKeys::ShiftInsert) return taken;
    auto primary = clipboard.text_reads(platform::Selection::Primary, focus);
    if (!primary) return std::nullopt;
    return *taken + *primary;
}

}  // namespace

Result<std::string> paste_via_clipboard(ShellHandle& app, const std::string& text,
                                        std::chrono::milliseconds restore_delay) {
    const PasteKeys keys = paste_keys_for_focus(app);
    // The service is looked up at each step: nothing is cached between them.
    SavedClipboard saved =
        save_selection(app.get_state<platform::ClipboardService>(), platform::Selection::Clipboard);

    if (auto written = app.get_state<platform::ClipboardService>().clipboard_write_text(text);
        !written) {
        return solvari::err(written.error());
    }
    // Shift+Insert pastes the primary selection: it holds the text as well,
    // and gets its own text back afterwards.
    std::optional<SavedClipboard> saved_primary;
    if (keys == PasteKeys::ShiftInsert) {
        auto& clipboard = app.get_state<platform::ClipboardService>();
        saved_primary = save_selection(clipboard, platform::Selection::Primary);
        if (auto written = clipboard.primary_write_text(text); !written)
            return solvari::err(written.error());
    }
    // Clipboard managers take every new text as soon as it is there, and
    // sometimes only once the keys have gone: what counts as the paste is
    // the focused application's take after the keys.
    std::optional<std::uint64_t> taken_before;
    platform::WindowHandle focus = platform::kNoWindow;
    auto typed = send_paste_keystroke(app, keys, [&] {
        if (auto* foreground = app.try_get_state<platform::ForegroundWindow>())
            focus = foreground->focused_window();
        taken_before = takes_for(app.get_state<platform::ClipboardService>(), keys, focus);
    });
    if (!typed) {
        // The dictated text stays on the clipboard for the user to paste.
        return solvari::err(typed.error());
    }
    app.runtime().sleep_for(restore_delay);
    auto& clipboard = app.get_state<platform::ClipboardService>();
    const auto taken_after = takes_for(clipboard, keys, focus);
    // Nobody asked for the text: the keys pasted nothing (an application
    // whose Ctrl+V is something else, a terminal that passed them on). The
    // text is left where the user can paste it.
    if (taken_before && taken_after && *taken_after == *taken_before)
        return solvari::err(kNotTakenText);

    // The text has arrived by now: a restore that fails costs the user the
    // old clipboard, not the dictation, so it is logged and the paste stands.
    const auto log_failed = [](const Result<void>& restored, const char* what) {
        if (restored) return;
        solvari::log::log_warning(kLogTarget, [&] {
            return std::string(what) + " could not be put back after a paste: " + restored.error();
        });
    };
    // The primary selection first and the clipboard last: a manager that
    // copies each new primary selection to the clipboard would otherwise
    // replace the clipboard just put back with the old primary text.
    if (saved_primary)
        log_failed(restore_selection(clipboard, platform::Selection::Primary, *saved_primary),
                   "the primary selection");
    auto restored = restore_selection(clipboard, platform::Selection::Clipboard, saved);
    log_failed(restored, "the clipboard");
    // Such a manager may still copy after the clipboard is back: when the
    // clipboard was taken over since and no longer holds what it held, it is
    // put back once more, and only once, so two programs never fight over it.
    if (restored && saved_primary && std::holds_alternative<SavedForms>(saved) &&
        clipboard.taken_over_within(platform::Selection::Clipboard, kManagerWait)) {
        const auto& want = std::get<SavedForms>(saved).forms;
        auto now = clipboard.read_forms(platform::Selection::Clipboard, kKeptLimit);
        if (!now || now.value() != want) {
            solvari::log::log_warning(kLogTarget, [] {
                return std::string("another program replaced the clipboard right after it was put "
                                   "back after a paste; it is put back once more");
            });
            log_failed(clipboard.write_forms(platform::Selection::Clipboard, want), "the clipboard");
        }
    }
    return std::string(kPastedAnswer);
}

Result<void> send_paste_keystroke(ShellHandle& app, PasteKeys keys,
                                  const std::function<void()>& ready) {
    auto made = app.get_state<platform::KeyboardFactory>()();
    if (!made) return solvari::err(made.error());
    std::unique_ptr<platform::KeyboardSynthesizer> keyboard = std::move(made.value());
    if (ready) ready();

    std::vector<platform::VirtualKey> modifiers{platform::kVkControl};
    platform::VirtualKey letter = platform::kVkV;
    if (keys == PasteKeys::ControlShiftV) modifiers.push_back(platform::kVkShift);
    if (keys == PasteKeys::ShiftInsert) {
        modifiers = {platform::kVkShift};
        letter = platform::kVkInsert;
    }
    // A refused press ends the keystroke; what was pressed before it is
    // still let go.
    std::size_t pressed = 0;
    Result<void> press = solvari::success();
    for (auto key : modifiers) {
        press = keyboard->press_key(key);
        if (!press) break;
        ++pressed;
    }
    Result<void> clicked = press ? keyboard->click_key(letter) : solvari::success();
    Result<void> released = solvari::success();
    while (pressed > 0) {
        auto up = keyboard->release_key(modifiers[--pressed]);
        if (!up && released) released = std::move(up);
    }
    // Dropping the synthesiser releases a modifier again when its release failed.
    keyboard.reset();
    if (!press) return press;
    if (!released) return released;
    return clicked;
}

}  // namespace solvari_lib::paste
