// The Qt clipboard service against a real X server (Xvfb in the suite): what
// another client reads is what was written, byte for byte, and a write the
// server refuses is reported instead of answered as done.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QClipboard>
#include <QProcess>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/qt/clipboard_qt.hpp"

// Xlib's macros (Bool, Status, None) must come after every Qt header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "selection_reply.hpp"

namespace solvari::platform::qt {
namespace {

// What xclip, another client, prints, while our event loop serves it.
std::string run_xclip(const QStringList& args) {
    QProcess xclip;
    xclip.start("xclip", args);
    QEventLoop loop;
    QObject::connect(&xclip, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (xclip.state() != QProcess::NotRunning) loop.exec();
    const QByteArray out = xclip.readAllStandardOutput();
    return std::string(out.constData(), static_cast<std::size_t>(out.size()));
}

// What another client reads from a selection.
std::string read_by_another_client(const char* selection) {
    return run_xclip({"-o", "-selection", selection});
}

TEST(QtClipboard, OtherClientsReadTheTextByteForByte) {
    QtClipboardService clipboard;
    const std::string big(100 * 1024, 'x');
    for (const std::string& text :
         {std::string("\xEF\xBB\xBF" "marked"), std::string("caf\xC3\xA9 \xE2\x9C\x93"), big}) {
        SCOPED_TRACE(text.substr(0, 16));
        ASSERT_TRUE(clipboard.clipboard_write_text(text).ok());
        EXPECT_EQ(read_by_another_client("clipboard"), text);
        auto back = clipboard.clipboard_read_text();
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(back.value(), text);
    }
    ASSERT_TRUE(clipboard.primary_write_text("selected words").ok());
    EXPECT_EQ(read_by_another_client("primary"), "selected words");
    EXPECT_EQ(clipboard.primary_read_text().value(), "selected words");
}

TEST(QtClipboard, CountsTheTimesAnotherClientTakesItsText) {
    // Asking for the formats is a look, not a take; the program's own reads
    // are not counted; each selection counts its own.
    QtClipboardService clipboard;
    ASSERT_TRUE(clipboard.clipboard_write_text("counted").ok());
    ASSERT_TRUE(clipboard.primary_write_text("selected").ok());
    const auto clip0 = clipboard.text_reads(Selection::Clipboard);
    const auto primary0 = clipboard.text_reads(Selection::Primary);
    ASSERT_TRUE(clip0 && primary0);

    EXPECT_NE(run_xclip({"-o", "-selection", "clipboard", "-t", "TARGETS"}).find("UTF8_STRING"),
              std::string::npos);
    ASSERT_EQ(clipboard.clipboard_read_text().value(), "counted");
    EXPECT_EQ(clipboard.text_reads(Selection::Clipboard), *clip0);

    EXPECT_EQ(read_by_another_client("clipboard"), "counted");
    EXPECT_EQ(clipboard.text_reads(Selection::Clipboard), *clip0 + 1);
    EXPECT_EQ(run_xclip({"-o", "-selection", "clipboard", "-t", "text/plain"}),
              "counted");
    EXPECT_EQ(clipboard.text_reads(Selection::Clipboard), *clip0 + 2);
    EXPECT_EQ(clipboard.text_reads(Selection::Primary), *primary0);

    EXPECT_EQ(read_by_another_client("primary"), "selected");
    EXPECT_EQ(clipboard.text_reads(Selection::Primary), *primary0 + 1);
    EXPECT_EQ(clipboard.text_reads(Selection::Clipboard), *clip0 + 2);
}

// Takes the clipboard's text from a window of a connection of its own, on a
// thread, while this thread's event loop lets the program answer.
void take_from(Display* d, Window w) {
    std::atomic<bool> done{false};
    std::thread reader([&] {
        const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
        XConvertSelection(d, clipboard, XInternAtom(d, "UTF8_STRING", False),
                          XInternAtom(d, "SOLVARI_TAKEN", False), w, CurrentTime);
        XFlush(d);
        for (;;) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionNotify) break;
        }
        done = true;
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done) loop.quit();
    });
    poll.start(5);
    loop.exec();
    reader.join();
}

