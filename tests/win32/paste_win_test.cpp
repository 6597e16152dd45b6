// The paste command against the Windows clipboard, keyboard and foreground
// window, typing into an edit control of another process.
#include <cstring>
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>
#include <thread>

#include "child_process.hpp"
#include "paste/saved_foreground.hpp"
#include "paste/paste.hpp"
#include "platform/win32/clipboard_win.hpp"
#include "platform/win32/foreground_win.hpp"
#include "platform/win32/keyboard_win.hpp"
#include "shell/state_map.hpp"

namespace solvari::platform::win32 {
namespace {

using solvari::win32_test::ChildProcess;
using solvari::win32_test::helper_path;

// The few parts of the shell a paste reaches: managed state and the runtime.
class PasteShell final : public shell::ShellHandle {
public:
    // get_state asks for ForegroundWindow and ClipboardService, so the Win32 objects are filed
    // under those interface types by explicit template argument.
    PasteShell() {
        states_.manage(std::make_shared<solvari_lib::SavedForegroundWindow>());
        states_.manage<ForegroundWindow>(std::make_shared<Win32ForegroundWindow>());
        states_.manage<ClipboardService>(std::make_shared<Win32ClipboardService>());
        states_.manage(std::make_shared<KeyboardFactory>(keyboard_factory()));
    }
    bool has_window(std::string_view) const override { return false; }
    Result<void> unminimize_window(std::string_view) override { return success(); }
    Result<void> show_window(std::string_view) override { return success(); }
    Result<void> hide_window(std::string_view) override { return success(); }
    Result<void> focus_window(std::string_view) override { return success(); }
    void emit_to_all_windows(std::string_view, const nlohmann::json&) override {}
    void set_menu_item_text(std::string_view, std::string) override {}
    AsyncRuntime& runtime() override { return runtime_; }
    void exit_app(int) override {}
    void restart_app() override {}
    std::shared_ptr<ShellHandle> clone_shell_handle() override { return nullptr; }

protected:
    void* find_state(std::type_index type) const override { return states_.find(type); }

private:
    shell::StateMap states_;
    AsyncRuntime runtime_;
};

// An edit control in a helper process. Call start() before the other methods: it fills in the
// handles and takes the "ready" line, which keys() would otherwise return as a key event.
struct Target {
    ChildProcess process{helper_path(), {L"edit"}};
    HWND frame = nullptr;
    HWND edit = nullptr;

    bool start() {
        auto ready = process.read_line();
        if (!ready) return false;
        std::istringstream words(*ready);
        std::string word;
        // Both begin at zero, so a line with missing or unreadable numbers gives null handles and
        // start() returns false. Window handles hold across processes, so the helper can pass them
        // as plain decimal numbers.
        std::uintptr_t frame_value = 0, edit_value = 0;
        words >> word >> frame_value >> edit_value;
        frame = reinterpret_cast<HWND>(frame_value);
        edit = reinterpret_cast<HWND>(edit_value);
        return word == "ready" && frame && edit;
    }
    std::wstring text() const {
        wchar_t buffer[512] = {};
        // The system carries WM_GETTEXT across the process boundary, so a buffer of this process
        // will do. The 512 counts characters with the terminator, so longer text would be cut to
        // 511.
        SendMessageW(edit, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer));
        return buffer;
    }
    // The key events the edit control received, in order.
    std::vector<std::string> keys(std::size_t count) {
        std::vector<std::string> lines;
        // Ends early when no line comes within three seconds. A lost key event then shows as a
        // short list in the comparison instead of hanging the test, while surplus events stay
        // unread and turn up in the next call.
        while (lines.size() < count) {
            auto line = process.read_line(std::chrono::seconds(3));
            if (!line) break;
            lines.push_back(*line);
        }
        return lines;
    }
};

// The caller destroys the window, and has to do so on the thread that called this.
HWND make_own_window() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SolvariPasteTestFront";
    RegisterClassW(&wc);
    return CreateWindowExW(0, wc.lpszClassName, L"in front", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 300, 200, 100,
                           nullptr, nullptr, wc.hInstance, nullptr);
}

Result<nlohmann::json> paste(const std::shared_ptr<PasteShell>& shell, const std::string& text) {
    return solvari_lib::paste::paste_text(shell, nlohmann::json{{"text", text}});
}

