/*
 * Runs paste_text against fakes of the clipboard, the keyboard, the foreground window and the
 * runtime, and checks both its answer and the order of its side effects. The fakes of one test
 * append to one shared log, so a single vector comparison proves that saving, writing, typing,
 * waiting and restoring happen in the right sequence. Tests set the fakes' public fields before
 * the paste and use hooks such as after_write and on_letter to act as a clipboard manager or the
 * receiving application in the middle of it. The log must outlive the fakes, which keep references
 * to it. Most tests run inline with virtual time; the one on overlapping pastes uses real threads
 * to prove that turns keep pastes apart.
 */
#include "paste/paste.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "paste/saved_foreground.hpp"
#include "platform/foreground.hpp"
#include "platform/keyboard.hpp"
#include "support/fake_shell.hpp"

namespace solvari_lib::paste {
namespace {

using namespace std::chrono_literals;
using solvari::Result;
namespace platform = solvari::platform;

// Every observable step of a paste, in order: clipboard calls, key events,
// focus calls and sleeps.
using Log = std::vector<std::string>;

// Runs every task inline and keeps time virtual; sleeps go into the log so
// their place among the other steps is seen.
class InlineRuntime : public solvari::AsyncRuntime {
public:
    explicit InlineRuntime(Log& log) : log_(log) {}
    // Returns at once, so a wait costs no real time and appears as an exact step: a 400 ms pause
    // becomes "sleep 400".
    void sleep_for(std::chrono::milliseconds d) override {
        log_.push_back("sleep " + std::to_string(d.count()));
    }

protected:
    // The task has finished before launch returns. The whole paste therefore runs on the test's
    // thread, the log needs no lock and the hooks may touch test locals freely.
    void launch(std::function<void()> body, const char*) override { body(); }

private:
    Log& log_;
};

// A clipboard holding text, an image or nothing; each call can be made to fail.
class FakeClipboard : public platform::ClipboardService {
public:
    explicit FakeClipboard(Log& log) : log_(log) {}
    // An empty optional means no text is offered, which differs from an empty string: the first
    // makes reads fail, the second is text to save and put back.
    std::optional<std::string> text;
    std::optional<platform::RgbaImage> image;
    // The names are the first word of the log lines, such as "write_text". A failing call is still
    // logged before it is refused, so expected logs include the attempt.
    std::set<std::string> failing;  // names of calls that fail
    int text_writes = 0;
    // Lets the dictated text through and refuses the restore, which is the second text write of a
    // plain paste. Putting "write_text" into `failing` would refuse both.
    bool fail_second_text_write = false;

    Result<std::string> clipboard_read_text() override {
        log_.push_back("read_text");
        if (failing.count("read_text") || !text) return solvari::err("no text");
        return *text;
    }
    Result<platform::RgbaImage> clipboard_read_image() override {
        log_.push_back("read_image");
        if (failing.count("read_image") || !image) return solvari::err("no image");
        return *image;
    }
    Result<void> clipboard_write_text(std::string_view t) override {
        log_.push_back("write_text " + std::string(t));
        // Counted before the refusal check, so refused writes count too and the comparison with 2
        // below means the second attempt.
        ++text_writes;
        if (failing.count("write_text") || (fail_second_text_write && text_writes == 2))
            return solvari::err("clipboard write refused");
        text = std::string(t);
        // New text replaces the whole content, so an image that lay beside it is gone. That is why
        // a restore by text alone leaves no image.
        image.reset();
        // Keeps the listed forms in line with the text: after any text write one UTF8_STRING form
        // is left. A test that finds its original forms afterwards thus knows they were really
        // written back.
        forms = {{{"UTF8_STRING", std::string(t), "UTF8_STRING", 8}}};
        // The text, the forms and the ownership are all updated before the hook runs, so a hook
        // sees the finished write and can copy the new text or stage a takeover of it.
        owned(platform::Selection::Clipboard);
        if (after_write) after_write();
        return {};
    }
    std::function<void()> after_write;
    Result<void> clipboard_write_image(const platform::RgbaImage& i) override {
        log_.push_back("write_image " + std::to_string(i.width) + "x" + std::to_string(i.height));
        if (failing.count("write_image")) return solvari::err("image write refused");
        image = i;
        // Unlike a text write, an image write leaves `forms` and the owner as they were; tests
        // that list forms restore through write_forms instead.
        text.reset();
        return {};
    }
    Result<void> clipboard_clear() override {
        log_.push_back("clear");
        if (failing.count("clear")) return solvari::err("clear refused");
        text.reset();
        image.reset();
        return {};
    }
    std::optional<std::string> primary;
    // Off by default, so tests that do not turn it on expect no primary selection steps in their
    // logs.
    bool primary_supported = false;
    bool has_primary() override { return primary_supported; }
    Result<std::string> primary_read_text() override {
        log_.push_back("read_primary");
        if (!primary) return solvari::err("no primary text");
        return *primary;
    }
    Result<void> primary_write_text(std::string_view t) override {
        log_.push_back("write_primary " + std::string(t));
        if (failing.count("write_primary")) return solvari::err("primary write refused");
        primary = std::string(t);
        primary_forms = {{{"UTF8_STRING", std::string(t), "UTF8_STRING", 8}}};
        owned(platform::Selection::Primary);
        // Shares the hook with clipboard_write_text. A paste that writes both selections runs it
        // twice, and a hook meant for the first write must remember that it ran.
        if (after_write) after_write();
        return {};
    }
    Result<void> primary_clear() override {
        log_.push_back("clear_primary");
        if (failing.count("clear_primary")) return solvari::err("primary clear refused");
        primary.reset();
        return {};
    }
    // Where the system lists every form: what each selection offers, kept
    // in step with the text calls above. `on_forms_written` runs after each
    // write_forms (a clipboard manager reacting to it).
    bool lists_forms = false;
    // Held apart from `text` and `image`: setting those fields directly does not fill the forms,
    // and write_forms does not change the text. A test sets whichever side it checks.
    platform::ClipboardForms forms, primary_forms;
    std::function<void(platform::Selection)> on_forms_written;
    // Returns a reference because write_forms assigns through it.
    platform::ClipboardForms& forms_of(platform::Selection s) {
        return s == platform::Selection::Primary ? primary_forms : forms;
    }
    static const char* name_of(platform::Selection s) {
        return s == platform::Selection::Primary ? "primary" : "clipboard";
    }
    Result<platform::ClipboardForms> read_forms(platform::Selection s, std::size_t limit) override {
        // Refused before anything is logged, so where forms are not listed the expected logs start
        // with the plain "read_text" whether or not forms were asked for.
        if (!lists_forms) return solvari::err("no forms here");
        log_.push_back(std::string("read_forms ") + name_of(s));
        // Being over the limit is an error and not a shortened list, so the caller must fall back
        // to reading the plain text.
        if (forms_of(s).size() > limit) return solvari::err("too large");
        return forms_of(s);
    }
    Result<void> write_forms(platform::Selection s, const platform::ClipboardForms& f) override {
        log_.push_back(std::string("write_forms ") + name_of(s) + " " + std::to_string(f.forms.size()));
        if (failing.count("write_forms")) return solvari::err("forms write refused");
        forms_of(s) = f;
        owned(s);
        // Runs after the content and the owner are set, so a manager's reaction in the hook
        // overrides the restore as a later event would.
        if (on_forms_written) on_forms_written(s);
        return {};
    }
    // Who holds each selection (1: this program) where the system tells;
    // `pending_owner` is a manager's takeover, seen at the next look.
    bool tells_owners = false;
    // Index 0 is the clipboard and index 1 the primary selection, from the comparison with
    // Selection::Primary converted to an integer. The same holds for `pending_owner`.
    std::uint64_t owners[2] = {1, 1};
    std::optional<std::uint64_t> pending_owner[2];
    // Looking has an effect: a staged takeover becomes the current owner on this call and is used
    // up. With tells_owners off it returns before that, and a staged takeover stays pending.
    std::optional<std::uint64_t> owner(platform::Selection s) override {
        if (!tells_owners) return std::nullopt;
        auto& pending = pending_owner[s == platform::Selection::Primary];
        if (pending) owners[s == platform::Selection::Primary] = *pending;
        pending.reset();
        return owners[s == platform::Selection::Primary];
    }
    // Goes through owner(), so asking this also applies a pending takeover. No value means the
    // system cannot tell, which callers must keep apart from false.
    std::optional<bool> owns(platform::Selection s) override {
        auto now = owner(s);
        if (!now) return std::nullopt;
        return *now == 1;
    }
    // Leaves pending_owner alone on purpose of the timing: a takeover staged during the clipboard
    // write survives the primary write that follows, and the next look still finds owner 2.
    void owned(platform::Selection s) { owners[s == platform::Selection::Primary] = 1; }

