/*
 * Drives Focus through fakes of its seven services and checks what a capture or a paste leaves in
 * its public fields, on the fake pasteboard and on the console. A typical test names the front
 * application, lets Focus note it and empty the pasteboard, puts the application's copy there and
 * then runs the capture coroutine to its end. That order matters, because a copy is recognised as
 * a change made after the emptying. Tests of overlapping captures and of thread pool work hold the
 * task themselves and watch it while the event loop runs. Menu accelerator parsing and the image
 * download limit are tested without the fixture.
 */
#include "focus/Focus.h"
#include "ServiceFakes.h"
#include "focus/DocumentReader.h"
#include "focus/ImageLoader.h"

#include "FakeFrontWindow.h"
#include "FakeKeySynth.h"
#include "FakeMenuProbe.h"
#include "FakePasteboard.h"
#include "FakeSelectionClicks.h"
#include "FakeSourceLookup.h"

#include "ConsoleCapture.h"
#include "LoopbackServer.h"
#include "RunTask.h"
#include "TempEnvironment.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

using testsupport::frontApplication;

namespace {

// Pages and files by address; a missing one fails. Each read may take a while.
class FakeDocuments final : public DocumentReader {
public:
    QMap<QString, QString> texts;
    std::chrono::milliseconds delay{0};
    QStringList webReads, fileReads;
    int arrived = 0; // reads whose delay is over

