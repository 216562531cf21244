// A small application window for the X11 capture tests: a text field (or an image) with an Edit
// menu, reporting its state on stdout. Lines: "READY <pid>", "TEXT <base64 of the field's text>",
// "INTERRUPT" (Ctrl+C reached a terminal-style field).
#include <QApplication>
#include <QClipboard>
#include <QCommandLineParser>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>

namespace {

// The flush matters when stdout is a pipe: the C library then buffers in blocks, and a test
// waiting for a line would not see it until the buffer filled.
void report(const QByteArray& line) {
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

// Copies and pastes with Shift held, as terminal emulators do; plain Ctrl+C interrupts.
class TerminalField : public QTextEdit {
protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Only these three modifiers are compared, so keypad or Meta bits do not spoil a match.
        // Ctrl+Alt+C equals neither combination below and goes on to QTextEdit.
        const auto mods = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
        if (event->key() == Qt::Key_C && mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
            copy();
        } else if (event->key() == Qt::Key_V && mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
            paste();
        } else if (event->key() == Qt::Key_C && mods == Qt::ControlModifier) {
            report("INTERRUPT");
        } else if (event->key() == Qt::Key_V && mods == Qt::ControlModifier) {
            // Ctrl+V is swallowed here as well: nothing is inserted, so no TEXT line follows it.
            report("LITERAL-NEXT");
        } else {
            QTextEdit::keyPressEvent(event);
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    QCommandLineParser parser;
    const QCommandLineOption className(QStringLiteral("class"), QStringLiteral("WM_CLASS class"),
                                       QStringLiteral("name"));
    const QCommandLineOption title(QStringLiteral("title"), QStringLiteral("window title"), QStringLiteral("title"));
    const QCommandLineOption text(QStringLiteral("text"), QStringLiteral("plain text, selected"),
                                  QStringLiteral("text"));
    const QCommandLineOption html(QStringLiteral("html"), QStringLiteral("rich text, selected"),
                                  QStringLiteral("html"));
    const QCommandLineOption image(QStringLiteral("image"), QStringLiteral("show an image of WxH"),
                                   QStringLiteral("size"));
    const QCommandLineOption terminal(QStringLiteral("terminal"), QStringLiteral("terminal-style keys"));
    const QCommandLineOption copyDisabled(QStringLiteral("copy-disabled"), QStringLiteral("a disabled Copy item"));
    parser.addOptions({className, title, text, html, image, terminal, copyDisabled});
    {
        // No QApplication exists yet, so the arguments are handed over explicitly, program name
        // first, as process() expects. An unknown option ends the program here.
        QStringList args;
        for (int i = 0; i < argc; ++i)
            args.append(QString::fromLocal8Bit(argv[i]));
        parser.process(args);
    }
    // Set before the application object and the window exist, so the window is created under this
    // name.
    QApplication::setApplicationName(parser.isSet(className) ? parser.value(className) : QStringLiteral("Focushelper"));
    QApplication app(argc, argv);

    QMainWindow window;
    window.setWindowTitle(parser.value(title));
    QTextEdit* field = nullptr;
    QImage picture;
    if (parser.isSet(image)) {
        const QStringList wh = parser.value(image).split(QLatin1Char('x'));
        // "640x480" gives 640 and 480. A missing half reads as 0, which leaves the picture null
        // and Copy unconnected further down.
        picture = QImage(wh.value(0).toInt(), wh.value(1).toInt(), QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        // For 640x480 the yellow part is the top left 320x240, so the picture is not one flat
        // colour.
        QPainter(&picture).fillRect(0, 0, picture.width() / 2, picture.height() / 2, Qt::yellow);
        auto* label = new QLabel;
        // Only the view is scaled, 640x480 to 200x150; Copy hands out the picture at its full
        // size.
        label->setPixmap(QPixmap::fromImage(picture.scaled(200, 200, Qt::KeepAspectRatio)));
        // A QLabel takes no keyboard focus by default, and setFocus() below would have no effect.
        label->setFocusPolicy(Qt::StrongFocus);
        window.setCentralWidget(label);
    } else {
        field = parser.isSet(terminal) ? new TerminalField : new QTextEdit;
        window.setCentralWidget(field);
        if (parser.isSet(html))
            field->setHtml(parser.value(html));
        else
            field->setPlainText(parser.value(text));
        field->selectAll();
        // Connected after the field is filled, so the initial text is not reported. Base64 keeps a
        // text with line breaks on one output line: "ab\n" becomes YWIK.
        QObject::connect(field, &QTextEdit::textChanged,
                         [field] { report("TEXT " + field->toPlainText().toUtf8().toBase64()); });
    }

    QMenu* edit = window.menuBar()->addMenu(QStringLiteral("&Edit"));
    QAction* copy = edit->addAction(QStringLiteral("&Copy"));
    copy->setEnabled(!parser.isSet(copyDisabled));
    copy->setShortcut(QKeySequence::Copy); // the field takes its own editing keys before the menu
    edit->addAction(QStringLiteral("Paste"))->setShortcut(QKeySequence::Paste);
    QMenu* more = edit->addMenu(QStringLiteral("More"));
    more->addAction(QStringLiteral("Paste Special"));
    if (!picture.isNull()) {
        // Only the image variant gives Copy an action; beside a text field the menu items do
        // nothing when triggered. The lambda holds its own QImage, which shares the pixels.
        QObject::connect(copy, &QAction::triggered, [picture] { QGuiApplication::clipboard()->setImage(picture); });
    }

    window.resize(500, 300);
    window.show();
    window.activateWindow();
    if (field)
        field->setFocus();
    else
        window.centralWidget()->setFocus();
    // The zero timer fires only once exec() is running, after the show and focus requests above,
    // so a reader of READY can start sending input.
    QTimer::singleShot(0, [] { report("READY " + QByteArray::number(QCoreApplication::applicationPid())); });
    return app.exec();
}
