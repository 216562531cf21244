/*
 * Checks the reference picker from opening to closing: what it offers at first, how it turns a
 * file, an address or pasted text into a reference, and how its window follows along. The model
 * gets its pasteboard, document reader and time limit through Services, so a test can make a read
 * answer, fail or hang. opened() settles what is offered, the last reference before the
 * pasteboard; addReference() then extracts the text, and a success reports it and stores the input
 * in the static lastReference. That value outlives a picker, so the fixture clears it around each
 * test. A shown picker is freed with its window and is watched through QPointers.
 */
#include "textmode/VTReference.h"
#include "RunTask.h"
#include "TestPaths.h"
#include "focus/DocumentReader.h"
#include "focus/Focus.h"
#include "textmode/VTReferenceView.h"

#include "VTDocs/VTDocsError.h"

#include "FakePasteboard.h"
#include "TempEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::waitUntil;
using Source = VTReference::ContentSource;

namespace {

// A reader told what to do with the next call: answer, throw, or hang (ignoring its stop) until released.
class ScriptedReader final : public DocumentReader {
public:
    enum class Mode { answer, fail, hang };
    Mode mode = Mode::answer;
    QString answer = QStringLiteral("A converted document with enough words.");
    // Must be set before `mode` becomes fail, since it is rethrown as it stands.
    std::exception_ptr failure;
    bool released = false;
    int calls = 0;
    int hanging = 0;  // calls that are waiting for the release
    int finished = 0; // calls that have answered
    bool stopSeen = false;
    // Kept from page reads only; a file read is given no stop token, so there is nothing to record
    // for it.
    std::stop_token lastStop;

    QCoro::Task<QString> readWebPage(QUrl, std::stop_token stop) override {
        lastStop = stop;
        return run();
    }
    QCoro::Task<QString> readFile(QUrl) override { return run(); }

private:
    QCoro::Task<QString> run() {
        ++calls;
        // Each call keeps the mode it started with, so a test can set the mode for the next call
        // without changing one that is still waiting.
        const Mode now = mode;
        if (now == Mode::fail)
            std::rethrow_exception(failure);
        if (now == Mode::hang)
            ++hanging;
        // Looks every 5 ms for the release and for nothing else. The read goes on after its caller
        // has given up, which is how a late result is produced.
        while (now == Mode::hang && !released)
            co_await QCoro::sleepFor(5ms);
        if (now == Mode::hang)
            --hanging;
        // A call that throws never gets here, so `calls` can be higher than `finished` even when
        // nothing is waiting.
        ++finished;
        co_return QString(answer);
    }
};

class VTReferenceTest : public ::testing::Test {
protected:
    FakePasteboard pasteboard;
    ScriptedReader reader;
    QList<std::chrono::milliseconds> limits;
    bool limitPasses = false;
    QStringList completed;
    int cancels = 0;
    QTemporaryDir files;
    int waitingLimits = 0; // limits still running

    // A test before this one in the same process may have stored a reference, and opened() would
    // prefer it to the pasteboard.
    void SetUp() override { VTReference::lastReference.reset(); }
    void TearDown() override {
        // Hung reads end only when released, so this must come before the wait below, which would
        // otherwise run until it gives up.
        reader.released = true;
        // The reads and limits a test left running end before the fixture they use goes.
        EXPECT_TRUE(waitUntil([this] { return reader.hanging == 0 && waitingLimits == 0; }));
        EXPECT_TRUE(testsupport::afterTurns(3));
        VTReference::lastReference.reset();
    }

    VTReference::Services services() {
        VTReference::Services s;
        s.pasteboard = &pasteboard;
        s.documents = &reader;
        // The limit either passes at once or waits until it is stopped.
        s.sleep = [this](std::chrono::milliseconds limit, std::stop_token stop) -> QCoro::Task<> {
            // Noted as soon as the limit starts, so a test can tell which limit was chosen even if
            // the read ends first.
            limits.append(limit);
            ++waitingLimits;
            // Returning while no stop was requested means the time is up. A read that ends first
            // should stop the limit, and then this loop ends as well.
            while (!limitPasses && !stop.stop_requested())
                co_await QCoro::sleepFor(5ms);
            --waitingLimits;
        };
        return s;
    }