    // The address is noted in the call itself, before the delay, so a test can see a read that is
    // still pending. The stop token is ignored: a read that has begun runs to its end.
    QCoro::Task<QString> readWebPage(QUrl url, std::stop_token) override {
        webReads.append(url.toString());
        return respond(url.toString(), delay);
    }
    QCoro::Task<QString> readFile(QUrl url) override {
        fileReads.append(url.toLocalFile());
        return respond(url.toLocalFile(), delay);
    }

private:
    // The key is taken by value because the caller's temporary is gone by the time a delayed read
    // resumes. With no delay the coroutine does not suspend.
    QCoro::Task<QString> respond(QString key, std::chrono::milliseconds wait) {
        if (wait.count() > 0)
            co_await QCoro::sleepFor(wait);
        // Counted before the lookup, so a read that is about to fail counts as arrived too.
        ++arrived;
        if (!texts.contains(key))
            throw std::runtime_error("Not found: " + key.toStdString());
        co_return texts.value(key);
    }
};

// A real encoded PNG in a single colour; the tests tell such images apart by their size alone.
QByteArray pngBytes(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// No image gives QSize(), which is -1 by -1, while bytes that do not decode give the 0 by 0 of a
// null QImage. Comparing with QSize() therefore demands that no image was set.
QSize imageSize(const std::optional<QString>& base64) {
    if (!base64)
        return {};
    return QImage::fromData(QByteArray::fromBase64(base64->toLatin1())).size();
}

class FocusTest : public ::testing::Test {
protected:
    FakePasteboard pasteboard;
    FakeFrontWindow frontWindow;
    FakeMenuProbe menuProbe;
    FakeSourceLookup lookup;
    FakeKeySynth keys;
    FakeDocuments documents;
    FakeSelectionClicks clicks;
    testsupport::ConsoleCapture console;
    // Declared last so that it is destroyed first: Focus holds plain pointers to the fakes above.
    std::unique_ptr<Focus> focus;

    void SetUp() override {
        focus = std::make_unique<Focus>(
            Focus::Services{&pasteboard, &frontWindow, &menuProbe, &lookup, &keys, &documents, &clicks});
    }

    // The front application, then a copy that lands as the application would answer Ctrl+C.
    void frontIs(const QString& name, const QString& title = QString()) {
        frontWindow.front = frontApplication(name);
        frontWindow.title = title;
        focus->captureFrontmostWindow();
        // Empties the pasteboard and records its change count, so that what a test puts there next
        // is seen as a new copy.
        focus->prepareClipboard();
    }
    // The ten seconds leave room for the two-second wait of a capture to which nothing is copied.
    void capture() { testsupport::runTask(focus->captureSelection(), 10s); }
    // The copy is already on the pasteboard when the capture starts, as if the application had
    // answered at once. For a late answer, start a timer and call capture() instead.
    void copied(const Pasteboard::Items& items) {
        pasteboard.externalChange(items);
        capture();
    }
};

} // namespace

TEST(FocusTitles, CleansWindowTitles) {
    struct Case {
        const char* title;
        const char* app;
        const char* cleaned;
    };
    // The cases fix several rules together. The application's own name goes, as does what follows
    // "|", and a leading "Home" is no title, so "Home - Mail - Browser" leaves "Mail" and "Home -
    // " leaves nothing. An empty application name would be found at the start of any string, so it
    // must not count as a match: "Some Title" stays whole.
    const Case cases[] = {
        {"Untitled Document 1 - gedit", "gedit", "Untitled"},
        {"Report | Team Wiki - Firefox", "Firefox", "Report"},
        {"Home - Mail - Browser", "Browser", "Mail"},
        {"  Notes.txt - Editor", "Editor", "Notes.txt"},
        {"Home - ", "x", ""},
        {"Some Title", "", "Some Title"},
        {"Inbox Thunderbird Mail", "Thunderbird", "Inbox"},
        {"Plain title", "Other", "Plain title"},
        {"", "App", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(Focus::cleanWindowTitle(QString::fromUtf8(c.title), QString::fromUtf8(c.app)),
                  QString::fromUtf8(c.cleaned));
    }
}

// A terminal's title is the running program's: a word that is the terminal's name stays in it;
// other applications still lose their name from the title.
TEST_F(FocusTest, ATerminalsTitleKeepsTheWordThatNamesTheTerminal) {
    const struct {
        const char* wmClass;
        const char* name;
        const char* title;
        const char* cleaned;
    } cases[] = {
        {"st-256color", "st", "Build log st", "Build log st"},
        {"kitty", "kitty", "kitty photos", "kitty photos"},
        {"Thunderbird", "Thunderbird", "Inbox Thunderbird Mail", "Inbox"},
    };
    // Class and name are set separately because they can differ, as with st-256color and st. The
    // titles are alike in shape, yet "kitty photos" survives while "Inbox Thunderbird Mail"
    // shrinks to "Inbox".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        FrontApplication app = frontApplication(QString::fromLatin1(c.name));
        app.wmClass = QString::fromLatin1(c.wmClass);
        frontWindow.front = app;
        frontWindow.title = QString::fromUtf8(c.title);
        // The title is read and cleaned within this call; no clipboard step is needed to see it.
        focus->captureFrontmostWindow();
        EXPECT_EQ(focus->focusedAppName, QString::fromLatin1(c.name));
        EXPECT_EQ(focus->focusedWindowTitle, QString::fromUtf8(c.cleaned));
    }
}

TEST_F(FocusTest, PrepareKeepsOnlyThePlainTextAndEmpties) {
    pasteboard.externalChange(
        {{QStringLiteral("text/plain"), "earlier"}, {QStringLiteral("text/html"), "<b>earlier</b>"}});
    focus->prepareClipboard();
    EXPECT_EQ(focus->lastClipboardText, QStringLiteral("earlier"));
    EXPECT_TRUE(pasteboard.types().isEmpty());
    // Emptying is itself a change to the pasteboard. The recorded count has to include it, or a
    // capture would take the emptying for the application's copy.
    EXPECT_EQ(focus->clipboardChangeCount, pasteboard.changeCount());
    // The second call finds nothing to save and must drop "earlier"; otherwise a text from two
    // rounds ago would pass for the present clipboard.
    focus->prepareClipboard();
    EXPECT_FALSE(focus->lastClipboardText);
}

TEST_F(FocusTest, NothingCopiedEndsAfterTwoSecondsAndStillReadsTheDocument) {
    frontIs(QStringLiteral("Evince"), QStringLiteral("paper.pdf"));
    lookup.documentResult = FakeSourceLookup::found(QStringLiteral("/docs/paper.pdf"));
    documents.texts.insert(QStringLiteral("/docs/paper.pdf"), QStringLiteral("# Paper"));
    QElapsedTimer timer;
    timer.start();
    // Nothing has been put on the pasteboard since frontIs(), so the capture has to run out its
    // wait before it gives up on a selection. The document is still looked up and read after that.
    capture();
    EXPECT_GE(timer.elapsed(), 2000);
    EXPECT_FALSE(focus->selectedText);
    EXPECT_FALSE(focus->selectedImage);
    EXPECT_EQ(focus->context, QStringLiteral("# Paper"));
    EXPECT_EQ(focus->source, QStringLiteral("/docs/paper.pdf"));
    EXPECT_FALSE(focus->busy);
    EXPECT_TRUE(console.lines().contains(QStringLiteral("Sending document path: `/docs/paper.pdf` to VTDocs")));
}

TEST_F(FocusTest, ACopyAtNineTenthsOfTheWaitCounts) {
    frontIs(QStringLiteral("Editor"));
    // The copy lands at 95% of the 2000 ms wait, so the capture has to keep looking until the very
    // end. The timer can fire because runTask() runs the event loop.
    QTimer::singleShot(1900ms, [&] { pasteboard.externalChange({{QStringLiteral("text/plain"), "late"}}); });
    capture();
    EXPECT_EQ(focus->selectedText, QStringLiteral("late"));
}

TEST_F(FocusTest, ChoosesMarkdownOnlyWhenItSaysMore) {
    struct Case {
        const char* html;
        const char* plain; // nullptr: no plain text
        std::optional<QString> expected;
    };
    // "Hello **world**" has 15 characters against 11 for the plain text, so the Markdown wins.
    // Without formatting both read the same, and a plain text that says more than the HTML is
    // preferred. HTML alone is used as it is, and HTML without content gives no text at all.
    const Case cases[] = {
        {"<p>Hello <b>world</b></p>", "Hello world", QStringLiteral("Hello **world**")},
        {"<p>Hello world</p>", "Hello world", QStringLiteral("Hello world")},
        {"<p>Hi</p>", "A much longer plain text", QStringLiteral("A much longer plain text")},
        {"<p><i>only</i></p>", nullptr, QStringLiteral("*only*")},
        {"<p></p>", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        Pasteboard::Items items{{QStringLiteral("text/html"), QByteArray(c.html)}};
        // A null entry leaves the plain flavour out altogether, which is not the same as offering
        // an empty one.
        if (c.plain)
            items.append({QStringLiteral("text/plain"), QByteArray(c.plain)});
        pasteboard.externalChange(items);
        EXPECT_EQ(testsupport::runTask(focus->readPasteboardText()), c.expected);
    }
    pasteboard.externalChange({{QStringLiteral("text/rtf"), "{\\rtf1\\ansi {\\b Bold} words\\par}"},
                               {QStringLiteral("text/plain"), "Bold words and more plain"}});
    // RTF is not held to the same comparison: its 14 characters of Markdown win over a plain text
    // of 25.
    EXPECT_EQ(testsupport::runTask(focus->readPasteboardText()), QStringLiteral("**Bold** words"));
    pasteboard.externalChange({{QStringLiteral("text/rtf"), "{\\rtf1\\ansi {\\fonttbl{\\f0 Arial;}}}"}});
    // RTF that parses but holds no words gives an empty text, not nullopt: comparing an optional
    // with a QString succeeds only if it has a value.
    EXPECT_EQ(testsupport::runTask(focus->readPasteboardText()), QString());
    // Data that is not RTF in spite of its type is passed over, and the plain text is used.
    pasteboard.externalChange({{QStringLiteral("text/rtf"), "not rtf"}, {QStringLiteral("text/plain"), "plain"}});
    EXPECT_EQ(testsupport::runTask(focus->readPasteboardText()), QStringLiteral("plain"));
}

TEST_F(FocusTest, ClipboardHtmlIsConvertedWhileTheEventLoopRuns) {
    // A large page: its conversion runs on the thread pool, so the GUI thread's timers keep firing
    // while the capture waits for the Markdown.
    QByteArray html;
    for (int i = 0; i < 4000; ++i)
        html += "<div><p>Row <b>" + QByteArray::number(i) + "</b> of the <i>table</i></p></div>";
    // The plain text says less, but nothing the HTML does not say.
    pasteboard.externalChange(
        {{QStringLiteral("text/html"), html}, {QStringLiteral("text/plain"), "Row 0 of the table"}});
    int ticks = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
    // A zero timer fires on each pass of the event loop, so the ticks show whether the loop got to
    // run. Nothing is counted before runTask() starts it.
    heartbeat.start(0);
    auto reading = focus->readPasteboardText();
    EXPECT_FALSE(reading.isReady()); // nothing converted before the caller's event loop runs again
    const std::optional<QString> text = testsupport::runTask(std::move(reading), 60s);
    heartbeat.stop();
    ASSERT_TRUE(text);
    // The first and the last row are both checked, so a result cut short would not pass.
    EXPECT_TRUE(text->startsWith(QStringLiteral("Row **0** of the *table*"))) << text->left(80).toStdString();
    EXPECT_TRUE(text->contains(QStringLiteral("Row **3999** of the *table*")));
    EXPECT_GE(ticks, 1);

    // Plain text alone needs no conversion and is there at once.
    pasteboard.externalChange({{QStringLiteral("text/plain"), "plain only"}});
    auto plain = focus->readPasteboardText();
    // Ready without an event loop: with nothing to convert the coroutine ends inside the call.
    EXPECT_TRUE(plain.isReady());
    EXPECT_EQ(testsupport::runTask(std::move(plain)), QStringLiteral("plain only"));
}

TEST_F(FocusTest, BrowserAddressBarCopyReadsThePageInsteadOfASelection) {
    frontIs(QStringLiteral("Firefox"), QStringLiteral("Example Domain — Firefox"));
    documents.texts.insert(QStringLiteral("https://example.org/page"), QStringLiteral("Page text"));
    // No lookup result is set here, so the page's address can only come from the copied text. A
    // copy that is nothing but an address is taken as the page to read, not as a selection, which
    // is why selectedText stays unset.
    copied({{QStringLiteral("text/plain"), "https://example.org/page"}});
    EXPECT_FALSE(focus->selectedText);
    EXPECT_EQ(focus->context, QStringLiteral("Page text"));
    EXPECT_EQ(focus->source, QStringLiteral("https://example.org/page"));
    EXPECT_TRUE(console.lines().contains(QStringLiteral("Sending url: `https://example.org/page` to VTDocs")));
}

TEST_F(FocusTest, BrowserSelectionKeepsTheTextAndReadsItsSourcePage) {
    frontIs(QStringLiteral("Chromium"));
    lookup.browserResult = FakeSourceLookup::found(QStringLiteral("https://news.example/story"));
    documents.texts.insert(QStringLiteral("https://news.example/story"), QStringLiteral("The story"));
    // The copied words are not an address, so they stay the selection, and the page to read comes
    // from the lookup instead.
    copied({{QStringLiteral("text/plain"), "a quoted sentence"},
            {QStringLiteral("chromium/x-source-url"), "https://news.example/story"}});
    EXPECT_EQ(focus->selectedText, QStringLiteral("a quoted sentence"));
    EXPECT_EQ(focus->context, QStringLiteral("The story"));
    // The lookup was asked exactly once, for the type under which Chromium offers the source
    // address.
    EXPECT_EQ(lookup.browserTypesAsked, QStringList{QStringLiteral("chromium/x-source-url")});
}

TEST_F(FocusTest, PagesBehindASignInWallAreDropped) {
    struct Case {
        QString text;
        bool kept;
    };
    const QString filler = QString(280, QLatin1Char('x'));
    // The wording counts only on a short page: 114 letters plus " log in" make 121 characters and
    // are dropped, while the 300 characters of the second case are kept although "Log   In" occurs
    // in them. A short page without such wording is kept. White space alone counts as empty and is
    // dropped too.
    const Case cases[] = {
        {QString(114, QLatin1Char('a')) + QStringLiteral(" log in"), false},
        {filler + QStringLiteral(" please\nLog   In now"), true},
        {QStringLiteral("A short page about birds."), true},
        {QStringLiteral("   \n "), false},
        {QStringLiteral("Members Only"), false},
    };
    frontIs(QStringLiteral("Firefox"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Without this, the message logged for an earlier case would satisfy the check for a later
        // one.
        console.clear();
        documents.texts.insert(QStringLiteral("https://site.example/"), c.text);
        // The cases share one address, so the pasteboard is emptied again for the next copy of it
        // to count as new.
        focus->prepareClipboard();
        copied({{QStringLiteral("text/plain"), "https://site.example/"}});
        if (c.kept) {
            EXPECT_EQ(focus->context, c.text);
        } else {
            EXPECT_FALSE(focus->context);
            EXPECT_TRUE(console.lines().contains(QStringLiteral("Web Reader returned empty or paywall content")));
        }
    }
}

TEST_F(FocusTest, PageFailuresLeaveNoContext) {
    frontIs(QStringLiteral("Firefox"));
    // No text is stored for this address, so the fake throws. The capture must catch that, log it
    // and end normally.
    copied({{QStringLiteral("text/plain"), "https://gone.example/"}});
    EXPECT_FALSE(focus->context);
    // The source is kept although the read failed: it tells where the user was, not what could be
    // read.
    EXPECT_EQ(focus->source, QStringLiteral("https://gone.example/"));
    EXPECT_TRUE(
        console.lines().contains(QStringLiteral("Web Reader failed with error Not found: https://gone.example/")));
}

TEST_F(FocusTest, AFileAddressInABrowserIsReadAsAFile) {
    frontIs(QStringLiteral("Google Chrome"));
    documents.texts.insert(QStringLiteral("/home/u/page.html"), QStringLiteral("Local page"));
    // The scheme decides which reader is used, even in a browser. The file reader is given the
    // decoded local path, and the web reader is not called.
    copied({{QStringLiteral("text/plain"), "file:///home/u/page.html"}});
    EXPECT_EQ(focus->context, QStringLiteral("Local page"));
    EXPECT_TRUE(documents.webReads.isEmpty());
    EXPECT_EQ(documents.fileReads, QStringList{QStringLiteral("/home/u/page.html")});
}

TEST_F(FocusTest, BrowserLookupOnlyFollowsWebAndFileSchemes) {
    frontIs(QStringLiteral("Firefox"));
    // A scheme that is not followed, a value without a scheme and an empty address: in these cases
    // the lookup itself succeeded, but nothing may be read.
    for (const QString& address : {QStringLiteral("about:blank"), QStringLiteral("/missing value"), QString()}) {
        lookup.browserResult = FakeSourceLookup::found(address);
        // Called directly, so neither the clipboard nor the two-second wait plays a part.
        testsupport::runTask(focus->captureSource());
        EXPECT_FALSE(focus->context);
    }
    EXPECT_TRUE(documents.webReads.isEmpty());
    // A failed lookup differs from a useless address in that it is logged, with the front
    // application's name in the message.
    lookup.browserResult = FakeSourceLookup::failed(QStringLiteral("no clipboard"));
    testsupport::runTask(focus->captureSource());
    EXPECT_TRUE(console.lines().contains(QStringLiteral("AppleScript error getting Firefox url: no clipboard")));
}

TEST_F(FocusTest, DocumentLookupFailuresAreLogged) {
    frontIs(QStringLiteral("LibreOffice Writer"));
    lookup.documentResult = FakeSourceLookup::failed(QStringLiteral("process gone"));
    // The first failure is in finding the document: there is no path, only the logged error.
    testsupport::runTask(focus->captureSource());
    EXPECT_TRUE(console.lines().contains(
        QStringLiteral("AppleScript error getting LibreOffice Writer file path: process gone")));
    // Here the path is found but the fake has no text for it. The source is set and the context
    // stays empty, as for a web page that cannot be read.
    lookup.documentResult = FakeSourceLookup::found(QStringLiteral("/docs/broken.docx"));
    testsupport::runTask(focus->captureSource());
    EXPECT_FALSE(focus->context);
    EXPECT_EQ(focus->source, QStringLiteral("/docs/broken.docx"));
    EXPECT_TRUE(console.lines().contains(QStringLiteral("Failed to read file: Not found: /docs/broken.docx")));
}

TEST_F(FocusTest, NotesGivesTheFrontNoteOnlyToAnApplicationNamedExactlyNotes) {
    // Focus was already built in SetUp(), before this environment existed, so the notes folder has
    // to be located when the capture runs, not in the constructor.
    testsupport::TempEnvironment env;
    ASSERT_TRUE(testsupport::writeFile(env.dataHome() + QStringLiteral("/Vantiro/notes/VT Notes/n.html"),
                                       "<h1>Shopping</h1><ul><li>milk</li></ul>"));
    frontIs(QStringLiteral("Notes"));
    testsupport::runTask(focus->captureSource());
    EXPECT_EQ(focus->context, QStringLiteral("# Shopping\n\n- milk"));
    frontIs(QStringLiteral("notes"));
    // A full capture without a copy, so this takes the two-second wait. The context was "#
    // Shopping" a moment ago; finding it empty also shows that a capture clears what the previous
    // one read.
    capture();
    EXPECT_FALSE(focus->context);
}

TEST_F(FocusTest, SourceOutlivesALaterCaptureThatReadsNone) {
    frontIs(QStringLiteral("Firefox"));
    documents.texts.insert(QStringLiteral("https://a.example/"), QStringLiteral("A"));
    copied({{QStringLiteral("text/plain"), "https://a.example/"}});
    frontIs(QStringLiteral("Editor"));
    // An editor's plain copy brings no document. The context of the page is cleared, but the
    // source still names the last place something was read from.
    copied({{QStringLiteral("text/plain"), "typed"}});
    EXPECT_EQ(focus->selectedText, QStringLiteral("typed"));
    EXPECT_FALSE(focus->context);
    EXPECT_EQ(focus->source, QStringLiteral("https://a.example/"));
}

// A document application's copy stays busy until its document is read, and an older capture
// whose page comes in late writes nothing into the newer one.
TEST_F(FocusTest, OnlyTheNewestCaptureWritesAndEndsBusy) {
    frontIs(QStringLiteral("Evince"));
    lookup.documentResult = FakeSourceLookup::found(QStringLiteral("/docs/a.pdf"));
    documents.texts.insert(QStringLiteral("/docs/a.pdf"), QStringLiteral("old document"));
    documents.delay = 600ms;
    pasteboard.externalChange({{QStringLiteral("text/plain"), "first"}});
    // Started but not awaited: the task runs as far as its first suspension and goes on whenever
    // the event loop runs below.
    auto first = focus->captureSelection();
    // Waits until the read has been requested, so the first capture is certainly inside its 600 ms
    // delay when the second one begins. The selection is already published by then, while busy
    // stays set for the document.
    EXPECT_TRUE(testsupport::waitUntil([&] { return documents.fileReads.size() == 1; }, 2s));
    EXPECT_TRUE(focus->busy);
    EXPECT_EQ(focus->selectedText, QStringLiteral("first"));

    frontIs(QStringLiteral("Editor"));
    // Affects later reads only; the first one was given its 600 ms when it started.
    documents.delay = 0ms;
    pasteboard.externalChange({{QStringLiteral("text/plain"), "second"}});
    bool secondDone = false;
    // The wrapper raises a flag when the capture ends, so the test can wait for it without
    // blocking. Focus and the flag come in as parameters because a coroutine's parameters live in
    // its frame, whereas captures would live in the lambda object.
    auto second = [](Focus& f, bool& done) -> QCoro::Task<> {
        co_await f.captureSelection();
        done = true;
    };
    auto running = second(*focus, secondDone);
    EXPECT_TRUE(testsupport::waitUntil([&] { return secondDone; }, 3s));
    // The second capture clears busy although the first is still unfinished: only the newest one
    // counts.
    EXPECT_FALSE(focus->busy);
    // The first capture's document arrives now.
    ASSERT_TRUE(testsupport::waitUntil([&] { return documents.arrived == 1; }, 3s));
    // The first capture has had its chance to use it once its task is over.
    ASSERT_TRUE(testsupport::waitUntil([&] { return first.isReady(); }, 3s));
    // The first task is over by now, so neither "first" nor "old document" may have replaced the
    // newer state, and its end must not have touched busy.
    EXPECT_EQ(focus->selectedText, QStringLiteral("second"));
    EXPECT_FALSE(focus->context);
    EXPECT_FALSE(focus->busy);
}

TEST_F(FocusTest, ImagesFromThePasteboardAndFromCopiedHtml) {
    frontIs(QStringLiteral("Editor"));
    // Twice the size that is kept: 1600x1200 comes out as 800x600, with the proportions unchanged.
    // The 40x30 image below is not enlarged.
    pasteboard.writeImage(QImage::fromData(pngBytes(1600, 1200)));
    capture();
    EXPECT_EQ(imageSize(focus->selectedImage), QSize(800, 600));

    focus->prepareClipboard();
    const QString inlineImage = QStringLiteral("<p>x</p><img src=\"data:image/png;base64,%1\">")
                                    .arg(QString::fromLatin1(pngBytes(40, 30).toBase64()));
    // One copy can fill both fields: the text of the paragraph and the image embedded beside it.
    copied({{QStringLiteral("text/html"), inlineImage.toUtf8()}});
    EXPECT_EQ(imageSize(focus->selectedImage), QSize(40, 30));
    EXPECT_EQ(focus->selectedText, QStringLiteral("x"));

    // The first address has no comma and so no data part; the second has characters outside the
    // base64 alphabet. Both must be reported and leave no image, including the one from the copy
    // before.
    for (const char* bad :
         {"<img src=\"data:image/png;base64\">", "<img src=\"data:image/png;base64,@@@not base64\">"}) {
        console.clear();
        focus->prepareClipboard();
        copied({{QStringLiteral("text/html"), bad}});
        EXPECT_FALSE(focus->selectedImage) << bad;
        EXPECT_TRUE(console.lines().contains(QStringLiteral("Failed to decode base64 data"))) << bad;
    }
}

TEST_F(FocusTest, DeeplyNestedCopiedHtmlStillGivesItsTextAndImage) {
    frontIs(QStringLiteral("Editor"));
    QString html;
    // 40000 elements are opened and none is closed. Code that walked such a tree by recursion
    // could run out of stack, so this checks both the text conversion and the search for the
    // image.
    for (int i = 0; i < 20000; ++i)
        html += QStringLiteral("<div><span>");
    html += QStringLiteral("deep<img src=\"data:image/png;base64,%1\">")
                .arg(QString::fromLatin1(pngBytes(40, 30).toBase64()));
    copied({{QStringLiteral("text/html"), html.toUtf8()}});
    EXPECT_EQ(focus->selectedText, QStringLiteral("deep"));
    EXPECT_EQ(imageSize(focus->selectedImage), QSize(40, 30));
}

// The first image of a large copied page is looked for on the thread pool: the call returns
// suspended, and the GUI thread's loop keeps running until the image is found.
TEST_F(FocusTest, TheImageOfCopiedHtmlIsFoundOffTheGuiThread) {
    QString html = QStringLiteral("<p>text</p>");
    // The unclosed elements make the page slow enough to parse that the event loop gets to run in
    // the meantime.
    for (int i = 0; i < 200000; ++i)
        html += QStringLiteral("<div>");
    // The two images differ in size, so the 40x30 result proves that the first one was taken.
    html += QStringLiteral("<img src=\"data:image/png;base64,%1\"><img src=\"data:image/png;base64,%2\">")
                .arg(QString::fromLatin1(pngBytes(40, 30).toBase64()), QString::fromLatin1(pngBytes(8, 8).toBase64()));
    pasteboard.externalChange({{QStringLiteral("text/html"), html.toUtf8()}});
    auto finding = focus->imageFromPasteboardHTML();
    // Has to be read before runTask() drives the task to its end; afterwards it would be ready in
    // either case.
    const bool suspended = !finding.isReady();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(0);
    const std::optional<QImage> image = testsupport::runTask(std::move(finding), 60s);
    EXPECT_TRUE(suspended) << "the page was parsed inside the call";
    EXPECT_GT(ticks, 0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(40, 30));
}

TEST_F(FocusTest, ImagesNamedByHtmlLoadOnlyFromTheWebOrLocalImageFiles) {
    testsupport::LoopbackServer server;
    // The reply closes its connection, so the later request for the huge picture comes over a new
    // one.
    server.enqueue({200, pngBytes(64, 48).toStdString(), "image/png", {{"Connection", "close"}}});
    frontIs(QStringLiteral("Editor"));
    copied({{QStringLiteral("text/html"),
             QStringLiteral("<img src=\"%1\">").arg(server.url(QStringLiteral("/pic.png"))).toUtf8()}});
    EXPECT_EQ(imageSize(focus->selectedImage), QSize(64, 48));
    // Shows that the image really came over HTTP, from the address named in the HTML.
    EXPECT_EQ(server.lastRequest().path, "/pic.png");

    // Past the size cap: a valid image with padding after its end, which decoders would ignore.
    server.enqueue({200,
                    pngBytes(64, 48).toStdString() + std::string(21 * 1024 * 1024, '\0'),
                    "image/png",
                    {{"Connection", "close"}}});
    focus->prepareClipboard();
    copied({{QStringLiteral("text/html"),
             QStringLiteral("<img src=\"%1\">").arg(server.url(QStringLiteral("/huge.png"))).toUtf8()}});
    // The 21 MiB of padding make the size the only ground for refusal, as the same 64x48 image was
    // accepted above.
    EXPECT_FALSE(focus->selectedImage);

    testsupport::TempEnvironment env;
    const QString local = env.path(QStringLiteral("local.png"));
    ASSERT_TRUE(testsupport::writeFile(local, pngBytes(20, 10)));
    // A local file that exists and can be read but is not an image; its contents must not end up
    // in selectedImage.
    const QString notImage = env.path(QStringLiteral("secret.txt"));
    ASSERT_TRUE(testsupport::writeFile(notImage, "password"));
    struct Case {
        QString src;
        QSize size;
    };
    // Only the image file yields a size. QSize() stands for no image set, so bytes that were
    // passed on undecoded would fail as well. The last address is relative, and there is no page
    // to resolve it against.
    const Case cases[] = {
        {QUrl::fromLocalFile(local).toString(), QSize(20, 10)},
        {QUrl::fromLocalFile(notImage).toString(), QSize()},
        {QStringLiteral("javascript:alert(1)"), QSize()},
        {QStringLiteral("ftp://example.org/a.png"), QSize()},
        {QStringLiteral("relative/a.png"), QSize()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src.toStdString());
        // Also guards against a leftover: the first case sets an image, which the following ones
        // must not show.
        focus->prepareClipboard();
        copied({{QStringLiteral("text/html"), QStringLiteral("<img src=\"%1\">").arg(c.src).toUtf8()}});
        EXPECT_EQ(imageSize(focus->selectedImage), c.size);
    }
}

TEST(ImageLoader, AServerThatKeepsTricklingIsCutOffAtTheLimit) {
    // Announces a small image, then sends one byte every 50 ms: never silent, never done.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        QTcpSocket* socket = server.nextPendingConnection();
        // Owned by the socket, so the dripping stops when the connection is deleted.
        auto* drip = new QTimer(socket);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, drip] {
            socket->readAll();
            // The request may arrive in several pieces; the headers are to be sent only for the
            // first.
            if (drip->isActive())
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 100000\r\n\r\n");
            // At one byte per 50 ms the announced 100000 bytes would take 5000 seconds, far beyond
            // the limit of 500 ms, by which about ten have arrived.
            drip->start(50);
        });
        QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write("x"); });
    });
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/slow.png").arg(server.serverPort()));
    // A deadline per read would never end on this drip; runTask throws when nothing ends it.
    EXPECT_FALSE(testsupport::runTask(ImageLoader::load(url, 500ms), 60s));
}

