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

using platform::ClipboardService;
using platform::Selection;

// Whether the selection still holds what was put there: the forms or the text
// it was given. Where that cannot be read back, it is taken as kept.
bool holds(ClipboardService& clipboard, Selection selection, const SavedClipboard& saved) {
    if (auto* forms = std::get_if<SavedForms>(&saved)) {
        auto now = clipboard.read_forms(selection, kKeptLimit);
        return !now || now.value() == forms->forms;
    }
    if (auto* text = std::get_if<SavedText>(&saved)) {
        auto now = selection == Selection::Primary ? clipboard.primary_read_text()
                                                   : clipboard.clipboard_read_text();
        return !now || now.value() == text->text;
    }
    // Nothing was there: a text there now came since.
    if (std::holds_alternative<SavedNothing>(saved))
        return !(selection == Selection::Primary ? clipboard.primary_read_text()
                                                 : clipboard.clipboard_read_text());
    return true;
}

// Polls the owners of both selections until neither has changed for
// `quiet_for` or `longest` has gone by; `changed` runs for each selection
// at the first look and whenever its owner changed, and may put something
// there again. Without owners to watch it returns at once.
void settle(ShellHandle& app, std::chrono::milliseconds longest,
            const std::function<void(Selection)>& changed = {},
            std::chrono::milliseconds quiet_for = kSettleQuiet) {
    constexpr Selection kBoth[] = {Selection::Clipboard, Selection::Primary};
    auto& clipboard = app.get_state<ClipboardService>();
    if (!clipboard.owner(kBoth[0]) && !clipboard.owner(kBoth[1])) return;
    // The first look counts as a change: a manager may have been quicker
    // than this call.
    std::optional<std::uint64_t> owners[2];
    const long quiet_polls = quiet_for / kSettlePoll;
    long quiet = 0;
    for (long polls = longest / kSettlePoll; polls > 0 && quiet < quiet_polls; --polls) {
        app.runtime().sleep_for(kSettlePoll);
        ++quiet;
        for (int i = 0; i < 2; ++i) {
            const auto now = clipboard.owner(kBoth[i]);
            if (now == owners[i]) continue;
            quiet = 0;
            if (changed) changed(kBoth[i]);
            owners[i] = clipboard.owner(kBoth[i]);
        }
    }
}

// Whether another program (a clipboard manager) holds the selection now with
// the dictated text: an application that pastes gets it from there.
bool held_for_us(ClipboardService& clipboard, Selection selection, const std::string& text) {
    const auto ours = clipboard.owns(selection);
    if (!ours || *ours) return false;
    auto now = selection == Selection::Primary ? clipboard.primary_read_text()
                                               : clipboard.clipboard_read_text();
    return now && now.value() == text;
}

}  // namespace