    // For pickers that are never shown: the unique_ptr owns them. One that is shown is made with
    // plain `new`, because its window frees it and a second owner would delete it twice.
    std::unique_ptr<VTReference> model() {
        auto reference = std::make_unique<VTReference>(services());
        reference->onComplete = [this](const QString& text) { completed.append(text); };
        reference->onCancel = [this] { ++cancels; };
        return reference;
    }

    // The default content has enough letters to pass for real text, so a test that expects a
    // failure gets it from the cause it set up.
    QString file(const QString& name, const QByteArray& content = "Some words in a file, enough of them.") {
        const QString path = files.filePath(name);
        testsupport::writeFile(path, content);
        return path;
    }

    // Add Reference as the view starts it, until the model is done.
    void add(VTReference& reference) {
        // The wait below ends when this flag is false again. Set here as the view does, it cannot
        // be mistaken for finished before the work has begun.
        reference.isLoading = true;
        reference.errorMessage.reset();
        QPointer<VTReference> held(&reference); // a success frees a shown picker
        reference.addReference(reference.onComplete);
        ASSERT_TRUE(waitUntil([&] { return !held || !held->isLoading; }));
    }
};

} // namespace

TEST_F(VTReferenceTest, PasteboardRulesFillThePicker) {
    // An https address is known by its scheme in either case and kept as it was written, while ftp
    // is plain text. A copied file counts only if its kind is accepted: "Report.PDF" is, whereas
    // the PPT gives way to the text copied with it and the HTM, which has none, leaves the picker
    // empty.
    const struct {
        const char* name;
        Pasteboard::Items items;
        Source source;
        InputType tab;
        const char* content; // file name, URL text or pasted text
    } cases[] = {
        {"empty", {}, Source::none, InputType::file, ""},
        {"copied PDF in capitals",
         {{"text/uri-list", "file:///home/u/Report.PDF\r\n"}, {"text/plain", "/home/u/Report.PDF"}},
         Source::clipboard,
         InputType::file,
         "Report.PDF"},
        {"copied PPT falls through to its text",
         {{"text/uri-list", "file:///home/u/old.ppt"}, {"text/plain", "notes about the old deck"}},
         Source::clipboard,
         InputType::text,
         "notes about the old deck"},
        {"copied HTM is not a file", {{"text/uri-list", "file:///home/u/page.htm"}}, Source::none, InputType::file, ""},
        {"https in capitals",
         {{"text/plain", "HTTPS://EXAMPLE.COM/a"}},
         Source::clipboard,
         InputType::url,
         "HTTPS://EXAMPLE.COM/a"},
        {"other scheme is text",
         {{"text/plain", "ftp://example.com/f"}},
         Source::clipboard,
         InputType::text,
         "ftp://example.com/f"},
        {"untrimmed text", {{"text/plain", "  words\n"}}, Source::clipboard, InputType::text, "  words\n"},
        {"blank takes nothing", {{"text/plain", " \n\t"}}, Source::none, InputType::file, ""},
    };
    for (const auto& c : cases) {
        // Makes the empty row truly empty and keeps one row's types from reaching the next.
        pasteboard.clearContents();
        if (!c.items.isEmpty())
            pasteboard.externalChange(c.items);
        auto reference = model();
        // Opened without a window, since only the model's choice is of interest here.
        reference->opened(nullptr);
        EXPECT_EQ(reference->contentSource, c.source) << c.name;
        EXPECT_EQ(reference->hasClipboardContent, c.source == Source::clipboard) << c.name;
        EXPECT_EQ(reference->selectedInputType, c.tab) << c.name;
        const QString content = QString::fromUtf8(c.content);
        switch (c.tab) {
        case InputType::file:
            // A missing name is read as empty text, so the rows that offer nothing can share this
            // check.
            EXPECT_EQ(reference->selectedFileName.value_or(QString()), content) << c.name;
            break;
        case InputType::url:
            EXPECT_EQ(reference->urlString, content) << c.name;
            break;
        case InputType::text:
            EXPECT_EQ(reference->pastedText, content) << c.name;
            break;
        }
    }

    // Our own answer on the pasteboard, or the opener's word, keeps it out.
    pasteboard.externalChange({{"text/plain", "our own answer"}});
    // Marks the present content as the application's own answer by its change count. The count
    // moves on with the next copy, so the mark applies to this content alone.
    pasteboard.lastAnswerChangeCount = pasteboard.changeCount();
    auto own = model();
    own->opened(nullptr);
    EXPECT_EQ(own->contentSource, Source::none);
    // The mark is taken away again, so that in the next part only the skip flag can keep the text
    // out.
    pasteboard.lastAnswerChangeCount = -1;
    auto skipped = model();
    skipped->skipClipboardDetection = true;
    skipped->opened(nullptr);
    EXPECT_EQ(skipped->contentSource, Source::none);
}