TEST_F(FocusTest, MenuProbeAnswers) {
    using Item = FakeMenuProbe;
    // Titles in another language: the editing items are known by their accelerators.
    const MenuElement bar = Item::bar({
        Item::item(QStringLiteral("Bearbeiten"), true,
                   {Item::item(QStringLiteral("Kopieren"), false, {}, QStringLiteral("Ctrl+C")),
                    Item::item(QStringLiteral("Mehr"), true,
                               {Item::item(QStringLiteral("Einfügen"), true, {}, QStringLiteral("Ctrl+V"))}),
                    Item::item(QStringLiteral("Copy"), true), Item::item(QStringLiteral("Paste"), false)}),
        Item::item(QStringLiteral("Help"), true, {Item::item(QStringLiteral("Cut "), true)}),
    });
    // The fake finds a menu bar by process id, so the pid in each case below selects the bar to
    // search.
    menuProbe.menuBars.insert(1, bar);
    // Only older accelerators, and one item whose state cannot be read.
    menuProbe.menuBars.insert(
        3, Item::bar({Item::item(QStringLiteral("Edit"), true,
                                 {Item::item(QStringLiteral("Copy"), false, {}, QStringLiteral("Ctrl+INS")),
                                  MenuElement{MenuElement::Role::menuItem,
                                              QStringLiteral("Paste"),
                                              std::nullopt,
                                              {},
                                              QStringLiteral("Shift+INS")}})}));
    // Accelerators that are not the editing ones.
    menuProbe.menuBars.insert(
        4, Item::bar({Item::item(QStringLiteral("Edit"), true,
                                 {Item::item(QStringLiteral("Copy"), false, {}, QStringLiteral("Ctrl+Alt+C")),
                                  Item::item(QStringLiteral("Paste"), false, {}, QStringLiteral("V"))})}));
    struct Case {
        qint64 pid;
        const char* title;
        bool enabled;
    };
    // The accelerator outranks the title. In bar 1 "Paste" follows the enabled Ctrl+V item
    // although the one titled Paste is disabled, and "Copy" follows the disabled Ctrl+C item.
    // Other titles must match exactly: "copy" and "Delete" are not found, and not found means
    // enabled. Ctrl+INS counts for Copy in bar 3, whose Paste has an unknown state and so passes
    // as enabled. In bar 4 the disabled items have foreign accelerators and are not taken for the
    // editing ones.
    const Case cases[] = {
        {1, "Paste", true},      {1, "Copy", false}, {1, "Cut ", true},   {1, "Kopieren", false},
        {1, "Bearbeiten", true}, {1, "copy", true},  {1, "Delete", true}, {3, "Copy", false},
        {3, "Paste", true},      {4, "Copy", true},  {4, "Paste", true},
    };
    for (const auto& c : cases) {
        frontWindow.front = frontApplication(QStringLiteral("Writer"), c.pid);
        EXPECT_EQ(testsupport::runTask(focus->isMenuItemEnabled(QString::fromUtf8(c.title))), c.enabled)
            << c.pid << " " << c.title;
    }
    // Exact titles still find the items that have no accelerator to go by.
    frontWindow.front = frontApplication(QStringLiteral("Writer"), 1);
    // Help is the second menu and "Cut " its first item. While it was enabled, true could also
    // have meant not found; disabling it shows that the item is really looked up.
    menuProbe.menuBars[1].children[1].children[0].enabled = false;
    EXPECT_FALSE(testsupport::runTask(focus->isMenuItemEnabled(QStringLiteral("Cut "))));

    frontWindow.front = frontApplication(QStringLiteral("Plain X client"), 2); // exposes no accessibility tree
    EXPECT_TRUE(testsupport::runTask(focus->isMenuItemEnabled(QStringLiteral("Copy"))));
    frontWindow.front.reset();
    // Without a front application the answer is no, unlike an application that has no readable
    // menu, where it is yes.
    EXPECT_FALSE(testsupport::runTask(focus->isMenuItemEnabled(QStringLiteral("Copy"))));
}

