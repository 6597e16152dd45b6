// Any bytes as one call of a page over the bridge: which window calls and from
// which origin (first byte), the command name (up to the first newline) and
// the text of its JSON arguments (the rest). The call is read and routed as
// the shell does it, through the access check to the program's own commands
// and the services, against the shell's test double and fake facilities.
//
// What must hold: every call is answered exactly once, with a message the page
// can read; arguments that are not one JSON object within the limits (bad
// syntax, too deep, a key twice, too large) get their argument error; and a
// call answered with an argument error or a refusal changed nothing at all.
// A paste of a string text puts exactly that text on the clipboard.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context/access_rights.hpp"
#include "context/context.hpp"
#include "lib/app.hpp"
#include "paste/saved_foreground.hpp"
#include "updater/state.hpp"
#include "platform/clipboard.hpp"
#include "platform/foreground.hpp"
#include "platform/hotkey.hpp"
#include "platform/keyboard.hpp"
#include "platform/start_at_login.hpp"
#include "settings.hpp"
#include "shell/bridge_call.hpp"
#include "shell/builder.hpp"
#include "shell/services.hpp"
#include "support/fake_shell.hpp"

namespace {

using nlohmann::json;
using solvari::Result;
using solvari::success;
using namespace solvari::platform;
using solvari::shell::CommandCall;

// Everything a call could change outside the shell double, counted.
struct Effects {
    // Kept in order and with their full text, since the paste check compares the first and the
    // second write; the other members need no more than a count.
    std::vector<std::string> clipboard_writes;
    int clipboard_other = 0;
    int key_events = 0;
    int hotkey_changes = 0;
    int autostart_changes = 0;
    int foreground_sets = 0;
    int window_commands = 0;
    int posted = 0;
    // Compares member by member, so a comparison with a fresh Effects{} asks whether anything was
    // counted at all, and a newly added counter takes part by itself.
    bool operator==(const Effects&) const = default;
};

class Clipboard : public ClipboardService {
  public:
    // Holds a reference, as the other fakes do: the Effects must outlive every fake, including
    // those the shell keeps.
    explicit Clipboard(Effects& e) : e_(e) {}
    // The paste check expects this fixed text as the second clipboard write, when the saved
    // content is put back; change both together.
    Result<std::string> clipboard_read_text() override { return std::string("before"); }
    Result<RgbaImage> clipboard_read_image() override { return solvari::err("no image"); }
    Result<void> clipboard_write_text(std::string_view text) override {
        e_.clipboard_writes.emplace_back(text);
        return success();
    }
    Result<void> clipboard_write_image(const RgbaImage&) override {
        ++e_.clipboard_other;
        return success();
    }
    Result<void> clipboard_clear() override {
        ++e_.clipboard_other;
        return success();
    }

  private:
    Effects& e_;
};

class Keyboard : public KeyboardSynthesizer {
  public:
    explicit Keyboard(Effects& e) : e_(e) {}
    // Released here and not left to the base destructor, because by then a virtual call no longer
    // reaches this class's send_input and the key releases would go uncounted.
    ~Keyboard() override { release_held_keys(); }

  protected:
    Result<void> send_input(std::span<const KeyEvent> events) override {
        // Counts events, not batches: a batch of four adds 4, an empty one leaves the count alone.
        e_.key_events += static_cast<int>(events.size());
        return success();
    }

  private:
    Effects& e_;
};

class Foreground : public ForegroundWindow {
  public:
    explicit Foreground(Effects& e) : e_(e) {}
    // A fixed handle. The final check compares the saved slot with kNoWindow, so this value has to
    // differ from that one for a saved window to show.
    WindowHandle get_foreground_window() override { return 7; }
    bool set_foreground_window(WindowHandle) override {
        ++e_.foreground_sets;
        return true;
    }

  private:
    Effects& e_;
};

class Hotkeys : public HotkeyService {
  public:
    explicit Hotkeys(Effects& e) : e_(e) {}
    Result<void> register_shortcut(std::string_view, ShortcutHandler) override {
        ++e_.hotkey_changes;
        return success();
    }
    Result<void> unregister_shortcut(std::string_view) override {
        ++e_.hotkey_changes;
        return success();
    }
    // No registrations are remembered, so the answer stays false even after a successful
    // register_shortcut; the counter alone tells that something changed.
    bool is_registered(std::string_view) override { return false; }

  private:
    Effects& e_;
};

class StartAtLogin : public StartAtLoginService {
  public:
    explicit StartAtLogin(Effects& e) : e_(e) {}
    Result<bool> is_enabled() override { return false; }
    Result<void> enable() override {
        ++e_.autostart_changes;
        return success();
    }
    Result<void> disable() override {
        ++e_.autostart_changes;
        return success();
    }