// Another application's clipboard is offered once the pasteboard has read it in the background:
// the picker is up and answers meanwhile, and what the user does in the meantime wins.
TEST_F(VTReferenceTest, TheClipboardIsOfferedOnceItsBackgroundReadHasEnded) {
    pasteboard.externalChange({{"text/plain", "https://example.org/held"}});
    // Keeps the background read from ending until the test allows it, which opens a gap between
    // opening the picker and knowing the clipboard.
    pasteboard.prefetchHeld = true;
    auto reference = model();
    reference->opened(nullptr);
    EXPECT_EQ(pasteboard.prefetches, 1);
    EXPECT_EQ(reference->contentSource, Source::none) << "offered before the clipboard was read";
    pasteboard.prefetchHeld = false;
    ASSERT_TRUE(testsupport::waitUntil([&] { return reference->contentSource == Source::clipboard; }));
    EXPECT_EQ(reference->selectedInputType, InputType::url);
    EXPECT_EQ(reference->urlString, QStringLiteral("https://example.org/held"));

    pasteboard.prefetchHeld = true;
    auto typed = model();
    typed->opened(nullptr);
    // The same steps as a user's edit in the view: the field changes first, then userChangedInput
    // tells the model. That call turns the source into userSelected, which the late clipboard must
    // respect.
    typed->selectedInputType = InputType::text;
    typed->pastedText = QStringLiteral("my own words");
    typed->userChangedInput(false);
    // Taken before the release, so that the wait below is for this picker's read; the first
    // picker's read has already been counted.
    const int ended = pasteboard.prefetchesEnded;
    pasteboard.prefetchHeld = false;
    // The picker goes on as soon as the read ends, before anything else runs.
    ASSERT_TRUE(testsupport::waitUntil([&] { return pasteboard.prefetchesEnded == ended + 1; }));
    EXPECT_EQ(typed->contentSource, Source::userSelected);
    EXPECT_EQ(typed->selectedInputType, InputType::text);
    EXPECT_EQ(typed->pastedText, QStringLiteral("my own words"));
}

TEST_F(VTReferenceTest, LastReferenceWinsOverThePasteboardAndClearFallsBack) {
    pasteboard.externalChange({{"text/plain", "fresh clipboard text"}});
    // The pasteboard also has usable text at this point, so the result shows which of the two is
    // preferred.
    VTReference::lastReference = LastReferenceState{InputType::url, QStringLiteral("https://example.org/"), {}, {}, {}};
    auto reference = model();
    reference->opened(nullptr);
    EXPECT_EQ(reference->contentSource, Source::lastReference);
    EXPECT_TRUE(reference->hasLastReference);
    EXPECT_EQ(reference->selectedInputType, InputType::url);
    EXPECT_EQ(reference->urlString, QStringLiteral("https://example.org/"));

    // Forgets the stored reference and falls back to the pasteboard in the same call; the picker
    // need not be opened again.
    reference->clearLastReference();
    EXPECT_FALSE(VTReference::lastReference);
    EXPECT_EQ(reference->contentSource, Source::clipboard);
    EXPECT_EQ(reference->pastedText, QStringLiteral("fresh clipboard text"));

    // A file whose copy has gone is not offered; the pasteboard applies.
    VTReference::lastReference = LastReferenceState{InputType::file,
                                                    QStringLiteral("gone.pdf"),
                                                    QStringLiteral("gone.pdf"),
                                                    QUrl::fromLocalFile(files.filePath("gone.pdf")),
                                                    {}};
    // Only the stored record is left, as no file was ever made at that path. The picker has to
    // look for the file before it offers the name.
    auto again = model();
    again->opened(nullptr);
    EXPECT_EQ(again->contentSource, Source::clipboard);
    EXPECT_FALSE(again->selectedFileName);
}