TEST(MenuElementShortcut, OneFormWhateverTheToolkit) {
    // A binding in three parts separated by semicolons has its shortcut in the last one:
    // "c;<Alt>e:c;<Control>c" gives Ctrl+C, and an empty last part gives none. Modifiers come out
    // in a fixed order, so Shift+Ctrl+C becomes Ctrl+Shift+C. In "Ctrl++" the key is the plus
    // sign, while "Ctrl+" names no key. An unknown modifier voids the binding, since dropping it
    // would turn <Hyper>c into a bare C.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"<Control>c", QStringLiteral("Ctrl+C")},
        {"<Primary>c", QStringLiteral("Ctrl+C")},
        {"c;<Alt>e:c;<Control>c", QStringLiteral("Ctrl+C")},
        {"<Shift>Insert", QStringLiteral("Shift+INS")},
        {"<Control><Shift>v", QStringLiteral("Ctrl+Shift+V")},
        {"Ctrl+V", QStringLiteral("Ctrl+V")},
        {"Ctrl+Ins", QStringLiteral("Ctrl+INS")},
        {"Shift+Ctrl+C", QStringLiteral("Ctrl+Shift+C")},
        {"Ctrl++", QStringLiteral("Ctrl++")},
        {"k;<Alt>b:k;", std::nullopt},
        {"", std::nullopt},
        {"<Hyper>c", std::nullopt},
        {"Ctrl+", std::nullopt},
    };
    for (const auto& [binding, expected] : cases)
        EXPECT_EQ(MenuElement::shortcutFrom(QString::fromUtf8(binding)), expected) << binding;
}

