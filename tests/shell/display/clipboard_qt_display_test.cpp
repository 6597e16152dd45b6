// The Qt clipboard service on a real X display, called from a worker thread
// while the UI thread runs its loop: text and RGBA images round trip, other
// programs see what it writes, it reads what they write. Run by the desktop
// suite (it needs DISPLAY).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/qt/clipboard_qt.hpp"

namespace {

using solvari::platform::RgbaImage;
using solvari::platform::qt::QtClipboardService;

// Runs a shell command and returns what it prints, reading until every holder of its output has
// closed it. If the command cannot be started the result is empty, which the comparisons in the
// tests then report.
std::string run_command(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Runs `body` on a worker while this thread runs the event loop.
void on_worker(const std::function<void()>& body) {
    // The quit is queued to the application object, so it runs inside the event loop. If the body
    // ends before exec has started, the event waits for the loop; a direct quit at that point
    // would be lost and exec would never return.
    std::thread worker([&] {
        body();
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QApplication::exec();
    worker.join();
}

TEST(QtClipboard, TextAndImagesFromAWorkerThread) {
    QtClipboardService clipboard;
    // Six pixels of four bytes, three wide and two high. The low alpha values matter: a colour of
    // 1, 2, 3 at alpha 4 would be rounded away if the image passed through premultiplied form.
    const RgbaImage image{
        {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255, 1, 2, 3, 4, 5, 6, 7, 8},
        3,
        2};
    // A failed ASSERT leaves only this lambda, so the worker still posts its quit and the test
    // ends instead of hanging.
    on_worker([&] {
        ASSERT_TRUE(clipboard.clipboard_write_text("Grüße ✓").ok());
        EXPECT_EQ(clipboard.clipboard_read_text().value(), "Grüße ✓");
        // xclip asks the clipboard's owner, which is this process. The UI thread's loop serves the
        // request while the worker waits for the output.
        EXPECT_EQ(run_command("xclip -o -selection clipboard"), "Grüße ✓");

        ASSERT_TRUE(clipboard.clipboard_write_image(image).ok());
        auto read = clipboard.clipboard_read_image();
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read.value(), image);
        // Writing the image replaced the earlier text rather than standing beside it.
        EXPECT_FALSE(clipboard.clipboard_read_text().ok());

        ASSERT_TRUE(clipboard.clipboard_clear().ok());
        EXPECT_FALSE(clipboard.clipboard_read_text().ok());
        EXPECT_FALSE(clipboard.clipboard_read_image().ok());
        // One pixel needs four bytes, so three bytes for a 1 by 1 image are refused.
        EXPECT_FALSE(clipboard.clipboard_write_image(RgbaImage{{1, 2, 3}, 1, 1}).ok());
    });
}

TEST(QtClipboard, ReadsWhatAnotherProgramWrote) {
    QtClipboardService clipboard;
    const std::string png =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/solvari-clip.png";
    QImage source(4, 3, QImage::Format_RGBA8888);
    source.fill(QColor(10, 200, 30, 255));
    ASSERT_TRUE(source.save(QString::fromStdString(png)));
    on_worker([&] {
        // xclip stays alive to serve the text and leaves after two requests. It runs in the
        // background with its output redirected, because otherwise it would hold the pipe open and
        // run_command would wait for it.
        run_command(
            "printf 'from elsewhere' | xclip -selection clipboard -loops 2 >/dev/null 2>&1 &");
        // Gives xclip time to become the clipboard's owner; the read would otherwise find the
        // previous contents.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(clipboard.clipboard_read_text().value(), "from elsewhere");

        run_command("xclip -selection clipboard -t image/png -loops 2 -i " + png +
                    " >/dev/null 2>&1 &");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto read = clipboard.clipboard_read_image();
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read.value().width, 4u);
        EXPECT_EQ(read.value().height, 3u);
        // The bytes are in the order red, green, blue, alpha, so the fill colour gives 10 at index
        // 0, 200 at index 1 and 255 at index 3.
        EXPECT_EQ(read.value().rgba[0], 10);
        EXPECT_EQ(read.value().rgba[1], 200);
        EXPECT_EQ(read.value().rgba[3], 255);
    });
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Checked before the QApplication is made, since Qt ends the process itself when it cannot
    // open a display.
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "shell_display_tests needs an X display\n");
        return 1;
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