TEST_F(VTReferenceTest, CanAddReferenceByTab) {
    const struct {
        InputType tab;
        const char* url;
        const char* text;
        bool fileName;
        bool error;
        bool expected;
    } cases[] = {
        {InputType::file, "", "", false, false, false},
        {InputType::file, "", "", true, false, true},
        {InputType::file, "", "", true, true, false},
        {InputType::url, "https://", "", false, false, false},
        {InputType::url, "  \n", "", false, false, false},
        {InputType::url, " https://example.com ", "", false, false, true},
        {InputType::url, "https://exa mple.com", "", false, false, false},
        {InputType::text, "", " \n", false, false, false},
        {InputType::text, "", " x ", false, false, true},
    };
    for (const auto& c : cases) {
        // Never opened, so the fields hold exactly what the row puts there.
        VTReference reference(services());
        reference.selectedInputType = c.tab;
        reference.urlString = QString::fromUtf8(c.url);
        reference.pastedText = QString::fromUtf8(c.text);
        if (c.fileName)
            reference.selectedFileName = QStringLiteral("a.pdf");
        if (c.error)
            reference.errorMessage = QStringLiteral("failed");
        EXPECT_EQ(reference.canAddReference(), c.expected) << int(c.tab) << " " << c.url << c.text;
    }
}