TEST_F(FocusTest, PasteAnswerWritesRichAndPlainTextThenPastesIntoTheCapturedApplication) {
    const FrontApplication editor = frontApplication(QStringLiteral("Editor"), 10, 100);
    frontWindow.front = editor;
    focus->captureFrontmostWindow();
    // Another application has come to the front since the capture, so pasteAnswer() must first
    // bring the editor back; otherwise the keystroke would go to the wrong window.
    frontWindow.front = frontApplication(QStringLiteral("Other"), 11, 101);

    EXPECT_TRUE(testsupport::runTask(focus->pasteAnswer(QStringLiteral("**Done** now"))));
    EXPECT_EQ(QString::fromUtf8(pasteboard.data(QStringLiteral("text/html"))),
              QStringLiteral("<p><strong>Done</strong> now</p>"));
    EXPECT_EQ(pasteboard.string(), QStringLiteral("**Done** now")); // the answer's own characters
    // Both counts are brought up to the write just made, so that Focus's own answer is not
    // mistaken later for something the user copied.
    EXPECT_EQ(pasteboard.lastAnswerChangeCount, pasteboard.changeCount());
    EXPECT_EQ(focus->clipboardChangeCount, pasteboard.changeCount());
    ASSERT_EQ(keys.sent.size(), 1);
    EXPECT_EQ(keys.sent[0].shortcut, KeySynth::Shortcut::paste);
    // One request is enough here because the fake lets the editor be activated.
    EXPECT_EQ(frontWindow.activationRequests.size(), 1);
    EXPECT_TRUE(frontWindow.isActive(editor));
}