  private:
    Effects& e_;
};

// Makes a new fake on each request, but all of them count into the one Effects, so it does not
// matter which instance a command or service ends up using.
class Platform : public solvari::shell::PlatformFactory {
  public:
    explicit Platform(Effects& e) : e_(e) {}
    Result<std::shared_ptr<SingleInstanceService>> single_instance(const std::string&) override {
        return solvari::err("not here");
    }
    Result<std::shared_ptr<HotkeyService>> hotkeys() override {
        return std::shared_ptr<HotkeyService>(std::make_shared<Hotkeys>(e_));
    }
    Result<std::shared_ptr<StartAtLoginService>> start_at_login(
        const std::string&, const std::vector<std::string>&) override {
        return std::shared_ptr<StartAtLoginService>(std::make_shared<StartAtLogin>(e_));
    }
    Result<std::shared_ptr<ClipboardService>> clipboard() override {
        return std::shared_ptr<ClipboardService>(std::make_shared<Clipboard>(e_));
    }
    std::shared_ptr<ForegroundWindow> foreground_window() override {
        return std::make_shared<Foreground>(e_);
    }
    KeyboardFactory keyboard_factory() override {
        // The factory is stored in the shell, which outlives the Platform inside Host. Capturing
        // the Effects pointer by value, not `this`, keeps the factory usable after the Platform is
        // gone.
        Effects* e = &e_;
        return [e]() -> Result<std::unique_ptr<KeyboardSynthesizer>> {
            return std::unique_ptr<KeyboardSynthesizer>(std::make_unique<Keyboard>(*e));
        };
    }

  private:
    Effects& e_;
};

class Host : public solvari::shell::ServiceHost {
  public:
    Host(std::shared_ptr<solvari::testing::FakeShell> shell, Effects& e)
        : shell_(std::move(shell)), platform_(e), e_(e) {}
    std::shared_ptr<solvari::shell::ShellHandle> shell() override { return shell_; }
    const std::string& app_identifier() const override { return id_; }
    const std::string& app_name() const override { return name_; }
    const std::string& app_version() const override { return version_; }
    solvari::shell::PlatformFactory& platform() override { return platform_; }
    void manage(std::type_index, std::shared_ptr<void>) override {}
    // The text is built and dropped so that the message conversion runs on fuzzed content too; the
    // count then marks the call as having had an effect.
    void post_to_window(const std::string&, json message) override {
        (void)solvari::shell::bridge_message_text(message);
        ++e_.posted;
    }
    // No page call may end the program, so reaching this counts as a finding.
    [[noreturn]] void exit_process(int) override { __builtin_trap(); }

  private:
    std::shared_ptr<solvari::testing::FakeShell> shell_;
    Platform platform_;
    Effects& e_;
    std::string id_ = solvari::settings::kAppIdentifier, name_ = "Solvari", version_ = solvari::settings::kAppVersion;
};

// The arguments as a plain reader sees them: whether they are one object,
// how deep they nest, and whether every key event became a member.
struct Shape {
    bool object = false;
    // The outermost object or array counts as 1, so {"a":[1]} has depth 2.
    std::size_t depth = 0;
    std::size_t keys = 0;
};

// Sums object members over the whole tree: {"a":{"b":1}} gives 2. An array adds nothing for
// itself, just what its elements hold.
std::size_t members(const json& value) {
    std::size_t n = value.is_object() ? value.size() : 0;
    if (value.is_structured())
        for (const auto& child : value) n += members(child);
    return n;
}

// A second opinion on the argument text, independent of the shell's own reader. The callback
// counts keys as they are read, the finished value shows how many survived: {"a":1,"a":2} yields
// two key events but one member, so it is refused.
bool well_formed(std::string_view text) {
    Shape shape;
    json value = json::parse(
        text,
        [&](int depth, json::parse_event_t event, json&) {
            if (event == json::parse_event_t::key) ++shape.keys;
            // The parser reports the depth before entering the container, 0 for the outermost one,
            // hence the + 1.
            if (event == json::parse_event_t::object_start ||
                event == json::parse_event_t::array_start)
                shape.depth = std::max(shape.depth, static_cast<std::size_t>(depth) + 1);
            // Returning false would drop the value from the result, and the member count would no
            // longer match the keys.
            return true;
        },
        false);
    // With exceptions turned off, bad syntax comes back as a discarded value. Valid JSON that is
    // not an object, such as [1] or 7, is refused as well.
    if (value.is_discarded() || !value.is_object()) return false;
    if (shape.depth > solvari::shell::kMaxArgumentsDepth) return false;
    return members(value) == shape.keys;  // a key given twice is one member
}

bool starts_with(const json& value, std::string_view prefix) {
    return value.is_string() && value.get_ref<const std::string&>().starts_with(prefix);
}

}  // namespace