TEST(QtClipboard, TellsTheTakesOfTheApplicationThatOwnsAWindow) {
    // The application is this test's process; it asks from another
    // connection than its window's, as some programs do. xclip is another
    // application, as a clipboard manager would be.
    QtClipboardService clipboard;
    Display* windows = XOpenDisplay(nullptr);
    Display* asker = XOpenDisplay(nullptr);
    ASSERT_TRUE(windows && asker);
    const Window app = XCreateSimpleWindow(windows, DefaultRootWindow(windows), 0, 0, 1, 1, 0, 0, 0);
    const Window asking = XCreateSimpleWindow(asker, DefaultRootWindow(asker), 0, 0, 1, 1, 0, 0, 0);
    XSync(windows, False);
    XSync(asker, False);
    ASSERT_TRUE(clipboard.clipboard_write_text("whose").ok());
    const auto mine = clipboard.text_reads(Selection::Clipboard, app);
    const auto all = clipboard.text_reads(Selection::Clipboard);
    ASSERT_TRUE(mine && all);

    EXPECT_EQ(read_by_another_client("clipboard"), "whose");
    EXPECT_EQ(clipboard.text_reads(Selection::Clipboard, app), *mine);
    EXPECT_EQ(clipboard.text_reads(Selection::Clipboard), *all + 1);
    take_from(asker, asking);
    EXPECT_EQ(clipboard.text_reads(Selection::Clipboard, app), *mine + 1);
    EXPECT_EQ(clipboard.text_reads(Selection::Clipboard), *all + 2);
    XCloseDisplay(windows);
    XCloseDisplay(asker);

    // A paste into one of the program's own windows reads in-process.
    QWindow own;
    own.create();
    const auto own_before = clipboard.text_reads(Selection::Clipboard, own.winId());
    ASSERT_TRUE(own_before);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "whose");
    EXPECT_GT(clipboard.text_reads(Selection::Clipboard, own.winId()), *own_before);
}

// The server time now, as seen by a window's property change.
Time server_time(Display* d, Window w) {
    XSelectInput(d, w, PropertyChangeMask);
    const Atom atom = XInternAtom(d, "SOLVARI_TIME", False);
    XChangeProperty(d, w, atom, XA_STRING, 8, PropModeReplace, nullptr, 0);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == PropertyNotify && e.xproperty.atom == atom) return e.xproperty.time;
    }
}

