#pragma once
// Inserting a dictated text into the application that had the keyboard focus
// the way a user would: focus back, clipboard, Ctrl+V, clipboard back.
//
// paste_text runs on an async worker and only hands the work to the pool for
// blocking work; everything else here runs on that blocking worker, sleeps
// included (through the shell's runtime, so tests keep time virtual).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "paste/paste_keys.hpp"
#include "platform/clipboard.hpp"
#include "shell/shell_handle.hpp"

namespace solvari_lib::paste {

// The pause after asking for the saved window to be brought to the front.
inline constexpr std::chrono::milliseconds kFocusPause{50};
// The time the target application has to read the clipboard after Ctrl+V.
inline constexpr std::chrono::milliseconds kRestoreDelay{400};
inline constexpr const char* kPastedAnswer = "pasted";
// The answer when no application took the text while the keys were read:
// nothing was inserted, and the text stays on the clipboard for the user.
inline constexpr const char* kNotTakenText =
    "the focused application did not take the text; it is left on the clipboard";

// What is kept of a selection at most, all its forms together; a larger
// content is kept as its plain text, or else its image, alone.
inline constexpr std::size_t kKeptLimit = 32 * 1024 * 1024;
// After the primary selection and then the clipboard are put back, the time
// a clipboard manager that copies one selection to the other has to do so;
// the clipboard is then checked and put back once more if it was replaced.
inline constexpr std::chrono::milliseconds kManagerWait{500};
// A selection whose owner has not changed for this long is left as it is:
// managers that copy a new text take it within a few milliseconds.
inline constexpr std::chrono::milliseconds kSettleQuiet{100};
inline constexpr std::chrono::milliseconds kSettlePoll{10};
// How long the dictated text is set again before the keys while a manager
// takes it over, and how often at most.
inline constexpr std::chrono::milliseconds kClaimWait{1000};
inline constexpr int kRetakes = 3;

// What a selection held before the paste: every form it offered where the
// system lists them, else its plain text, its image, or nothing.
struct SavedForms {
    solvari::platform::ClipboardForms forms;
};
struct SavedText {
    std::string text;
};
struct SavedImage {
    solvari::platform::RgbaImage image;
};
struct SavedNothing {};
using SavedClipboard = std::variant<SavedForms, SavedText, SavedImage, SavedNothing>;

// Pastes go one at a time, in the order they were asked for: overlapping
// ones would mix their clipboard contents and keystrokes, losing or doubling
// texts and leaving a dictated text on the clipboard.
class PasteQueue {
  public:
    std::uint64_t take_number();
    void wait_for(std::uint64_t number);
    // Done (or dropped without its turn): the next one goes.
    void finish(std::uint64_t number);

  private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
    std::set<std::uint64_t> finished_early_;
};

// The shell's line of pastes, a managed value. A turn keeps the queue alive
// on its own, so a paste still running at exit touches nothing freed.
struct PasteLine {
    std::shared_ptr<PasteQueue> queue = std::make_shared<PasteQueue>();
};

// One place in the line, held from the request to the end of its paste;
// giving it up in any way (answered, rejected, cancelled) lets the next go.
class PasteTurn {
  public:
    PasteTurn() = default;
    explicit PasteTurn(std::shared_ptr<PasteQueue> line)
        : line_(std::move(line)), number_(line_->take_number()) {}
    PasteTurn(PasteTurn&& other) noexcept { *this = std::move(other); }
    PasteTurn& operator=(PasteTurn&& other) noexcept {
        if (this != &other) {
            release();
            line_ = std::move(other.line_);
            number_ = other.number_;
        }
        return *this;
    }
    ~PasteTurn() { release(); }
    explicit operator bool() const { return line_ != nullptr; }
    void wait() const {
        if (line_) line_->wait_for(number_);
    }

  private:
    void release() {
        if (line_) line_->finish(number_);
        line_.reset();
    }
    std::shared_ptr<PasteQueue> line_;
    std::uint64_t number_ = 0;
};

// A place in the line of the shell's pastes; taken where the call arrives,
// so the order is the order of the calls.
PasteTurn take_paste_turn(solvari::shell::ShellHandle& app);

// The handle and the owned text, moved together into the blocking task.
struct WorkerJob {
    std::shared_ptr<solvari::shell::ShellHandle> app;
    std::string text;
    PasteTurn turn;
};

// The command body: {"text": string} -> "pasted", or an error text. Without
// a turn it takes one when it starts.
solvari::Result<nlohmann::json> paste_text(std::shared_ptr<solvari::shell::ShellHandle> app,
                                           const nlohmann::json& args, PasteTurn turn = {});

// Takes the saved window (leaving the slot empty), brings it back to the front
// when another window is there, then pastes.
solvari::Result<std::string> paste_text_worker(WorkerJob job);

// Saves the clipboard, writes the text, types Ctrl+V, waits, and restores,
// unless nobody took the text in that time: then it stays on the clipboard
// and the answer is an error. A failed restore after the text was taken is
// logged and still answers "pasted": the text has arrived.
solvari::Result<std::string> paste_via_clipboard(solvari::shell::ShellHandle& app,
                                                 const std::string& text,
                                                 std::chrono::milliseconds restore_delay);


// With a fresh synthesiser: Control down, V down and up, Control up (or the
// terminal's own paste keys), every pressed modifier released again; with
// `blank_first`, a key that types nothing goes twice before them.
// `ready` runs once the synthesiser is made, right before the first key.
solvari::Result<void> send_paste_keystroke(solvari::shell::ShellHandle& app,
                                           PasteKeys keys = PasteKeys::ControlV,
                                           const std::function<void()>& ready = {},
                                           bool blank_first = false);

// The rejection of a call whose `text` is missing or not a string.
std::string argument_error_text(const nlohmann::json& args);

}  // namespace solvari_lib::paste