TEST(Win32Paste, FocusBackCtrlVIntoAnotherProcessAndTheClipboardPutBack) {
    auto shell = std::make_shared<PasteShell>();
    auto& clipboard = shell->get_state<ClipboardService>();
    auto& foreground = shell->get_state<ForegroundWindow>();
    Target target;
    ASSERT_TRUE(target.start());

    // remember_focus while the target is in front, then another window
    // takes the front, as the program's own window may.
    ASSERT_TRUE(foreground.set_foreground_window(reinterpret_cast<WindowHandle>(target.frame)));
    ASSERT_TRUE(solvari::win32_test::wait_for_foreground(target.frame));
    // Puts the target into the slot by hand, as remembering the focus would. The paste has to find
    // it there, since by then another window is in front.
    shell->get_state<solvari_lib::SavedForegroundWindow>().slot.exchange(foreground.get_foreground_window());
    ASSERT_EQ(shell->get_state<solvari_lib::SavedForegroundWindow>().slot.load(),
              reinterpret_cast<WindowHandle>(target.frame));
    HWND front = make_own_window();
    ASSERT_TRUE(foreground.set_foreground_window(reinterpret_cast<WindowHandle>(front)));
    ASSERT_TRUE(solvari::win32_test::wait_for_foreground(front));

    // Text offered together with a format of another program's own: both
    // come back, the other one with its bytes.
    ASSERT_TRUE(clipboard.clipboard_write_text("what the user had copied"));
    const UINT rich = RegisterClipboardFormatW(L"Solvari test rich text");
    const char rich_bytes[] = "{\\rtf1 bold}";
    // The clipboard is opened without being emptied, so the new format joins the text written
    // above instead of replacing it.
    ASSERT_TRUE(OpenClipboard(nullptr));
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof rich_bytes);
    std::memcpy(GlobalLock(block), rich_bytes, sizeof rich_bytes);
    GlobalUnlock(block);
    // On success the system owns the block, so it is not freed here. SetClipboardData needs memory
    // allocated with GMEM_MOVEABLE.
    SetClipboardData(rich, block);
    CloseClipboard();
    ASSERT_TRUE(IsClipboardFormatAvailable(rich));
    auto before = clipboard.read_forms(Selection::Clipboard, 1 << 20);
    ASSERT_TRUE(before) << before.error();
    auto answer = paste(shell, "dictated");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "pasted");

    // Virtual key codes in hex: 11 is Ctrl and 56 is V, with Ctrl held around the whole click.
    // Reading the four lines also waits for the target to report the keys before its text is asked
    // for.
    EXPECT_EQ(target.keys(4), (std::vector<std::string>{"down 11", "down 56", "up 56", "up 11"}));
    EXPECT_EQ(target.text(), L"dictated");
    EXPECT_EQ(foreground.get_foreground_window(), reinterpret_cast<WindowHandle>(target.frame));
    // The paste uses the slot up, so the next one has no window to return to.
    EXPECT_EQ(shell->get_state<solvari_lib::SavedForegroundWindow>().slot.load(), kNoWindow);
    auto restored = clipboard.clipboard_read_text();
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, "what the user had copied");
    auto after = clipboard.read_forms(Selection::Clipboard, 1 << 20);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(*after, *before);
    const auto named = [](const ClipboardForms& forms, const std::string& name) {
        for (const auto& form : forms.forms)
            if (form.format == name) return form.bytes;
        // A text that no form holds here, so a lost format cannot be mistaken for one that came
        // back with no bytes.
        return std::string("(missing)");
    };
    // The length is given so that the terminating null counts too: 12 characters and the null make
    // 13 bytes.
    EXPECT_EQ(named(*after, "Solvari test rich text"), std::string(rich_bytes, sizeof rich_bytes));

    // An image on the clipboard comes back as the same RGBA; with the slot
    // empty the focus stays where it is (on the target).
    RgbaImage image{{}, 4, 2};
    // Red and alpha differ from pixel to pixel, so swapped rows or a lost alpha would show. At i =
    // 7 they are 210 and 217, still within a byte. The first pixel has alpha 0 but keeps its green
    // and blue, which a conversion that multiplies colour by alpha would lose.
    for (int i = 0; i < 8; ++i) image.rgba.insert(image.rgba.end(), {std::uint8_t(i * 30), 7, 99, std::uint8_t(i * 31)});
    ASSERT_TRUE(clipboard.clipboard_write_image(image));
    answer = paste(shell, " more");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(target.keys(4).size(), 4u);
    EXPECT_EQ(target.text(), L"dictated more");
    auto image_back = clipboard.clipboard_read_image();
    ASSERT_TRUE(image_back) << image_back.error();
    EXPECT_EQ(*image_back, image);
    // The clipboard held only an image before this paste, so the dictated text must not stay
    // behind beside it.
    EXPECT_FALSE(clipboard.clipboard_read_text());

    // An empty clipboard ends empty.
    ASSERT_TRUE(clipboard.clipboard_clear());
    answer = paste(shell, "!");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(target.keys(4).size(), 4u);
    // The three pastes add up in the same control: "dictated", " more" and "!".
    EXPECT_EQ(target.text(), L"dictated more!");
    // There was nothing to put back, yet the "!" that the paste placed on the clipboard must be
    // gone.
    EXPECT_FALSE(clipboard.clipboard_read_text());
    EXPECT_FALSE(clipboard.clipboard_read_image());
    DestroyWindow(front);
}

}  // namespace
}  // namespace solvari::platform::win32