TEST_F(VTReferenceTest, ContentCheck) {
    // Length alone is not enough: ten digits fail. Letters make the difference, since
    // "****abcde****" passes with five and "****abcd****" fails with four. Page and slide labels
    // do not count either: "Page 1 | Page 2 ---" has eight letters and still fails. Accented
    // letters count like the others.
    const struct {
        const char* text;
        bool insufficient;
    } cases[] = {
        {"123456789", true},           {"abcdefghij", false},         {"1234567890", true},
        {"****abcde****", false},      {"****abcd****", true},        {"  \n abcdefghij \n", false},
        {"Page 1 | Page 2 ---", true}, {"```\n# Slide 3\n```", true}, {"éééééééééé", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VTReference::isContentInsufficient(QString::fromUtf8(c.text)), c.insufficient) << c.text;
}

TEST_F(VTReferenceTest, FileSelectionCopiesIntoAPrivateFolderOrSaysWhy) {
    auto reference = model();
    reference->handleFileSelection({{}, QStringLiteral("dialog broke")});
    EXPECT_EQ(reference->errorMessage, QStringLiteral("Error selecting file: dialog broke"));
    // No file and no error, as when the dialog is dismissed. Nothing changes, and the message from
    // before stays.
    reference->handleFileSelection({});
    EXPECT_EQ(reference->errorMessage, QStringLiteral("Error selecting file: dialog broke"));

    const QString source = file(QStringLiteral("Notes.TXT"), "private notes");
    reference->handleFileSelection({{QUrl::fromLocalFile(source)}, {}});
    // Stops the test here if there is no copy, because the next line reads the address.
    ASSERT_TRUE(reference->selectedFileURL);
    const QFileInfo copy(reference->selectedFileURL->toLocalFile());
    // The copy keeps the suffix as it was written, capitals included. The name shown to the user
    // is the original's, checked further down.
    EXPECT_EQ(copy.suffix(), QStringLiteral("TXT"));
    EXPECT_EQ(copy.absolutePath(), VTReference::temporaryFolder());
    // In Qt's permission bits this mask covers the group and all other users; the copy's folder
    // must grant them nothing.
    EXPECT_EQ(QFileInfo(copy.absolutePath()).permissions() & 0x0077, QFileDevice::Permissions());
    EXPECT_EQ(testsupport::readFile(copy.filePath()), QByteArray("private notes"));
    EXPECT_EQ(reference->selectedFileName, QStringLiteral("Notes.TXT"));
    EXPECT_EQ(reference->contentSource, Source::userSelected);
    // A selection that works also removes the error left by the failed one.
    EXPECT_FALSE(reference->errorMessage);

    // Refusals keep the earlier selection.
    const struct {
        QString path;
        QString message;
    } refusals[] = {
        {file(QStringLiteral("deck.PPT")), VTReference::pptSentence},
        {file(QStringLiteral("sheet.xls")), VTReference::xlsSentence},
        {files.filePath(QStringLiteral("missing.docx")), QStringLiteral("Permission denied to access the file")},
    };
    for (const auto& r : refusals) {
        reference->handleFileSelection({{QUrl::fromLocalFile(r.path)}, {}});
        EXPECT_EQ(reference->errorMessage, r.message);
        // The error is shown beside the old selection, so a refused file does not cost the user
        // the one chosen before.
        EXPECT_EQ(reference->selectedFileName, QStringLiteral("Notes.TXT"));
    }
}

TEST_F(VTReferenceTest, EveryFailureHasItsTextAndLeavesTheReferenceAlone) {
    using Mode = ScriptedReader::Mode;
    // The two kinds of failure are worded differently. A converter's error is shown as it is for a
    // page but with "VTDocs Error: " in front for a file; any other exception gets "Error: " and
    // its own text.
    const auto docsError = std::make_exception_ptr(VTDocsError::unsupportedFileType());
    const auto otherError = std::make_exception_ptr(std::runtime_error("HTTP status 404"));
    const struct {
        const char* name;
        InputType tab;
        QString input; // URL text, pasted text or file name
        Mode mode;
        std::exception_ptr failure;
        bool limitPasses;
        QString message;
        // The limit depends on the input: 30 seconds for a page, 120 for a PDF and 60 for the
        // other files. Where it is left empty, the row does not check it.
        std::optional<std::chrono::milliseconds> limit;
    } cases[] = {
        {"no file", InputType::file, {}, Mode::answer, {}, false, QStringLiteral("No file selected"), {}},
        {"bad URL",
         InputType::url,
         QStringLiteral("not a url"),
         Mode::answer,
         {},
         false,
         QStringLiteral("Invalid URL format"),
         {}},
        {"page conversion error", InputType::url, QStringLiteral("https://example.com"), Mode::fail, docsError, false,
         QStringLiteral("Unsupported file type"), 30s},
        {"page other error", InputType::url, QStringLiteral("https://example.com"), Mode::fail, otherError, false,
         QStringLiteral("Error: HTTP status 404"), 30s},
        {"page time-out",
         InputType::url,
         QStringLiteral("https://example.com"),
         Mode::hang,
         {},
         true,
         QStringLiteral("Error: The request timed out."),
         30s},
        {"file conversion error", InputType::file, QStringLiteral("a.docx"), Mode::fail, docsError, false,
         QStringLiteral("VTDocs Error: Unsupported file type"), 60s},
        {"PPT refused at conversion",
         InputType::file,
         QStringLiteral("a.ppt"),
         Mode::answer,
         {},
         false,
         QStringLiteral("VTDocs Error: Conversion failed: ") + VTReference::pptSentence,
         {}},
        {"PDF time-out",
         InputType::file,
         QStringLiteral("a.pdf"),
         Mode::hang,
         {},
         true,
         QStringLiteral("Request timed out during file conversion."),
         120s},
        {"other file time-out",
         InputType::file,
         QStringLiteral("a.docx"),
         Mode::hang,
         {},
         true,
         QStringLiteral("Request timed out during file conversion."),
         60s},
        {"file other error", InputType::file, QStringLiteral("a.rtf"), Mode::fail, otherError, false,
         QStringLiteral("Error: HTTP status 404"), 60s},
        {"too little text",
         InputType::text,
         QStringLiteral(" tiny "),
         Mode::answer,
         {},
         false,
         QStringLiteral("No content could be extracted"),
         {}},
    };
    const LastReferenceState earlier{InputType::text, QStringLiteral("earlier"), {}, {}, {}};
    for (const auto& c : cases) {
        // Put back for each row, so that every failure is shown to leave the stored reference as
        // it was.
        VTReference::lastReference = earlier;
        limits.clear();
        reader.mode = c.mode;
        reader.failure = c.failure;
        // The row before set this to true, and a hanging call would then answer at once and not
        // reach its limit.
        reader.released = false;
        limitPasses = c.limitPasses;
        auto reference = model();
        reference->selectedInputType = c.tab;
        if (c.tab == InputType::url)
            reference->urlString = c.input;
        else if (c.tab == InputType::text)
            reference->pastedText = c.input;
        else if (!c.input.isEmpty()) {
            // The file is set directly, not through handleFileSelection. That would refuse a.ppt
            // at the choice, and this row is about the second refusal, at conversion.
            reference->selectedFileName = c.input;
            reference->selectedFileURL = QUrl::fromLocalFile(file(c.input));
        }
        add(*reference);
        EXPECT_EQ(reference->errorMessage, c.message) << c.name;
        // An error must not reach the caller as if it were a result.
        EXPECT_TRUE(completed.isEmpty()) << c.name;
        EXPECT_EQ(VTReference::lastReference->content, QStringLiteral("earlier")) << c.name;
        if (c.limit) {
            EXPECT_EQ(limits, QList<std::chrono::milliseconds>{*c.limit}) << c.name;
        }
        // The page read was asked to stop at its limit; a file read cannot be.
        if (c.mode == Mode::hang && c.tab == InputType::url) {
            EXPECT_TRUE(reader.lastStop.stop_requested()) << c.name;
        }
        reader.released = true;
    }
}

TEST_F(VTReferenceTest, SuccessCompletesOnceStoresTheInputAndClosesTheWindow) {
    // A real document through the real converters.
    VTReference::Services real = services();
    // Only the reader is the real one. The time limit stays the fixture's, which does not pass
    // here, so a slow conversion cannot time out.
    real.documents = &DocumentReader::shared();
    auto* reference = new VTReference(real);
    reference->onComplete = [this](const QString& text) { completed.append(text); };
    reference->showWindow();
    QPointer<QWidget> window = reference->currentWindow;
    QPointer<VTReference> alive(reference);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("VT Reference"));
    EXPECT_EQ(window->size(), QSize(600, 450));
    EXPECT_TRUE(reference->isPresented);

    const QString rtf = testsupport::sourcePath(VANTIRO_FIXTURES_DIR) + QStringLiteral("/docs/simple.rtf");
    reference->handleFileSelection({{QUrl::fromLocalFile(rtf)}, {}});
    add(*reference);
    ASSERT_EQ(completed.size(), 1) << reference->errorMessage.value_or(QString()).toStdString();
    // From here on the test uses what was handed over or stored and leaves `reference` alone: the
    // success may already have freed it.
    EXPECT_FALSE(VTReference::isContentInsufficient(completed.first()));
    ASSERT_TRUE(VTReference::lastReference);
    EXPECT_EQ(VTReference::lastReference->inputType, InputType::file);
    EXPECT_EQ(VTReference::lastReference->fileName, QStringLiteral("simple.rtf"));
    // For a file, the stored content is its name, not the text taken from it.
    EXPECT_EQ(VTReference::lastReference->content, QStringLiteral("simple.rtf"));
    // The window and the model with it are freed.
    EXPECT_TRUE(waitUntil([&] { return !window && !alive; }));

    // Reopening offers that input again.
    auto next = model();
    next->opened(nullptr);
    EXPECT_EQ(next->contentSource, Source::lastReference);
    // A stored file is offered only while its copy exists, so this also shows that the private
    // copy outlives the picker that made it.
    EXPECT_EQ(next->selectedFileName, QStringLiteral("simple.rtf"));
}