// Shell, host, services and effects are built anew for each input, so no call sees what an earlier
// one left and a finding can be replayed from its input alone. The access state and configuration
// are constant and shared between runs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const solvari::context::AccessState access = solvari::context::build_access_state();
    static const solvari::context::ApplicationConfig config;
    const std::string_view own = solvari::settings::kAppOrigin;
    const std::string_view origins[] = {own, solvari::settings::kDevServerAddress,
                                        "https://example.com", ""};

    const std::string label = (data[0] & 1) ? "pill" : "main";
    const std::string_view origin = origins[(data[0] >> 1) & 3];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t newline = rest.find('\n');
    // Without a newline the whole rest is the name and the arguments become {}. A newline at the
    // very end gives an empty argument text instead, which is not an object and must be refused.
    const std::string name(rest.substr(0, newline));
    const std::string_view args_text =
        newline == std::string_view::npos ? std::string_view("{}") : rest.substr(newline + 1);

    // Declared before the shell and the host so that it is destroyed after them; the keyboard fake
    // may still count key releases while it is torn down.
    Effects effects;
    auto shell = std::make_shared<solvari::testing::FakeShell>();
    Host host(shell, effects);
    shell->manage<solvari_lib::Pending>();
    shell->manage<solvari_lib::SavedForegroundWindow>();
    shell->manage_service<ClipboardService>(*host.platform().clipboard());
    shell->manage_service<ForegroundWindow>(host.platform().foreground_window());
    shell->manage<KeyboardFactory>(host.platform().keyboard_factory());

    std::map<std::string, std::shared_ptr<solvari::shell::ShellService>> services;
    // Set-up must leave the effects at zero: they are later compared with an empty Effects, so
    // anything counted here would be blamed on the call.
    if (!solvari::shell::set_up_services(
            {solvari::shell::global_shortcut_service(), solvari::shell::start_at_login_service(),
             solvari::shell::clipboard_service()},
            host, {}, services))
        __builtin_trap();
    solvari::shell::EventListeners events;

    solvari::shell::CommandRouter router;
    router.access = &access;
    router.dispatcher = solvari_lib::command_dispatcher;
    // Returning true means the call was taken and answered here or by the service; false leaves it
    // to the router to answer. Everything is captured by reference, which holds because the call
    // is routed within this function.
    router.services = [&](const std::string& service, const std::string& command,
                          CommandCall& call) {
        if (service == "event") return events.handle_command(*shell, command, call);
        if (service == "app") return solvari::shell::answer_app_query(config, command, call);
        if (service == "window") {
            // The window commands' own readers; the toolkit carries out the rest.
            if (command == "set_position") {
                // Read before the counter goes up, so a bad position is rejected with nothing
                // changed, as the check on argument errors demands.
                auto position = solvari::shell::read_position(call.args);
                if (!position) {
                    solvari::shell::reject_command(call, position.error());
                    return true;
                }
            } else if (command != "show" && command != "hide" && command != "outer_size" &&
                       command != "primary_monitor") {
                return false;
            }
            // The two queries, outer_size and primary_monitor, count as well: a refused call
            // should not have got this far either.
            ++effects.window_commands;
            solvari::shell::resolve_command(call, nullptr);
            return true;
        }
        auto found = services.find(service);
        return found != services.end() && found->second->handle_command(host, command, call);
    };

    int answers = 0;
    bool ok = false;
    json value;
    auto responder =
        std::make_shared<solvari::shell::CommandResponder>([&](bool answered_ok, json answer) {
            ++answers;
            ok = answered_ok;
            (void)solvari::shell::answer_message_text(1, answered_ok, answer);
            // Moved out last, since the message text above still needs the answer.
            value = std::move(answer);
        });
    // Taken after set-up and right before the call, so that the difference is the call's own
    // doing.
    const auto windows_before = shell->window_ops();
    // The answer count is checked as soon as this returns, so an answer delivered later would
    // count as none.
    solvari::shell::route_page_call(router, shell, origin, label, name, args_text, responder);

    if (answers != 1) __builtin_trap();
    const bool untouched = effects == Effects{} && shell->window_ops() == windows_before &&
                           shell->events().empty() &&
                           shell->get_state<solvari_lib::SavedForegroundWindow>().slot.load() ==
                               kNoWindow;
    // Size comes first, so an oversized text is not parsed here. The argument error is demanded
    // whatever the origin and command name, so the arguments have to be judged ahead of both.
    if (args_text.size() > solvari::shell::kMaxArgumentsBytes || !well_formed(args_text)) {
        if (ok || !starts_with(value, "invalid argument")) __builtin_trap();
    }
    // Other errors are left out on purpose: a command that fails halfway may already have changed
    // something.
    if (!ok && (starts_with(value, "invalid argument") || starts_with(value, "Command ")) &&
        !untouched)
        __builtin_trap();
    // Every origin other than the program's own, the development server's and the empty one
    // included, must fail without effect.
    if (origin != own && (ok || !untouched)) __builtin_trap();

    // A paste that ran put exactly its text on the clipboard, then the saved one.
    if (ok && name == "paste_text") {
        // Parsing cannot throw here: a successful answer to malformed arguments has already
        // trapped above.
        const json args = json::parse(args_text);
        // For {"text":"hi"} the writes must be exactly "hi" and then "before".
        if (value != "pasted" || effects.clipboard_writes.size() != 2 ||
            effects.clipboard_writes[0] != args["text"].get<std::string>() ||
            effects.clipboard_writes[1] != "before")
            __builtin_trap();
    }
    return 0;
}
