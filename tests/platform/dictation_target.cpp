// A small application with one text field that holds the keyboard focus: the
// dictation suites paste into it. Every change of its text is written to the
// file named by the first argument (whole text, replaced each time), so a
// test can read what arrived without talking to the window. With a second
// argument, the wall-clock time (ms) of every key press it receives is
// appended to that file, for timing measurements.

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWidget>

#include <QDateTime>
#include <QKeyEvent>

#include <cstdio>

namespace {

class KeyTimes : public QObject {
public:
    explicit KeyTimes(QString path) : path_(std::move(path)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt hands one key press to every object up the chain; count it once.
        if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->hasFocus()) {
            QFile file(path_);
            if (file.open(QIODevice::Append)) {
                auto* key = static_cast<QKeyEvent*>(event);
                file.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' +
                           QByteArray::number(key->key(), 16) + '\n');
            }
        }
        return false;
    }

private:
    QString path_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: dictation_target OUTPUT_FILE [KEY_TIMES_FILE]\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Solvari dictation target"));
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    field->setObjectName(QStringLiteral("field"));
    layout->addWidget(field);
    window.resize(480, 80);
    QObject::connect(field, &QLineEdit::textChanged, [&](const QString& text) {
        QFile file(output + QStringLiteral(".tmp"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        file.write(text.toUtf8());
        file.close();
        // rename(2) replaces the old file in one step, so a reader always finds
        // a whole text; QFile::rename would need the old one removed first and
        // leave a moment with no file at all.
        const QByteArray from = QFile::encodeName(output + QStringLiteral(".tmp"));
        std::rename(from.constData(), QFile::encodeName(output).constData());
    });
    KeyTimes key_times(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
    if (argc > 2) app.installEventFilter(&key_times);
    window.show();
    window.activateWindow();
    field->setFocus();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