TEST_F(VTReferenceTest, ACancelledOrClosedPickerDropsALateResult) {
    reader.mode = ScriptedReader::Mode::hang;
    // Both ways end the picker, but only Cancel calls onCancel. That is why a single cancel is
    // expected after the two rounds.
    for (const bool viaCancel : {true, false}) {
        reader.released = false;
        auto* reference = new VTReference(services());
        reference->onComplete = [this](const QString& text) { completed.append(text); };
        reference->onCancel = [this] { ++cancels; };
        reference->showWindow();
        QPointer<VTReference> alive(reference);
        QPointer<QWidget> window = reference->currentWindow;
        auto* view = window->findChild<VTReferenceView*>();
        reference->selectedInputType = InputType::url;
        reference->urlString = QStringLiteral("https://example.com/slow");
        // The fields were changed behind the view's back, so it has to be told before its submit
        // is used.
        reference->notify();
        view->submit();
        EXPECT_TRUE(reference->isLoading);
        if (viaCancel)
            view->cancel();
        else
            window->close();
        EXPECT_TRUE(waitUntil([&] { return !window && !alive; }));
        // The picker is gone but its read is still waiting, which is the situation this test
        // needs: the answer will find no one to take it.
        ASSERT_EQ(reader.hanging, 1);
        // Taken before the release. The count runs on through both rounds, so the wait is for one
        // answer more, not for a fixed number.
        const int answered = reader.finished;
        reader.released = true;
        // The late result is in once the read has answered and what that queued has run.
        ASSERT_TRUE(waitUntil([&] { return reader.finished == answered + 1; }));
        ASSERT_TRUE(testsupport::afterTurns(3));
    }
    EXPECT_TRUE(completed.isEmpty());
    EXPECT_EQ(cancels, 1);
    // A dropped result must not be remembered either, or the next picker would offer an input the
    // user gave up.
    EXPECT_FALSE(VTReference::lastReference);
}

