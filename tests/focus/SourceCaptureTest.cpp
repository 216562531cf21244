// The source capture on its own: which source each kind of front application gives, and that a
// capture no longer wanted writes nothing.
#include "focus/SourceCapture.h"
#include "focus/DocumentReader.h"

#include "FakePasteboard.h"
#include "FakeSourceLookup.h"
#include "ServiceFakes.h"

#include "ConsoleCapture.h"
#include "RunTask.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

namespace {

// Pages and files by address, each after `delay`; a missing one fails.
class Documents final : public DocumentReader {
public:
    QMap<QString, QString> texts;
    std::chrono::milliseconds delay{0};
    int arrived = 0; // reads whose delay is over
    QCoro::Task<QString> readWebPage(QUrl url, std::stop_token) override { return respond(url.toString(), delay); }
    QCoro::Task<QString> readFile(QUrl url) override { return respond(url.toLocalFile(), delay); }

private:
    // Both parameters are taken by value because a coroutine may still be suspended when the
    // caller's temporaries are gone; its own copies live as long as it does.
    QCoro::Task<QString> respond(QString key, std::chrono::milliseconds wait) {
        // With no delay there is no suspension, so the read is over before the call returns. A
        // test that wants to act while a read is pending has to set a delay first.
        if (wait.count() > 0)
            co_await QCoro::sleepFor(wait);
        // Counted before the text is looked up, so a read that is about to fail counts as arrived
        // too.
        ++arrived;
        // This wording ends up in the logged line that the reading failure test compares in full;
        // change both together.
        if (!texts.contains(key))
            throw std::runtime_error("Not found: " + key.toStdString());
        co_return texts.value(key);
    }
};

class SourceCaptureTest : public ::testing::Test {
protected:
    FakePasteboard pasteboard;
    FakeSourceLookup lookup;
    Documents documents;
    testsupport::ConsoleCapture console;
    // The keys of these two maps are the names given to frontIs. A name in neither map, such as
    // "Editor", stands for an application that is neither a browser nor a document viewer.
    const QMap<QString, QString> browsers{{QStringLiteral("Firefox"), QStringLiteral("text/x-moz-url-priv")}};
    const QMap<QString, QString> documentApps{{QStringLiteral("Evince"), QStringLiteral("cmdline")}};
    std::optional<QString> context, source, selectedText, appName;
    std::optional<FrontApplication> application;
    // Declared after all that it is built from, since members are constructed in this order and
    // destroyed in reverse: the optionals, the fakes and the maps must exist before the capture
    // and outlast it.
    SourceCapture capture{{context, source, selectedText, appName, application},
                          {pasteboard, lookup, documents, browsers, documentApps}};
    bool wanted = true;
    // Reads the member at each call and holds no copy of it, so a test can withdraw a capture that
    // has already started by setting `wanted` to false.
    SourceCapture::Wanted stillWanted = [this] { return wanted; };

    // The capture is given the name and the application separately, so both are set here to keep
    // them in step.
    void frontIs(const QString& name) {
        appName = name;
        application = testsupport::frontApplication(name);
    }
};

} // namespace