    // Takes of the texts written: which selection, by the owner of which
    // window. Without can_tell the system cannot say.
    bool can_tell = false;
    // Grows through the whole paste and is not cleared when a new text is written, so takes made
    // before the keys stay in the totals.
    std::vector<std::pair<platform::Selection, platform::WindowHandle>> takes;
    void take(platform::Selection s, platform::WindowHandle by) { takes.emplace_back(s, by); }
    // Counts the takes of one selection; a window of 0 matches any reader. For takes {Clipboard,
    // 9} and {Clipboard, 7}, asking for window 7 gives 1 and asking for 0 gives 2. No value means
    // reads cannot be observed, while 0 means that nobody read.
    std::optional<std::uint64_t> text_reads(platform::Selection s,
                                            platform::WindowHandle by_owner_of) override {
        if (!can_tell) return std::nullopt;
        return std::count_if(takes.begin(), takes.end(), [&](const auto& t) {
            return t.first == s && (by_owner_of == 0 || t.second == by_owner_of);
        });
    }

private:
    Log& log_;
};

// Fails the n-th injection (1: Control press, 2: V click, 3: Control release,
// 4: the release made when the synthesiser is dropped).
// `on_letter` runs when the letter of the keys arrives: the application
// taking the text, or not.
class FakeKeyboard : public platform::KeyboardSynthesizer {
public:
    // `failing` holds call numbers counted from 1 over this object's life; `on_letter` may be
    // empty.
    FakeKeyboard(Log& log, std::set<int> failing, std::function<void()> on_letter = {})
        : log_(log), failing_(std::move(failing)), on_letter_(std::move(on_letter)) {}
    // The release has to happen in this destructor: send_input is virtual and uses members of this
    // class, which are gone by the time the base destructor runs.
    ~FakeKeyboard() override { release_held_keys(); }

protected:
    Result<void> send_input(std::span<const platform::KeyEvent> events) override {
        // One call is one batch, so the press and release of a letter count as a single number.
        // Refused calls and the retries made on destruction are counted too.
        ++calls_;
        std::string line = "keys";
        for (auto e : events) {
            // Gives lines such as "keys Vv V^", where v is a press and ^ a release. An unexpected
            // key shows as "?" and makes the log comparison fail.
            line += e.key == platform::kVkControl  ? " Ctrl"
                    : e.key == platform::kVkShift  ? " Shift"
                    : e.key == platform::kVkInsert ? " Insert"
                    : e.key == platform::kVkV      ? " V"
                                                   : " ?";
            line += e.down ? "v" : "^";
        }
        // A refused batch is logged with a suffix and returns before the hook, so the application
        // does not react to keys that did not arrive.
        if (failing_.count(calls_)) {
            log_.push_back(line + " (refused)");
            return solvari::err("injection " + std::to_string(calls_) + " refused");
        }
        log_.push_back(line);
        // Modifiers are sent one event at a time; two events in one batch are the press and
        // release of the letter, or of Insert.
        if (on_letter_ && events.size() == 2) on_letter_();
        return {};
    }

private:
    Log& log_;
    std::set<int> failing_;
    std::function<void()> on_letter_;
    int calls_ = 0;
};

class FakeForeground : public platform::ForegroundWindow {
public:
    explicit FakeForeground(Log& log) : log_(log) {}
    platform::WindowHandle front = 0;
    // The default is an empty class, for which the paste uses Ctrl+V. Tests set it to choose a
    // terminal's keys.
    platform::WindowClass focus;
    platform::WindowHandle focus_window = 0;
    // This query and the next are not logged, so expected logs show focus steps only for reading
    // or moving the foreground window.
    platform::WindowClass focused_window_class() override { return focus; }
    platform::WindowHandle focused_window() override { return focus_window; }
    platform::WindowHandle get_foreground_window() override {
        log_.push_back("get_foreground");
        return front;
    }
    bool set_foreground_window(platform::WindowHandle w) override {
        log_.push_back("set_foreground " + std::to_string(w));
        return false;  // refused or gone: the paste goes on regardless
    }

private:
    Log& log_;
};

// One complete set of services wired to one log. The keyboard factory captures `this`, so a
// Fixture must stay where it was built and not be copied or moved.
struct Fixture {
    // Declared first because the members below take a reference to it when they are built, and so
    // that it is destroyed after them.
    Log log;
    std::shared_ptr<solvari::testing::FakeShell> shell =
        std::make_shared<solvari::testing::FakeShell>(std::make_shared<InlineRuntime>(log));
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>(log);
    std::shared_ptr<FakeForeground> foreground = std::make_shared<FakeForeground>(log);
    std::shared_ptr<SavedForegroundWindow> saved = std::make_shared<SavedForegroundWindow>();
    // Read through `this` when the factory runs, as are `factory_error` and `on_letter`. Tests can
    // therefore set them after construction, as long as it is before the paste.
    std::set<int> failing_keys;
    std::optional<std::string> factory_error;
    std::function<void()> on_letter;