TEST_F(FocusTest, NothingIsPastedWhenTheTargetNeverComesToTheFront) {
    frontWindow.front = frontApplication(QStringLiteral("Editor"), 10, 100);
    focus->captureFrontmostWindow();
    frontWindow.front = frontApplication(QStringLiteral("Other"), 11, 101);
    // Activation requests now have no effect, so Other stays in front.
    frontWindow.activatable = false;
    EXPECT_FALSE(testsupport::runTask(focus->pasteAnswer(QStringLiteral("answer"))));
    // No keystroke may be sent, as it would paste into Other. The answer stays on the pasteboard,
    // where the user can still paste it by hand.
    EXPECT_TRUE(keys.sent.isEmpty());
    EXPECT_EQ(pasteboard.string(), QStringLiteral("answer"));
    EXPECT_TRUE(console.lines().contains(
        QStringLiteral("⚠️ Focus: Editor did not come to the front; the answer was not pasted.")));
}

TEST_F(FocusTest, WithoutACapturedApplicationTheAnswerGoesToWhateverIsInFront) {
    // Nothing was captured before this, so there is no window to bring forward. An empty answer
    // still goes through the whole path: both types are written and the keystroke is sent.
    EXPECT_TRUE(testsupport::runTask(focus->pasteAnswer(QString())));
    EXPECT_EQ(pasteboard.string(), QString());
    EXPECT_TRUE(pasteboard.hasType(QStringLiteral("text/html")));
    ASSERT_EQ(keys.sent.size(), 1);
    // An unset target means that the keystroke is meant for no particular application.
    EXPECT_FALSE(keys.sent[0].target);
    // Now only the sending fails; the result has to say so, and the log message differs from the
    // one for a target that does not come forward.
    keys.succeeds = false;
    EXPECT_FALSE(testsupport::runTask(focus->pasteAnswer(QStringLiteral("again"))));
    EXPECT_TRUE(console.lines().contains(QStringLiteral("⚠️ Focus: the paste keystroke could not be sent.")));
}