Result<std::string> paste_via_clipboard(ShellHandle& app, const std::string& text,
                                        std::chrono::milliseconds restore_delay) {
    platform::WindowClass window;
    if (auto* foreground = app.try_get_state<platform::ForegroundWindow>())
        window = foreground->focused_window_class();
    const PasteKeys keys = paste_keys_for(window);
    // Both selections are saved before either is written: a clipboard manager
    // that copies one selection to the other would otherwise have put the
    // dictated text on the second one by the time it is saved.
    auto& service = app.get_state<ClipboardService>();
    const bool primary = service.has_primary();
    SavedClipboard saved = save_selection(service, Selection::Clipboard);
    std::optional<SavedClipboard> saved_primary;
    if (primary) saved_primary = save_selection(service, Selection::Primary);

    if (auto written = app.get_state<ClipboardService>().clipboard_write_text(text); !written) {
        return solvari::err(written.error());
    }
    // Shift+Insert pastes the primary selection: it holds the text as well.
    const bool primary_written = keys == PasteKeys::ShiftInsert && primary;
    if (primary_written) {
        if (auto written = app.get_state<ClipboardService>().primary_write_text(text); !written)
            return solvari::err(written.error());
    }
    // A clipboard manager that syncs the selections takes a new text over
    // right after it is set: the application would then get it from the
    // manager and this program could not tell it pasted. Where such a
    // manager was seen, the text is set again (a manager leaves the same
    // text alone) until it stays.
    int retakes = 0;
    if (service.manager_seen) settle(app, kClaimWait, [&](Selection selection) {
        if (retakes >= kRetakes || (selection == Selection::Primary && !primary_written)) return;
        // Only a copy of the text is taken back: anything else there is a
        // new copy of the user's.
        auto& clipboard = app.get_state<ClipboardService>();
        if (!held_for_us(clipboard, selection, text)) return;
        ++retakes;
        (void)(selection == Selection::Primary ? clipboard.primary_write_text(text)
                                               : clipboard.clipboard_write_text(text));
    });

    // Clipboard managers take every new text as soon as it is there, and
    // sometimes only once the keys have gone: what counts as the paste is
    // the focused application's take after the keys.
    std::optional<std::uint64_t> taken_before;
    platform::WindowHandle focus = platform::kNoWindow;
    auto typed = send_paste_keystroke(
        app, keys,
        [&] {
            if (auto* foreground = app.try_get_state<platform::ForegroundWindow>())
                focus = foreground->focused_window();
            taken_before = takes_for(app.get_state<ClipboardService>(), keys, focus);
        },
        needs_blank_key_first(window));
    if (!typed) {
        // The dictated text stays on the clipboard for the user to paste.
        return solvari::err(typed.error());
    }
    app.runtime().sleep_for(restore_delay);
    auto& clipboard = app.get_state<ClipboardService>();
    const auto taken_after = takes_for(clipboard, keys, focus);
    // Nobody asked for the text: the keys pasted nothing (an application
    // whose Ctrl+V is something else, a terminal that passed them on). The
    // text is left where the user can paste it. A manager that took the
    // text over and holds it stands in for this program: whether the
    // application asked it cannot be told, and the paste counts as taken.
    const bool asked = !(taken_before && taken_after && *taken_after == *taken_before);
    const bool manager_holds = held_for_us(clipboard, Selection::Clipboard, text) ||
                               (primary_written && held_for_us(clipboard, Selection::Primary, text));
    if (manager_holds) clipboard.manager_seen = true;
    if (!asked && !manager_holds) return solvari::err(kNotTakenText);

    // The text has arrived by now: a restore that fails costs the user the
    // old clipboard, not the dictation, so it is logged and the paste stands.
    const auto log_failed = [](const Result<void>& restored, const char* what) {
        if (restored) return;
        solvari::log::log_warning(kLogTarget, [&] {
            return std::string(what) + " could not be put back after a paste: " + restored.error();
        });
    };
    const auto put_back = [&](Selection selection) {
        const bool is_primary = selection == Selection::Primary;
        log_failed(restore_selection(clipboard, selection, is_primary ? *saved_primary : saved),
                   is_primary ? "the primary selection" : "the clipboard");
    };
    // The primary selection first, when the paste or a manager changed it,
    // and the clipboard once a manager that copies one selection to the
    // other is done with it: the clipboard put back then stays.
    // A primary selection the paste did not write and that changed was
    // copied there by a manager.
    const bool primary_copied =
        saved_primary && !primary_written && !holds(clipboard, Selection::Primary, *saved_primary);
    if (primary_copied) clipboard.manager_seen = true;
    const bool primary_put_back = saved_primary && (primary_written || primary_copied);
    if (primary_put_back) {
        put_back(Selection::Primary);
        settle(app, kManagerWait);
    }
    put_back(Selection::Clipboard);
    // Such a manager may still copy after the clipboard is back (some look
    // at the primary selection on a timer): a selection taken over since
    // that no longer holds what it held is put back once more, and only
    // once, so two programs never fight over it. Where the primary
    // selection changed, the whole wait is watched.
    bool again[2] = {false, false};
    settle(app, kManagerWait, [&](Selection selection) {
        const bool is_primary = selection == Selection::Primary;
        if (is_primary && !saved_primary) return;
        if (again[is_primary] || clipboard.owns(selection).value_or(true)) return;
        if (holds(clipboard, selection, is_primary ? *saved_primary : saved)) return;
        again[is_primary] = true;
        clipboard.manager_seen = true;
        solvari::log::log_warning(kLogTarget, [] {
            return std::string("another program replaced a selection right after it was put "
                               "back after a paste; it is put back once more");
        });
        put_back(selection);
    }, primary_put_back ? kManagerWait : kSettleQuiet);
    return std::string(kPastedAnswer);
}

Result<void> send_paste_keystroke(ShellHandle& app, PasteKeys keys,
                                  const std::function<void()>& ready, bool blank_first) {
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
    // Twice: the first one's release ends a picture mode already on, or
    // starts it where Control and Shift were pressed with nothing let go
    // yet; the second one's ends that.
    Result<void> press = solvari::success();
    for (int blank = 0; blank_first && blank < 2 && press; ++blank)
        press = keyboard->click_key(platform::kVkNoName);
    for (auto key : modifiers) {
        if (!press) break;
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