TEST_F(SourceCaptureTest, EachKindOfApplicationGivesItsOwnSource) {
    struct Case {
        const char* app;
        SourceLookupResult browser, document;
        std::optional<QString> source, context;
    };
    documents.texts.insert(QStringLiteral("https://a.example/"), QStringLiteral("Page"));
    documents.texts.insert(QStringLiteral("/home/u/paper.pdf"), QStringLiteral("Paper"));
    // A source needs both the right kind of application and a usable address. "about:blank" is
    // found but is no page, and the Editor row has a good browser address waiting that must go
    // unused.
    const Case cases[] = {
        {"Firefox",
         FakeSourceLookup::found(QStringLiteral("https://a.example/")),
         {},
         QStringLiteral("https://a.example/"),
         QStringLiteral("Page")},
        {"Firefox", FakeSourceLookup::found(QStringLiteral("about:blank")), {}, std::nullopt, std::nullopt},
        {"Evince",
         {},
         FakeSourceLookup::found(QStringLiteral("/home/u/paper.pdf")),
         QStringLiteral("/home/u/paper.pdf"),
         QStringLiteral("Paper")},
        {"Evince", {}, FakeSourceLookup::failed(QStringLiteral("no such process")), std::nullopt, std::nullopt},
        {"Editor", FakeSourceLookup::found(QStringLiteral("https://a.example/")), {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        // The rows share one fixture. Without the reset, a row that expects nothing would see the
        // page left by the row before it.
        context.reset();
        source.reset();
        frontIs(QString::fromLatin1(c.app));
        lookup.browserResult = c.browser;
        lookup.documentResult = c.document;
        testsupport::runTask(capture.captureSource(stillWanted));
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(context, c.context);
    }
}

TEST_F(SourceCaptureTest, ACopiedAddressOrUriListInABrowserIsThePageNotTheSelection) {
    documents.texts.insert(QStringLiteral("https://b.example/"), QStringLiteral("Linked page"));
    frontIs(QStringLiteral("Firefox"));
    // The two ways a link can be copied. First the plain text is itself the address; then the
    // plain text is only the link's label and the address comes from the URI list, whose closing
    // line break must not become part of the source.
    for (const Pasteboard::Items& items :
         {Pasteboard::Items{{QStringLiteral("text/plain"), "https://b.example/"}},
          Pasteboard::Items{{QStringLiteral("text/plain"), "a link"},
                            {QStringLiteral("text/uri-list"), "https://b.example/\r\n"}}}) {
        // Set again for each row, because the capture is expected to clear it and an empty value
        // at the start would prove nothing.
        selectedText = QStringLiteral("a link");
        context.reset();
        pasteboard.externalChange(items);
        testsupport::runTask(capture.readBrowserSourceFromCopy(stillWanted));
        EXPECT_FALSE(selectedText);
        EXPECT_EQ(context, QStringLiteral("Linked page"));
        EXPECT_EQ(source, QStringLiteral("https://b.example/"));
    }
}

TEST_F(SourceCaptureTest, ACaptureNoLongerWantedWritesNothingAndSaysNothing) {
    // Long enough for the read to be still pending when `wanted` is changed below.
    documents.delay = std::chrono::milliseconds(50);
    documents.texts.insert(QStringLiteral("https://c.example/"), QStringLiteral("Late page"));
    context = QStringLiteral("newer capture's");
    // A QCoro task starts running when it is called, so the read begins here while the capture is
    // still wanted. Only then is it withdrawn; the other way round, the test would not cover a
    // page that arrives late.
    auto reading = capture.readURLContent(QStringLiteral("https://c.example/"), stillWanted);
    wanted = false;
    testsupport::runTask(std::move(reading));
    // The read itself runs on; its late page is dropped.
    ASSERT_TRUE(testsupport::waitUntil([&] { return documents.arrived == 1; }));
    EXPECT_EQ(context, QStringLiteral("newer capture's"));
    EXPECT_FALSE(console.lines().join(QLatin1Char('\n')).contains(QStringLiteral("Web Reader")));
}

TEST_F(SourceCaptureTest, AReadingFailureLeavesNoContextAndIsLogged) {
    // An old value is put in place so that the check below shows the failure clearing it, not
    // merely leaving it empty.
    context = QStringLiteral("old");
    testsupport::runTask(capture.readDocument(QStringLiteral("/nowhere.docx"), stillWanted));
    EXPECT_FALSE(context);
    // The source stays although nothing could be read: the path is known, only its text is
    // missing.
    EXPECT_EQ(source, QStringLiteral("/nowhere.docx"));
    // The list is searched for a whole line, so the prefix and the reader's own exception text
    // must both match exactly.
    EXPECT_TRUE(console.lines().contains(QStringLiteral("Failed to read file: Not found: /nowhere.docx")));
}

TEST_F(SourceCaptureTest, TheAddressTheApplicationPublishesComesFirstAndAnOriginAloneIsNoPage) {
    struct Case {
        const char* name;
        std::optional<QString> published;
        QByteArray copiedSource; // the copy's text/x-moz-url-priv
        std::optional<QString> source, context;
    };
    documents.texts.insert(QStringLiteral("https://a.example/second.html"), QStringLiteral("Second"));
    documents.texts.insert(QStringLiteral("https://a.example/third.html"), QStringLiteral("Third"));
    // The bare origin has a text of its own here. The rows that expect no source for it can then
    // pass only because the address was refused, not because the read failed.
    documents.texts.insert(QStringLiteral("https://a.example"), QStringLiteral("Root"));
    documents.texts.insert(QStringLiteral("https://a.example/"), QStringLiteral("Root"));
    const Case cases[] = {
        {"published page over the copy's origin", QStringLiteral("https://a.example/second.html"), "https://a.example",
         QStringLiteral("https://a.example/second.html"), QStringLiteral("Second")},
        {"published page over the copy's page", QStringLiteral("https://a.example/second.html"),
         "https://a.example/third.html", QStringLiteral("https://a.example/second.html"), QStringLiteral("Second")},
        {"the copy's origin alone", std::nullopt, "https://a.example", std::nullopt, std::nullopt},
        {"the copy's full page", std::nullopt, "https://a.example/third.html",
         QStringLiteral("https://a.example/third.html"), QStringLiteral("Third")},
        {"the root page itself is a page", std::nullopt, "https://a.example/", QStringLiteral("https://a.example/"),
         QStringLiteral("Root")},
        {"a published address that is no page", QStringLiteral("about:blank"), "https://a.example/third.html",
         QStringLiteral("https://a.example/third.html"), QStringLiteral("Third")},
        {"a published origin alone", QStringLiteral("https://a.example"), "https://a.example", std::nullopt,
         std::nullopt},
    };
    frontIs(QStringLiteral("Firefox"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context.reset();
        source.reset();
        selectedText = QStringLiteral("some words");
        lookup.publishedAddress = c.published;
        // The lookup gives the same address that the copy carries, so the run with a copy and the
        // run without one can share their expected values.
        lookup.browserResult = FakeSourceLookup::found(QString::fromLatin1(c.copiedSource));
        pasteboard.externalChange(
            {{QStringLiteral("text/plain"), "some words"}, {QStringLiteral("text/x-moz-url-priv"), c.copiedSource}});
        testsupport::runTask(capture.readBrowserSourceFromCopy(stillWanted));
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(context, c.context);
        EXPECT_EQ(selectedText, QStringLiteral("some words")); // the page goes beside the selection

        // Without a copy the same holds.
        context.reset();
        // Cleared a second time, or the values from the first run would satisfy the checks on the
        // second.
        source.reset();
        testsupport::runTask(capture.captureSource(stillWanted));
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(context, c.context);
    }
}

TEST_F(SourceCaptureTest, ADocumentFileTheViewerPublishesComesBeforeItsProcess) {
    QTemporaryDir dir;
    const QString published = dir.filePath(QStringLiteral("published.pdf"));
    QFile file(published);
    // Opening the file is enough to create it. It may stay empty, because the capture only needs
    // it to exist and its text comes from `documents`.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    documents.texts.insert(published, QStringLiteral("Published"));
    documents.texts.insert(QStringLiteral("/home/u/other.pdf"), QStringLiteral("Other"));
    frontIs(QStringLiteral("Evince"));
    lookup.documentResult = FakeSourceLookup::found(QStringLiteral("/home/u/other.pdf"));
    // Published as a file URL, yet the source is expected as a plain local path, so the capture
    // has to convert it.
    lookup.publishedAddress = QUrl::fromLocalFile(published).toString();
    testsupport::runTask(capture.captureSource(stillWanted));
    EXPECT_EQ(source, published);
    EXPECT_EQ(context, QStringLiteral("Published"));
    // The process's document would have been a valid answer too; the count shows that it was not
    // even asked for.
    EXPECT_EQ(lookup.documentLookups, 0);

    // A published address that names no file here: the process's own document.
    lookup.publishedAddress = QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.pdf"))).toString();
    // Source and context still hold the published file's values at this point, so the checks below
    // pass only if this second capture replaces both.
    testsupport::runTask(capture.captureSource(stillWanted));
    EXPECT_EQ(source, QStringLiteral("/home/u/other.pdf"));
    EXPECT_EQ(context, QStringLiteral("Other"));
}
