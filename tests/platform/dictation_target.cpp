// A small application with one text field that holds the keyboard focus: the
// dictation suites paste into it. Every change of its text is written to the
// file named by the first argument (whole text, replaced each time), so a
// test can read what arrived without talking to the window.

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: dictation_target OUTPUT_FILE\n");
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
        QFile::remove(output);
        QFile::rename(output + QStringLiteral(".tmp"), output);
    });
    window.show();
    window.activateWindow();
    field->setFocus();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