TEST_F(VTReferenceTest, ViewFollowsTheModelAndTheUsersEdits) {
    pasteboard.externalChange({{"text/plain", "clipboard words here"}});
    auto* reference = new VTReference(services());
    reference->onComplete = [this](const QString& text) { completed.append(text); };
    reference->onCancel = [this] { ++cancels; };
    reference->showWindow();
    QPointer<QWidget> window = reference->currentWindow;
    auto* view = window->findChild<VTReferenceView*>();
    // The whole application turns dark.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 80);

    EXPECT_TRUE(view->clipboardBadge()->isVisibleTo(window));
    EXPECT_EQ(view->captionLabel()->text(), QStringLiteral("Content automatically loaded from clipboard"));
    EXPECT_EQ(view->textEditor()->toPlainText(), QStringLiteral("clipboard words here"));
    EXPECT_EQ(view->sourceTag(InputType::text)->text(), QStringLiteral("(from clipboard)"));

    // Typing drops the badge and the tag but leaves an error standing.
    reference->errorMessage = QStringLiteral("Error: earlier");
    reference->notify();
    // The label puts its own "Error: " before the message, so a message that already begins that
    // way shows it twice.
    EXPECT_EQ(view->errorLabel()->text(), QStringLiteral("Error: Error: earlier"));
    QTest::keyClicks(view->textEditor(), QStringLiteral(" more"));
    EXPECT_EQ(reference->contentSource, Source::userSelected);
    EXPECT_FALSE(view->clipboardBadge()->isVisibleTo(window));
    EXPECT_FALSE(view->sourceTag(InputType::text)->isVisibleTo(window));
    EXPECT_EQ(view->captionLabel()->text(), QStringLiteral("Content manually selected"));
    EXPECT_TRUE(view->errorLabel()->isVisibleTo(window));
    // A tab change clears it.
    view->tabButton(InputType::file)->click();
    EXPECT_EQ(reference->selectedInputType, InputType::file);
    EXPECT_FALSE(view->errorLabel()->isVisibleTo(window));
    EXPECT_EQ(view->fileButton()->text(), QStringLiteral("Open Finder..."));
    // No file has been chosen on this tab. The text typed on the other one does not count.
    EXPECT_FALSE(view->addButton()->isEnabled());

    // The injected dialog answers; the chosen file is shown.
    const QString chosen = file(QStringLiteral("brief.txt"));
    // Set on the picker's own services, which are in use by now; the fixture's function of the
    // same name would only build a new set. It answers within the call, so the button's effect can
    // be checked on the next line.
    reference->services().chooseFile = [chosen](QWidget*, const QStringList& filters,
                                                std::function<void(FileSelection)> done) {
        EXPECT_TRUE(filters.join(' ').contains(QStringLiteral("*.docx")));
        done({{QUrl::fromLocalFile(chosen)}, {}});
    };
    view->fileButton()->click();
    EXPECT_EQ(view->fileButton()->text(), QStringLiteral("brief.txt"));
    EXPECT_TRUE(view->selectedRow()->isVisibleTo(window));
    EXPECT_TRUE(view->addButton()->isEnabled());

    // Ctrl+Return adds.
    window->activateWindow();
    // Qt delivers a shortcut only to the active window, and activation is up to the window system,
    // so it has to be waited for.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !completed.isEmpty(); }));
    ASSERT_EQ(completed.size(), 1);
    // The reader is in its answering mode and returns its fixed text whatever the file holds, so
    // this shows that the text came through the reader.
    EXPECT_EQ(completed.first(), reader.answer);
    EXPECT_TRUE(waitUntil([&] { return !window; }));

    // Ctrl+Escape cancels the next one.
    auto* second = new VTReference(services());
    // The first picker ended with a success and did not call its own onCancel, so the count of one
    // awaited below belongs to this picker.
    second->onCancel = [this] { ++cancels; };
    second->showWindow();
    QPointer<QWidget> secondWindow = second->currentWindow;
    secondWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(secondWindow));
    QTest::keyClick(secondWindow, Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return cancels == 1; })); // a shortcut clicks the button animated
    EXPECT_TRUE(waitUntil([&] { return !secondWindow; }));
}