TEST(QtClipboard, AWriteTheServerRefusesIsAnError) {
    QtClipboardService clipboard;
    // The program has seen server time pass (its windows' events)...
    QWindow window;
    window.resize(10, 10);
    window.show();
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(clipboard.clipboard_write_text("first").ok());

    // ...then another client claims the clipboard at a later time: a claim
    // stamped with the program's older time is ignored by the server. The
    // other owner answers every request for its content with nothing.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const Window w = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
    const Time now = server_time(other, w);
    XSetSelectionOwner(other, XInternAtom(other, "CLIPBOARD", False), w, now);
    XSync(other, False);
    std::atomic<bool> done{false};
    std::thread owner([&] {
        while (!done) {
            while (XPending(other) > 0) {
                XEvent e;
                XNextEvent(other, &e);
                if (e.type == SelectionRequest)
                    solvari::testing::answer_selection_request(other, e.xselectionrequest, true);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    auto answer = clipboard.clipboard_write_text("second");
    done = true;
    owner.join();
    EXPECT_FALSE(answer.ok());
    XDestroyWindow(other, w);
    XCloseDisplay(other);
}

// Runs `job` on a worker, as the paste does, while this (the UI) thread
// serves the program's own selections.
template <class Job>
auto off_ui_thread(Job job) {
    std::optional<decltype(job())> out;
    std::thread worker([&] { out.emplace(job()); });
    while (!out) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    return std::move(*out);
}

const ClipboardForm* form_named(const ClipboardForms& forms, const std::string& name) {
    for (const auto& form : forms.forms)
        if (form.format == name) return &form;
    return nullptr;
}

TEST(QtClipboard, EveryTargetComesBackWithItsNameTypeAndBytes) {
    QtClipboardService clipboard;
    // Targets Qt would fold into one text, an HTML form, binary bytes, and
    // a form larger than one answer, which Qt sends in pieces.
    ClipboardForms forms;
    forms.forms = {
        {"UTF8_STRING", "one text", "UTF8_STRING", 8},
        {"text/plain;charset=utf-8", "another text", "text/plain;charset=utf-8", 8},
        {"text/html", "<b>bold</b>", "text/html", 8},
        {"application/x-own", std::string("\0\xff\x01", 3), "application/x-own", 8},
    };
    auto written = off_ui_thread([&] { return clipboard.write_forms(Selection::Clipboard, forms); });
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(run_xclip({"-o", "-selection", "clipboard", "-t", "TARGETS"}),
              "TARGETS\nUTF8_STRING\ntext/plain;charset=utf-8\ntext/html\napplication/x-own\n");
    // The list of targets comes back as it was read, TARGETS first.
    auto read = off_ui_thread([&] { return clipboard.read_forms(Selection::Clipboard, 1 << 20); });
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->forms.size(), 5u);
    EXPECT_EQ(read->forms[0].format, "TARGETS");
    EXPECT_EQ(std::vector<ClipboardForm>(read->forms.begin() + 1, read->forms.end()), forms.forms);
    EXPECT_EQ(run_xclip({"-o", "-selection", "clipboard", "-t", "text/plain;charset=utf-8"}),
              "another text");

    // A large text Qt owns, read back whole; more than the limit is an error.
    const std::string big(3 * 1024 * 1024, 'x');
    ASSERT_TRUE(clipboard.clipboard_write_text(big).ok());
    auto large = off_ui_thread([&] { return clipboard.read_forms(Selection::Clipboard, 16 << 20); });
    ASSERT_TRUE(large.ok()) << large.error();
    ASSERT_NE(form_named(*large, "UTF8_STRING"), nullptr);
    EXPECT_EQ(form_named(*large, "UTF8_STRING")->bytes, big);
    EXPECT_FALSE(off_ui_thread([&] { return clipboard.read_forms(Selection::Clipboard, 1 << 20); }).ok());

    // No forms: nobody owns the selection afterwards.
    ASSERT_TRUE(off_ui_thread([&] { return clipboard.write_forms(Selection::Clipboard, {}); }).ok());
    auto empty = off_ui_thread([&] { return clipboard.read_forms(Selection::Clipboard, 1 << 20); });
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_TRUE(empty->forms.empty());
}

TEST(QtClipboard, TellsWhoHoldsASelection) {
    // Its own through either way of writing, and another client's once it
    // takes the selection over.
    QtClipboardService clipboard;
    ClipboardForms forms;
    forms.forms = {{"UTF8_STRING", "mine", "UTF8_STRING", 8}};
    ASSERT_TRUE(off_ui_thread([&] { return clipboard.write_forms(Selection::Primary, forms); }).ok());
    ASSERT_TRUE(clipboard.clipboard_write_text("mine too").ok());
    EXPECT_EQ(off_ui_thread([&] { return clipboard.owns(Selection::Primary); }), true);
    EXPECT_EQ(off_ui_thread([&] { return clipboard.owns(Selection::Clipboard); }), true);
    const auto mine = off_ui_thread([&] { return clipboard.owner(Selection::Primary); });
    run_xclip({"-i", "-selection", "primary", "/dev/null"});
    // xclip may take it only once it has gone to the background.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (off_ui_thread([&] { return clipboard.owns(Selection::Primary); }) != false &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(off_ui_thread([&] { return clipboard.owns(Selection::Primary); }), false);
    EXPECT_NE(off_ui_thread([&] { return clipboard.owner(Selection::Primary); }), mine);
    EXPECT_EQ(off_ui_thread([&] { return clipboard.owns(Selection::Clipboard); }), true);
}

}  // namespace
}  // namespace solvari::platform::qt

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