// Text that looks like markup is part of the answer: the plain text pasted keeps every character.
TEST_F(FocusTest, ThePlainTextPastedIsTheAnswerExactly) {
    // The samples hold what a trip through HTML or Markdown would change: an entity, tags,
    // emphasis marks, a tab and leading spaces, a final line break, characters outside Latin-1 and
    // lines that look like headings or lists.
    const QString answers[] = {
        QStringLiteral("Thanks — “quoted” & <b>."),   QStringLiteral("a &amp; b <i>x</i>"),
        QStringLiteral("*stars* and _under_ `code`"), QStringLiteral("col1\tcol2\n  indented\n"),
        QStringLiteral("Grüße ✓ 日本語 😀"),           QStringLiteral("# not a heading\n- not a list")};
    for (const QString& answer : answers) {
        EXPECT_TRUE(testsupport::runTask(focus->pasteAnswer(answer)));
        // The stored bytes are compared, not a cleaned string, so "&amp;" has to arrive as those
        // five characters.
        EXPECT_EQ(QString::fromUtf8(pasteboard.data(QStringLiteral("text/plain"))), answer);
        EXPECT_TRUE(pasteboard.hasType(QStringLiteral("text/html"))) << answer.toStdString();
    }
}

// Terminals that select into PRIMARY: PRIMARY outlives the highlight, so it is the selection only
// while the front window holds it and no click into it has cleared the highlight since, and never
// after we put an answer there ourselves. Every path of the capture ends `busy`.
TEST_F(FocusTest, PrimaryCountsAsTheSelectionOnlyWhileTheFrontWindowHoldsIt) {
    struct Case {
        const char* name;
        std::optional<quint64> owner; // none: nobody or we ourselves
        bool ours;
        bool clicked; // into the terminal since PRIMARY was set
        bool selected;
    };
    const quint64 terminalWindow = 500;
    // The terminal's window is 500, so owner 501 is some other client even though its text is the
    // same. A click rules the text out although the owner still matches. In the last two cases
    // there is no owner; in the very last it is our own write that takes PRIMARY over.
    const Case cases[] = {{"held by the terminal", terminalWindow, false, false, true},
                          {"held by the terminal, cleared by a click", terminalWindow, false, true, false},
                          {"held by another client", 501, false, false, false},
                          {"held by nobody", std::nullopt, false, false, false},
                          {"our own answer", std::nullopt, true, false, false}};
    for (const Case& c : cases) {
        FrontApplication terminal = frontApplication(QStringLiteral("XTerm"), 900, terminalWindow);
        terminal.wmInstance = QStringLiteral("xterm");
        terminal.wmClass = QStringLiteral("XTerm");
        frontWindow.front = terminal;
        focus->captureFrontmostWindow();
        focus->prepareClipboard();
        pasteboard.selection = QStringLiteral("old secret");
        pasteboard.selectionOwner = c.owner;
        clicks.clicked = c.clicked;
        if (c.ours)
            pasteboard.writeSelectionText(QStringLiteral("old answer"));
        // Reports success without sending a key: the selection is already in PRIMARY, and in a
        // terminal Ctrl+C would interrupt the running program.
        EXPECT_TRUE(focus->postCopyKeystroke());
        EXPECT_TRUE(keys.sent.isEmpty()) << c.name;
        auto task = focus->captureSelection();
        testsupport::runTask(std::move(task), 5s);
        EXPECT_FALSE(focus->busy) << c.name;
        // In the unselected cases the text in PRIMARY must not be offered as a selection, though
        // it can still be read.
        EXPECT_EQ(focus->selectedText.has_value(), c.selected) << c.name;
        if (c.selected) {
            EXPECT_EQ(focus->selectedText, QStringLiteral("old secret"));
        }
    }
}