    explicit Fixture(bool with_clipboard = true) {
        // Leaving the clipboard out lets a test see what happens when a paste looks up a service
        // that was not registered.
        if (with_clipboard) shell->manage_service<platform::ClipboardService>(clipboard);
        shell->manage_service<platform::ForegroundWindow>(foreground);
        shell->manage_service(saved);
        shell->manage_service(std::make_shared<platform::KeyboardFactory>(
            [this]() -> Result<std::unique_ptr<platform::KeyboardSynthesizer>> {
                // Logged before the error check, so a factory that fails still leaves its step in
                // the log.
                log.push_back("new_keyboard");
                if (factory_error) return solvari::err(*factory_error);
                return std::unique_ptr<platform::KeyboardSynthesizer>(
                    std::make_unique<FakeKeyboard>(log, failing_keys, on_letter));
            }));
    }

    Result<nlohmann::json> paste(const nlohmann::json& args) { return paste_text(shell, args); }
};

// The steps of a successful Ctrl+V, the keys used when the focused class is empty. Tests with a
// terminal in focus spell out their own sequence.
const Log kKeystroke = {"new_keyboard", "keys Ctrlv", "keys Vv V^", "keys Ctrl^"};

// Joins the parts in order; an empty part adds nothing, so a case without extra steps can pass {}.
Log concat(std::initializer_list<Log> parts) {
    Log out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each case fixes what was on the clipboard, which reads the save needs and which single write
// restores it. The image is read only once the text could not be, so text wins when both are
// there.
TEST(PasteText, SavesWritesTypesWaitsAndRestoresEachKindOfContent) {
    // Two pixels by one at four bytes each, which gives the 8 bytes and the "2x1" in the log.
    const platform::RgbaImage picture{{1, 2, 3, 4, 5, 6, 7, 8}, 2, 1};
    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::optional<platform::RgbaImage> image;
        bool text_read_fails;
        std::string dictated;
        Log save;
        // Serves twice: it is the last expected log line and it selects which state of the
        // clipboard is checked at the end.
        std::string restore;
    };
    const Case cases[] = {
        {"text", "before", std::nullopt, false, "hello", {"read_text"}, "write_text before"},
        // A text offered together with an image comes back as the text alone.
        {"text and image", "before", picture, false, "hello", {"read_text"}, "write_text before"},
        {"image only", std::nullopt, picture, false, "hello", {"read_text", "read_image"},
         "write_image 2x1"},
        {"text unreadable, image readable", "x", picture, true, "hello",
         {"read_text", "read_image"}, "write_image 2x1"},
        {"nothing", std::nullopt, std::nullopt, false, "hello", {"read_text", "read_image"},
         "clear"},
        {"empty dictation", "before", std::nullopt, false, "", {"read_text"}, "write_text before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.clipboard->text = c.text;
        f.clipboard->image = c.image;
        if (c.text_read_fails) f.clipboard->failing.insert("read_text");

        // No case turns on can_tell, so the fake cannot say whether the text was read; the paste
        // must then restore and answer "pasted" all the same.
        auto answer = f.paste({{"text", c.dictated}});

        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer.value(), nlohmann::json("pasted"));
        // For the "text" case this is read_text, write_text hello, new_keyboard, the three key
        // lines, sleep 400, write_text before. Nothing may come between or after.
        EXPECT_EQ(f.log, concat({c.save, {"write_text " + c.dictated}, kKeystroke,
                                 {"sleep 400", c.restore}}));
        if (c.restore == "clear") {
            EXPECT_FALSE(f.clipboard->text || f.clipboard->image);
        } else if (c.restore == "write_image 2x1") {
            EXPECT_EQ(f.clipboard->image, picture);
            EXPECT_FALSE(f.clipboard->text);
        } else {
            // Holds for "text and image" too: the restore wrote the text, and that write dropped
            // the picture.
            EXPECT_EQ(f.clipboard->text, c.text);
            EXPECT_FALSE(f.clipboard->image);
        }
    }
}

// Records the warnings written while it lives.
struct Warnings {
    std::vector<std::string> seen;
    // Replaces the logger's sink with one that captures `this`, so an instance must not be moved,
    // and a second one alive at the same time would take the messages away from the first.
    Warnings() {
        solvari::log::set_max_level(solvari::log::Level::Warn);
        solvari::log::set_sink([this](const solvari::log::Record& r) { seen.push_back(r.message); });
    }
    ~Warnings() {
        // The sink is removed before `seen` is destroyed; left in place, a later warning would
        // write into a dead object. The level goes back to Off, not to whatever was set before.
        solvari::log::set_sink({});
        solvari::log::set_max_level(solvari::log::Level::Off);
    }
};

// What file managers, browsers and image programs put on the clipboard.
platform::ClipboardForms forms_of(std::initializer_list<std::pair<const char*, const char*>> forms) {
    platform::ClipboardForms out;
    // TARGETS is the X11 list of the offered formats, 4 bytes an entry, with one entry for itself.
    // Two forms give 4 * 3 = 12 bytes. It also makes the number of forms one more than the pairs
    // passed in, hence "write_forms clipboard 2" for one pair.
    out.forms.push_back({"TARGETS", std::string(4 * (forms.size() + 1), '\x01'), "ATOM", 32});
    for (const auto& [name, bytes] : forms) out.forms.push_back({name, bytes, name, 8});
    return out;
}

// Where forms can be listed, one read_forms replaces the text and image reads, and the restore
// writes the whole set in one call.
TEST(PasteText, EveryFormOfTheClipboardComesBackAsItWas) {
    const platform::ClipboardForms kinds[] = {
        forms_of({{"text/uri-list", "file:///etc/hostname\r\n"},
                  {"x-special/gnome-copied-files", "copy\nfile:///etc/hostname"}}),
        forms_of({{"text/html", "<b>bold</b>"}}),
        forms_of({{"text/html", "<meta charset='utf-8'><i>rich</i>"},
                  {"UTF8_STRING", "rich"},
                  {"text/plain;charset=utf-8", "rich"},
                  {"application/x-app-own", std::string("\0\1\2", 3).c_str()}}),
        forms_of({{"image/png", "\x89PNG..."}}),
        platform::ClipboardForms{},  // nobody owned it: it ends without an owner
    };
    for (const auto& before : kinds) {
        // Index 1 is the first real format, since index 0 holds TARGETS.
        SCOPED_TRACE(before.forms.size() > 1 ? before.forms[1].format : "empty");
        Fixture f;
        f.clipboard->lists_forms = true;
        f.clipboard->forms = before;

        auto answer = f.paste({{"text", "hello"}});

        ASSERT_TRUE(answer.ok()) << answer.error();
        // For the empty clipboard this expects "write_forms clipboard 0": having had nothing is
        // restored through the same call as having had something.
        EXPECT_EQ(f.log, concat({{"read_forms clipboard", "write_text hello"}, kKeystroke,
                                 {"sleep 400",
                                  "write_forms clipboard " + std::to_string(before.forms.size())}}));
        // "write_text hello" had cut the forms down to one, so equality here shows that the saved
        // set came back.
        EXPECT_EQ(f.clipboard->forms, before);
    }

    // Beyond what is kept, the plain text is put back as before.
    Fixture big;
    big.clipboard->lists_forms = true;
    big.clipboard->forms = forms_of({{"image/bmp", ""}});
    // This form alone has kKeptLimit bytes and TARGETS adds 8 more, so read_forms answers "too
    // large" and the paste has to fall back to the text.
    big.clipboard->forms.forms[1].bytes.assign(kKeptLimit, 'x');
    big.clipboard->text = "the text of it";
    ASSERT_TRUE(big.paste({{"text", "hello"}}).ok());
    EXPECT_EQ(big.log.front(), "read_forms clipboard");
    EXPECT_EQ(big.log.back(), "write_text the text of it");
}

// With xterm in focus the dictated text goes to both selections, so both must be restored. The
// primary selection goes first: a manager reacting to it may overwrite the clipboard, and the
// clipboard write that follows repairs that.
TEST(PasteText, ShiftInsertPutsThePrimarySelectionBackFirstAndTheClipboardLast) {
    // A clipboard manager that copies each new primary selection to the
    // clipboard, and does so only after the clipboard was put back.
    struct Case {
        const char* name;
        bool manager_copies;
        bool manager_keeps_copying;
        Log after_restore;
        bool clipboard_as_before;
    };
    const Case cases[] = {
        {"no manager", false, false, {}, true},
        {"the manager copies once: put back once more", true, false,
         {"read_forms clipboard", "write_forms clipboard 2"}, true},
        // Never more than once: two programs would fight over the clipboard.
        {"the manager copies every time", true, true,
         {"read_forms clipboard", "write_forms clipboard 2"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Warnings warnings;
        f.foreground->focus = {"xterm", "XTerm"};
        f.clipboard->lists_forms = true;
        f.clipboard->primary_supported = true;
        // Lets the paste find out that someone else has taken the clipboard after the restore; the
        // second write depends on seeing the owner change to 2.
        f.clipboard->tells_owners = true;
        const auto copied = forms_of({{"text/html", "<b>copied</b>"}});
        const auto selected = forms_of({{"UTF8_STRING", "selected"}});
        f.clipboard->forms = copied;
        f.clipboard->primary_forms = selected;
        int copies = 0;
        f.clipboard->on_forms_written = [&](platform::Selection s) {
            // The fake manager acts after the clipboard restore and ignores the primary one, which
            // models a slow manager whose copy lands last.
            if (s != platform::Selection::Clipboard || !c.manager_copies) return;
            // The counter goes up on each clipboard restore the manager sees. The first finds 0
            // and is copied over; the second finds 1 and is left alone unless the manager keeps
            // copying.
            if (copies++ > 0 && !c.manager_keeps_copying) return;
            // The primary selection has been restored by now, so what lands on the clipboard is
            // "selected" and not the dictated text.
            f.clipboard->forms = f.clipboard->primary_forms;
            f.clipboard->pending_owner[0] = 2;
        };

        ASSERT_TRUE(f.paste({{"text", "hi"}}).ok());

        const auto restore = std::find(f.log.begin(), f.log.end(), "sleep 400");
        // Stops the test before `restore + 1` could step past the end of the log.
        ASSERT_NE(restore, f.log.end());
        Log after;
        // The 10 ms sleeps are dropped because how often the paste looks at the owner is not what
        // this test fixes.
        std::copy_if(restore + 1, f.log.end(), std::back_inserter(after),
                     [](const std::string& step) { return step != "sleep 10"; });
        EXPECT_EQ(after, concat({{"write_forms primary 2", "write_forms clipboard 2"}, c.after_restore}));
        EXPECT_EQ(f.clipboard->primary_forms, selected);
        // With a manager that copies again the clipboard ends up holding the manager's copy: the
        // paste gives up after its second write instead of looping.
        EXPECT_EQ(f.clipboard->forms == copied, c.clipboard_as_before);
        // One warning whether the repair lasted or not, and none without a manager.
        EXPECT_EQ(warnings.seen.size(), c.manager_copies ? 1u : 0u);
    }
}

// Covers how a paste judges success when another program owns the selection and the application's
// read cannot be seen. The selection still holding the dictated text counts as taken; another text
// there does not.
TEST(PasteText, AManagerThatTakesTheTextOverIsAnsweredFromWhatCanBeKnown) {
    // A clipboard manager (id 2) that takes a selection over; an application
    // that pastes reads from whoever holds it, and only a read from this
    // program is seen.
    using S = platform::Selection;
    struct Case {
        const char* name;
        platform::WindowClass focus;
        // What the manager does: after the first write of a selection, and
        // when the keys arrive.
        std::function<void(FakeClipboard&)> on_first_write, on_keys;
        bool inserted;
        // Counts the lines "write_primary hi". 2 means the paste took the selection back before
        // sending the keys, 1 that it let the takeover stand, and 0 that Ctrl+V left the primary
        // selection out.
        int primary_writes_of_text;
        // Whether an earlier paste had seen such a manager.
        bool seen_before = true;
        bool seen_after = true;
    };
    // First case traced: the clipboard write stages owner 2 for the primary selection, the primary
    // write leaves that pending, and the next look finds 2. As a manager was seen before, the text
    // is written again, which makes the owner 1, so the read at the keys is counted. In the second
    // case no manager was known, so there is one write and manager_seen turns true.
    const Case cases[] = {
        {"taken over before the keys: set again, and the application reads it here",
         {"xterm", "XTerm"},
         [](FakeClipboard& c) { c.pending_owner[1] = 2; }, {}, true, 2},
        {"taken over before the keys by a manager not seen before: it stood in for the "
         "read, and is waited for from then on",
         {"xterm", "XTerm"},
         [](FakeClipboard& c) { c.pending_owner[1] = 2; }, {}, true, 1, false},
        {"taken over after the keys, holding the text: it stood in for the read",
         {"xterm", "XTerm"}, {},
         [](FakeClipboard& c) { c.pending_owner[1] = 2; }, true, 1},
        {"taken over after the keys with another text: not taken",
         {"xterm", "XTerm"}, {},
         [](FakeClipboard& c) {
             c.pending_owner[1] = 2;
             c.primary = "another";
         },
         false, 1, false, false},
        {"Ctrl+V: the manager copies the clipboard into the primary selection",
         {"mousepad", "Mousepad"},
         [](FakeClipboard& c) {
             c.primary = c.text;
             c.pending_owner[1] = 2;
         },
         {}, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto& clipboard = *f.clipboard;
        f.foreground->focus = c.focus;
        clipboard.text = "before";
        clipboard.primary = "selected";
        clipboard.primary_supported = true;
        clipboard.tells_owners = true;
        clipboard.can_tell = true;
        // This is state of the clipboard service that outlasts one paste; setting it stands for an
        // earlier paste that met a manager.
        clipboard.manager_seen = c.seen_before;
        bool written = false;
        clipboard.after_write = [&] {
            // The hook fires for the clipboard and the primary write, and again if the text is set
            // anew. Without this flag the takeover would be staged every time and the second
            // attempt could not succeed.
            if (written) return;
            written = true;
            if (c.on_first_write) c.on_first_write(clipboard);
        };
        const bool shift_insert = c.focus.instance == "xterm";
        f.on_letter = [&] {
            // The manager acts before the application reads, so a takeover at this moment means
            // the read goes to the manager and is not recorded below.
            if (c.on_keys) c.on_keys(clipboard);
            const S from = shift_insert ? S::Primary : S::Clipboard;
            // A take by window 0 is enough because focus_window is left at 0, and then any reader
            // counts.
            if (clipboard.owns(from).value_or(false)) clipboard.take(from, 0);
        };

        auto answer = f.paste({{"text", "hi"}});

        EXPECT_EQ(answer.ok(), c.inserted) << (answer.ok() ? "" : answer.error());
        EXPECT_EQ(std::count(f.log.begin(), f.log.end(), "write_primary hi"), c.primary_writes_of_text);
        EXPECT_EQ(clipboard.manager_seen.load(), c.seen_after);
        // After a failed paste the dictated text is meant to stay, so the old contents are checked
        // only for pasted cases.
        if (c.inserted) {
            EXPECT_EQ(clipboard.text, "before");
            EXPECT_EQ(clipboard.primary, "selected");
        }
    }
}

// Every case here fails before the text could have been taken, so the logs hold neither "sleep
// 400" nor a restore. The old text survives only where the write of the new one was refused.
TEST(PasteText, FailuresAnswerTheirOwnTextAndLeaveTheClipboardAsTheyLeftIt) {
    struct Case {
        const char* name;
        std::set<std::string> clipboard_failing;
        bool second_write_fails;
        std::optional<std::string> factory_error;
        std::set<int> key_failing;
        std::string answer;
        Log after_save;
        std::optional<std::string> clipboard_text;  // afterwards
    };
    // Key numbers for Ctrl+V, with {2, 3} traced: call 1 presses Control, call 2 (the V) is
    // refused, call 3 (the release) is refused and its error replaces that of call 2, and call 4
    // is the destructor's retry, which succeeds.
    const Case cases[] = {
        {"write of the dictated text", {"write_text"}, false, std::nullopt, {},
         "clipboard write refused", {"write_text hi"}, "before"},
        {"no synthesiser", {}, false, "no keyboard here", {}, "no keyboard here",
         {"write_text hi", "new_keyboard"}, "hi"},
        {"Control press: nothing more is sent", {}, false, std::nullopt, {1},
         "injection 1 refused", {"write_text hi", "new_keyboard", "keys Ctrlv (refused)"}, "hi"},
        {"V click: Control is still released", {}, false, std::nullopt, {2},
         "injection 2 refused",
         {"write_text hi", "new_keyboard", "keys Ctrlv", "keys Vv V^ (refused)", "keys Ctrl^"},
         "hi"},
        {"click and release: the release wins and the drop retries it", {}, false, std::nullopt,
         {2, 3}, "injection 3 refused",
         {"write_text hi", "new_keyboard", "keys Ctrlv", "keys Vv V^ (refused)",
          "keys Ctrl^ (refused)", "keys Ctrl^"},
         "hi"},
        {"release only; the drop's own failure is not reported", {}, false, std::nullopt, {3, 4},
         "injection 3 refused",
         {"write_text hi", "new_keyboard", "keys Ctrlv", "keys Vv V^", "keys Ctrl^ (refused)",
          "keys Ctrl^ (refused)"},
         "hi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.clipboard->text = "before";
        f.clipboard->failing = c.clipboard_failing;
        f.clipboard->fail_second_text_write = c.second_write_fails;
        f.factory_error = c.factory_error;
        f.failing_keys = c.key_failing;

        auto answer = f.paste({{"text", "hi"}});

        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), c.answer);
        // Since the log must match to the end, this also proves that no further keys and no
        // clipboard calls follow the failure.
        EXPECT_EQ(f.log, concat({{"read_text"}, c.after_save}));
        EXPECT_EQ(f.clipboard->text, c.clipboard_text);
    }
}


// The paste has succeeded by the time the restore fails, so the failure goes to the log as a
// warning and the answer stays "pasted".
TEST(PasteText, AFailedRestoreAfterTheTextWasTakenIsLoggedAndStillAnswersPasted) {
    // Answering the failure would make the page copy the text once more,
    // and the user's Ctrl+V would insert it a second time.
    struct Case {
        const char* name;
        std::string failing;
        bool image_before;
        platform::WindowClass focus;
        std::string warning;
    };
    const Case cases[] = {
        {"text", "write_text", false, {}, "the clipboard could not be put back after a paste: clipboard write refused"},
        {"image", "write_image", true, {}, "the clipboard could not be put back after a paste: image write refused"},
        {"nothing to put back", "clear", false, {}, "the clipboard could not be put back after a paste: clear refused"},
        {"primary selection", "clear_primary", false, {"xterm", "XTerm"},
         "the primary selection could not be put back after a paste: primary clear refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Warnings warnings;
        f.foreground->focus = c.focus;
        if (c.image_before) f.clipboard->image = platform::RgbaImage{{0, 0, 0, 0}, 1, 1};
        else if (c.failing == "write_text") f.clipboard->text = "before";
        // The text case needs the first write to succeed and the restore to fail, so it uses the
        // counter; the other calls happen only in the restore and can fail outright.
        f.clipboard->fail_second_text_write = c.failing == "write_text";
        if (c.failing != "write_text") f.clipboard->failing.insert(c.failing);
        f.clipboard->can_tell = true;
        f.clipboard->primary_supported = true;
        // Records a read when the keys arrive, so the paste counts as taken and goes on to the
        // restore under test. A clipboard read is accepted for Shift+Insert as well, so one hook
        // serves all cases.
        f.on_letter = [&] { f.clipboard->take(platform::Selection::Clipboard, 0); };

        auto answer = f.paste({{"text", "hi"}});

        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer.value(), nlohmann::json("pasted"));
        // Comparing the whole list shows that the other selection was restored without a warning.
        EXPECT_EQ(warnings.seen, (std::vector<std::string>{c.warning}));
    }
}

// Decides whether a read counts by three things: it came after the keys, it was made by the owner
// of the focused window, and it was of a selection those keys can paste.
TEST(PasteText, ATextTheFocusedApplicationDidNotTakeAfterTheKeysStaysOnTheClipboard) {
    constexpr platform::WindowHandle kFocus = 7, kManager = 9;
    using platform::Selection;
    struct Take {
        Selection selection;
        platform::WindowHandle by;
    };
    struct Case {
        const char* name;
        platform::WindowClass focus;
        platform::WindowHandle focus_window;
        // Applied after every successful text write. These takes are in the totals before the keys
        // go out, so the paste has to look at the increase: "no focused window, nobody" already
        // has a count of 1 and must still fail.
        std::vector<Take> at_write;   // as each text is written, before any key
        std::vector<Take> after_keys;
        bool pasted;
    };
    // With window 7 in focus a read by 9 after the keys does not count, but with no focused window
    // the same read does, as there is nobody to tell it apart from.
    const Case cases[] = {
        {"nobody", {}, kFocus, {}, {}, false},
        {"the focused application", {}, kFocus, {}, {{Selection::Clipboard, kFocus}}, true},
        {"a clipboard manager, before the keys", {}, kFocus, {{Selection::Clipboard, kManager}}, {},
         false},
        // A manager that is slow to hear of the new text takes it after the keys.
        {"a clipboard manager, after the keys", {}, kFocus, {}, {{Selection::Clipboard, kManager}},
         false},
        {"a manager and the focused application", {}, kFocus, {{Selection::Clipboard, kManager}},
         {{Selection::Clipboard, kFocus}}, true},
        // No window has the focus: whoever takes it after the keys counts.
        {"no focused window, someone", {}, 0, {}, {{Selection::Clipboard, kManager}}, true},
        {"no focused window, nobody", {}, 0, {{Selection::Clipboard, kManager}}, {}, false},
        // Ctrl+V pastes the clipboard: a take of the primary selection is not it.
        {"the primary selection after Ctrl+V", {}, kFocus, {}, {{Selection::Primary, kFocus}}, false},
        // Shift+Insert pastes the primary selection (xterm, gVim) or the clipboard (Emacs).
        {"Shift+Insert, the primary selection", {"xterm", "XTerm"}, kFocus, {},
         {{Selection::Primary, kFocus}}, true},
        {"Shift+Insert, the clipboard", {"emacs", "Emacs"}, kFocus, {},
         {{Selection::Clipboard, kFocus}}, true},
        {"Shift+Insert, only a manager", {"gvim", "Gvim"}, kFocus,
         {{Selection::Clipboard, kManager}, {Selection::Primary, kManager}}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.foreground->focus = c.focus;
        f.foreground->focus_window = c.focus_window;
        f.clipboard->text = "before";
        f.clipboard->primary = "selected";
        f.clipboard->can_tell = true;
        f.clipboard->after_write = [&] {
            for (const auto& t : c.at_write) f.clipboard->take(t.selection, t.by);
        };
        f.on_letter = [&] {
            for (const auto& t : c.after_keys) f.clipboard->take(t.selection, t.by);
        };

        auto answer = f.paste({{"text", "hi"}});

        if (c.pasted) {
            ASSERT_TRUE(answer.ok()) << answer.error();
            EXPECT_EQ(f.clipboard->text, "before");
            EXPECT_EQ(f.clipboard->primary, "selected");
        } else {
            ASSERT_FALSE(answer.ok());
            EXPECT_EQ(answer.error(), kNotTakenText);
            // Nothing was put back: the text waits for the user's own paste.
            EXPECT_EQ(f.clipboard->text, "hi");
            // The paste waits out the full delay before it gives up, and the wait is its last
            // step.
            EXPECT_EQ(f.log.back(), "sleep 400");
        }
    }
}

// The slot holds the window to return to. The paste empties it and does any focus work before
// saving the clipboard, so the keys go to the window the user came from.
TEST(PasteText, SavedWindowIsBroughtBackOnlyWhenAnotherIsInFront) {
    struct Case {
        const char* name;
        platform::WindowHandle saved;
        platform::WindowHandle front;
        Log focus_steps;
    };
    // Window 42 already in front needs the look alone. With 7 in front the paste asks for 42 and
    // pauses 50 ms, even though this fake refuses the move.
    const Case cases[] = {
        {"empty slot: no focus calls, no pause", 0, 42, {}},
        {"already in front: no move, no pause", 42, 42, {"get_foreground"}},
        {"another window in front", 42, 7, {"get_foreground", "set_foreground 42", "sleep 50"}},
        // A closed window is still handed over; the refusal is ignored.
        {"nothing in front (saved window gone)", 42, 0,
         {"get_foreground", "set_foreground 42", "sleep 50"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.saved->slot = c.saved;
        f.foreground->front = c.front;
        f.clipboard->text = "before";

        auto answer = f.paste({{"text", "hi"}});

        ASSERT_TRUE(answer.ok()) << answer.error();
        // The slot is emptied even when no move was needed, so an old window cannot be brought
        // forward by a later paste.
        EXPECT_EQ(f.saved->slot.load(), platform::kNoWindow);
        EXPECT_EQ(f.log, concat({c.focus_steps, {"read_text", "write_text hi"}, kKeystroke,
                                 {"sleep 400", "write_text before"}}));
    }
}

TEST(PasteText, SecondPasteAfterOneRememberFocusMovesNothing) {
    Fixture f;
    f.saved->slot = 42;
    f.foreground->front = 7;
    ASSERT_TRUE(f.paste({{"text", "a"}}).ok());
    // Drops the steps of the first paste, so the front of the log is the first step of the second.
    f.log.clear();
    ASSERT_TRUE(f.paste({{"text", "b"}}).ok());
    EXPECT_EQ(f.log.front(), "read_text");  // no focus steps before the save
}

// The arguments are checked before the slot is emptied or a service is touched, so a rejected call
// leaves the remembered window for the next one.
TEST(PasteText, BadArgumentsAreRejectedBeforeAnythingHappens) {
    for (const nlohmann::json& args :
         {nlohmann::json::object(), nlohmann::json{{"text", 5}}, nlohmann::json{{"text", nullptr}},
          nlohmann::json{{"other", "x"}}}) {
        SCOPED_TRACE(args.dump());
        Fixture f;
        f.saved->slot = 42;
        auto answer = f.paste(args);
        ASSERT_FALSE(answer.ok());
        // The message has to name both the argument and the command, whatever other wording it
        // uses.
        EXPECT_NE(answer.error().find("text"), std::string::npos);
        EXPECT_NE(answer.error().find("paste_text"), std::string::npos);
        EXPECT_TRUE(f.log.empty());
        EXPECT_EQ(f.saved->slot.load(), 42u);
    }
    // Unknown extra arguments do not make a call fail.
    Fixture extra;
    EXPECT_TRUE(extra.paste({{"text", "x"}, {"ignored", 1}}).ok());
}

TEST(PasteText, WorkerFailuresAnswerTheTaskFailureText) {
    Fixture missing(/*with_clipboard=*/false);
    auto answer = missing.paste({{"text", "hi"}});
    ASSERT_FALSE(answer.ok());
    // The last id handed out belongs to the paste just made, so the expected message does not
    // depend on how many tasks ran before.
    const auto task = missing.shell->runtime().next_task_id() - 1;
    EXPECT_EQ(answer.error(),
              "task " + std::to_string(task) +
                  " panicked with message \"state() called before manage() for "
                  "solvari::platform::ClipboardService\"");

    Fixture ending;
    // Shut down before the paste is asked for, so its task is cancelled without running and the
    // log stays empty.
    ending.shell->runtime().shut_down();
    auto cancelled = ending.paste({{"text", "hi"}});
    ASSERT_FALSE(cancelled.ok());
    const auto cancelled_task = ending.shell->runtime().next_task_id() - 1;
    EXPECT_EQ(cancelled.error(), "task " + std::to_string(cancelled_task) + " was cancelled");
    EXPECT_TRUE(ending.log.empty());
}

TEST(PasteKeys, TerminalsGetTheirOwnPasteKeys) {
    struct Case {
        std::string instance, name;
        PasteKeys keys;
    };
    // Each row gives the instance and then the class of WM_CLASS. Either can decide: "main" is
    // matched by "terminology", and "Eterm 0.9.6" by its class, as the version spoils the
    // instance. "kittypaint" merely starts with a known name and keeps Ctrl+V.
    const Case cases[] = {
        {"mousepad", "Mousepad", PasteKeys::ControlV},
        {"featherpad", "FeatherPad", PasteKeys::ControlV},
        {"chromium", "Chromium", PasteKeys::ControlV},
        {"", "", PasteKeys::ControlV},  // no WM_CLASS at all
        {"xterm", "XTerm", PasteKeys::ShiftInsert},
        {"uxterm", "UXTerm", PasteKeys::ShiftInsert},
        {"urxvt", "URxvt", PasteKeys::ShiftInsert},
        {"gnome-terminal-server", "Gnome-terminal", PasteKeys::ControlShiftV},
        {"konsole", "konsole", PasteKeys::ControlShiftV},
        {"xfce4-terminal", "Xfce4-terminal", PasteKeys::ControlShiftV},
        {"lxterminal", "Lxterminal", PasteKeys::ControlShiftV},
        {"mate-terminal", "Mate-terminal", PasteKeys::ControlShiftV},
        {"tilix", "Tilix", PasteKeys::ControlShiftV},
        {"terminator", "Terminator", PasteKeys::ControlShiftV},
        {"kitty", "kitty", PasteKeys::ControlShiftV},
        {"Alacritty", "Alacritty", PasteKeys::ControlShiftV},
        {"st", "st-256color", PasteKeys::ControlShiftV},
        {"foot", "foot", PasteKeys::ControlShiftV},
        {"qterminal", "qterminal", PasteKeys::ControlShiftV},
        {"sakura", "Sakura", PasteKeys::ControlShiftV},
        {"tilda", "Tilda", PasteKeys::ControlShiftV},
        {"guake", "Guake", PasteKeys::ControlShiftV},
        {"kgx", "kgx", PasteKeys::ControlShiftV},
        {"main", "terminology", PasteKeys::ControlShiftV},  // matched by its class
        {"cool-retro-term", "cool-retro-term", PasteKeys::ControlShiftV},
        {"Zutty", "Zutty", PasteKeys::ControlShiftV},
        {"xterm", "mlterm", PasteKeys::ShiftInsert},
        {"Eterm 0.9.6", "Eterm", PasteKeys::ShiftInsert},
        {"termit", "Termit", PasteKeys::ShiftInsert},
        {"emacs", "Emacs", PasteKeys::ShiftInsert},
        {"gvim", "Gvim", PasteKeys::ShiftInsert},
        // Only whole names count: these are not terminals.
        {"stellarium", "Stellarium", PasteKeys::ControlV},
        {"kittypaint", "Kittypaint", PasteKeys::ControlV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instance + "/" + c.name);
        EXPECT_EQ(paste_keys_for({c.instance, c.name}), c.keys);
    }
}

TEST(PasteText, TerminalsArePastedWithTheirKeysAndThePrimarySelectionComesBack) {
    struct Case {
        const char* name;
        platform::WindowClass focus;
        std::optional<std::string> primary_before;
        // After the save of the clipboard; the primary selection is put back
        // first, and looked at where the paste did not write it.
        Log steps;
    };
    // Ctrl+Shift+V pastes from the clipboard, so the primary selection is read before and after
    // but not written. Shift+Insert may paste from either, so the text goes to both and the old
    // selection is put back, or cleared if there was none.
    const Case cases[] = {
        {"Ctrl+Shift+V terminal",
         {"lxterminal", "Lxterminal"},
         std::nullopt,
         {"read_primary", "write_text hi", "new_keyboard", "keys Ctrlv", "keys Shiftv", "keys Vv V^",
          "keys Shift^", "keys Ctrl^", "sleep 400", "read_primary", "write_text before"}},
        {"xterm with a selection",
         {"xterm", "XTerm"},
         "selected",
         {"read_primary", "write_text hi", "write_primary hi", "new_keyboard", "keys Shiftv",
          "keys Insertv Insert^", "keys Shift^", "sleep 400", "write_primary selected",
          "write_text before"}},
        {"xterm without one",
         {"xterm", "XTerm"},
         std::nullopt,
         {"read_primary", "write_text hi", "write_primary hi", "new_keyboard", "keys Shiftv",
          "keys Insertv Insert^", "keys Shift^", "sleep 400", "clear_primary",
          "write_text before"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.foreground->focus = c.focus;
        f.clipboard->text = "before";
        f.clipboard->primary = c.primary_before;
        // Needed for the primary steps to appear at all; the owner stays unknown, so the expected
        // logs contain no short waits for a manager.
        f.clipboard->primary_supported = true;
        auto answer = f.paste({{"text", "hi"}});
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(f.log, concat({{"read_text"}, c.steps}));
        EXPECT_EQ(f.clipboard->primary, c.primary_before);
    }
}

// Two modifiers shift the call numbers: 1 Control press, 2 Shift press, 3 V, 4 Shift release, 5
// Control release, and the retries on destruction from 6. Keys are let go in the reverse order of
// pressing, and those that did not go down are not released.
TEST(PasteText, RefusedKeysOfATerminalStillLetGoOfWhatWasPressed) {
    struct Case {
        const char* name;
        std::set<int> failing;
        std::string answer;
        Log keys;
    };
    const Case cases[] = {
        // Shift refused after Control went down: Control is let go, no V.
        {"second modifier",
         {2},
         "injection 2 refused",
         {"keys Ctrlv", "keys Shiftv (refused)", "keys Ctrl^"}},
        {"V click",
         {3},
         "injection 3 refused",
         {"keys Ctrlv", "keys Shiftv", "keys Vv V^ (refused)", "keys Shift^", "keys Ctrl^"}},
        // Both releases fail: the first failure is answered; dropping the
        // synthesiser tries both again.
        {"releases",
         {4, 5},
         "injection 4 refused",
         {"keys Ctrlv", "keys Shiftv", "keys Vv V^", "keys Shift^ (refused)",
          "keys Ctrl^ (refused)", "keys Shift^", "keys Ctrl^"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.foreground->focus = {"kitty", "kitty"};
        f.clipboard->text = "before";
        f.failing_keys = c.failing;
        auto answer = f.paste({{"text", "hi"}});
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), c.answer);
        // No wait and no restore follow refused keys; the log ends with the last release.
        EXPECT_EQ(f.log, concat({{"read_text", "write_text hi", "new_keyboard"}, c.keys}));
        EXPECT_EQ(f.clipboard->text, "hi");  // left for the user to paste
    }
}

// Real threads, a short restore delay: pastes asked for at once.
class QuickRuntime : public solvari::AsyncRuntime {
  public:
    // Ignores the length asked for and logs nothing, so the expected sequence of the threaded test
    // has no sleep lines.
    void sleep_for(std::chrono::milliseconds) override { std::this_thread::sleep_for(2ms); }
};

// Checks that the order of taking turns decides the order of pasting, not the order in which
// threads happen to start.
TEST(PasteText, OverlappingPastesGoOneAtATimeInTheOrderAsked) {
    for (int count : {2, 5, 20}) {
        SCOPED_TRACE(count);
        // Written from several threads without a lock, which relies on the turns letting one paste
        // run at a time; overlapping pastes would also show up as mixed lines.
        Log log;
        auto shell =
            std::make_shared<solvari::testing::FakeShell>(std::make_shared<QuickRuntime>());
        auto clipboard = std::make_shared<FakeClipboard>(log);
        clipboard->text = "mine";
        shell->manage_service<platform::ClipboardService>(clipboard);
        // The slot stays empty and no foreground service is registered, so this also shows that a
        // paste without either falls back to Ctrl+V.
        shell->manage_service(std::make_shared<SavedForegroundWindow>());
        shell->manage_service(std::make_shared<platform::KeyboardFactory>(
            [&log]() -> Result<std::unique_ptr<platform::KeyboardSynthesizer>> {
                return std::unique_ptr<platform::KeyboardSynthesizer>(
                    std::make_unique<FakeKeyboard>(log, std::set<int>{}));
            }));
        // Turns are taken as the calls arrive; the calls then start in the
        // reverse order, as threads may.
        std::vector<PasteTurn> turns;
        for (int i = 0; i < count; ++i) turns.push_back(take_paste_turn(*shell));
        std::vector<std::thread> calls;
        // Sized before any thread starts, so each thread writes its own element and the vector
        // does not reallocate under them.
        std::vector<Result<nlohmann::json>> answers(count, solvari::err("not answered"));
        for (int i = count - 1; i >= 0; --i) {
            // The index is captured by value because the loop changes it, and the turn is moved
            // in; `mutable` is needed to move it on into paste_text.
            calls.emplace_back([&, i, turn = std::move(turns[i])]() mutable {
                answers[i] =
                    paste_text(shell, {{"text", "[" + std::to_string(i) + "]"}}, std::move(turn));
            });
        }
        for (auto& t : calls) t.join();

        Log expected;
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(answers[i].ok());
            // Every paste must read "mine". Had one started before the previous restore, it would
            // have saved a text such as "[0]" and put that back at the end.
            const Log one = {"read_text",  "write_text [" + std::to_string(i) + "]",
                             "keys Ctrlv", "keys Vv V^",
                             "keys Ctrl^", "write_text mine"};
            expected.insert(expected.end(), one.begin(), one.end());
        }
        EXPECT_EQ(log, expected);
        EXPECT_EQ(clipboard->text, "mine");
    }
}

TEST(PasteText, AnAbandonedTurnDoesNotHoldUpTheLine) {
    Fixture f;
    f.clipboard->text = "mine";
    // Holds the first place in line, so `next` cannot run until this turn is given up.
    PasteTurn rejected = take_paste_turn(*f.shell);
    PasteTurn next = take_paste_turn(*f.shell);
    // A call whose arguments are wrong gives its turn back unused.
    EXPECT_FALSE(paste_text(f.shell, {{"text", 1}}, std::move(rejected)).ok());
    EXPECT_TRUE(paste_text(f.shell, {{"text", "x"}}, std::move(next)).ok());
    // Asked without a turn of its own, this one also has to get through, which shows that the line
    // is clear after both turns are spent.
    EXPECT_TRUE(f.paste({{"text", "y"}}).ok());
}

}  // namespace
}  // namespace solvari_lib::paste