// Through the real document module: a text document open in a document application.
TEST(FocusDocuments, ReadsTheFrontDocumentThroughTheDocumentModule) {
    testsupport::TempEnvironment env;
    const QString path = env.path(QStringLiteral("notes.txt"));
    ASSERT_TRUE(testsupport::writeFile(path, "Line one\nLine two\n"));
    FakePasteboard pasteboard;
    FakeFrontWindow frontWindow;
    FakeSourceLookup lookup;
    frontWindow.front = frontApplication(QStringLiteral("Okular"));
    lookup.documentResult = FakeSourceLookup::found(path);
    // The document reader is null, which makes Focus read through the real module. The menu probe
    // and the key sender are null as well, and the last service is left out; captureSource() works
    // here without them.
    Focus focus(Focus::Services{&pasteboard, &frontWindow, nullptr, &lookup, nullptr, nullptr});
    // Has to come first: the source is looked up for the application noted by this call.
    focus.captureFrontmostWindow();
    testsupport::runTask(focus.captureSource());
    ASSERT_TRUE(focus.context);
    // Only a part of the text is checked, so the test does not depend on how the module lays out
    // its result.
    EXPECT_TRUE(focus.context->contains(QStringLiteral("Line two"))) << focus.context->toStdString();
    EXPECT_EQ(focus.source, path);
}
