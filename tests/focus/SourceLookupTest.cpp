/*
 * Checks what can be learnt about a front application from outside it: its display name and
 * whether it is a terminal from its window class, a browser's page address from the pasteboard,
 * and a viewer's document from its running process and window title. The document tests start real
 * child processes and put their pid into a FrontApplication, so they need `sh` and `sleep` on the
 * machine. Each lookup depends on the pid and the title set just before it. The children would
 * sleep for 30 seconds, so each test kills its own.
 */
#include "platform/SourceLookup.h"
#include "platform/ApplicationTable.h"

#include "FakePasteboard.h"

#include "RunTask.h"
#include "TempEnvironment.h"

#include <QProcess>
#include <QStringEncoder>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(ApplicationTable, FindsApplicationsByEitherPartOfTheirClass) {
    struct Case {
        const char* instance;
        const char* wmClass;
        const char* name;
        bool terminal;
    };
    // Either part can settle the name: "Navigator" says nothing but "firefox" does, and
    // "libreoffice-writer" is more exact than its instance. With an empty class, the instance
    // itself becomes the name.
    const Case cases[] = {
        {"Navigator", "firefox", "Firefox", false},
        {"google-chrome", "Google-chrome", "Google Chrome", false},
        {"libreoffice", "libreoffice-writer", "LibreOffice Writer", false},
        {"gnome-terminal-server", "Gnome-terminal", "GNOME Terminal", true},
        {"xterm", "XTerm", "XTerm", true},
        {"gedit", "Gedit", "Gedit", false},
        {"only-instance", "", "only-instance", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wmClass);
        EXPECT_EQ(ApplicationTable::displayName(QString::fromUtf8(c.instance), QString::fromUtf8(c.wmClass)),
                  QString::fromUtf8(c.name));
        EXPECT_EQ(ApplicationTable::isTerminal(QString::fromUtf8(c.instance), QString::fromUtf8(c.wmClass)),
                  c.terminal);
    }
}

TEST(LinuxSourceLookup, ReadsTheBrowsersSourceAddressInItsEncoding) {
    FakePasteboard pasteboard;
    FrontApplication browser;
    QStringEncoder utf16(QStringEncoder::Utf16LE);
    // The address is followed by a line break and the page title, and only the first line may be
    // returned. The accented letters show that the bytes were decoded as UTF-16; the other type
    // below is read as plain eight-bit text.
    const QByteArray moz = utf16.encode(QStringLiteral("https://example.org/été\nPage title"));
    pasteboard.externalChange({{QStringLiteral("text/x-moz-url-priv"), moz},
                               {QStringLiteral("chromium/x-source-url"), "https://chromium.example/page\n"}});
    SourceLookup& lookup = SourceLookup::shared();
    EXPECT_EQ(lookup.browserPageAddress(browser, QStringLiteral("text/x-moz-url-priv"), pasteboard).value,
              QStringLiteral("https://example.org/été"));
    EXPECT_EQ(lookup.browserPageAddress(browser, QStringLiteral("chromium/x-source-url"), pasteboard).value,
              QStringLiteral("https://chromium.example/page"));
    // A type that is not on the pasteboard is no failure: the lookup succeeds and the address is
    // empty.
    const auto none = lookup.browserPageAddress(browser, QStringLiteral("text/x-other"), pasteboard);
    EXPECT_EQ(none.status, SourceLookupResult::Status::found);
    EXPECT_TRUE(none.value.isEmpty());
}

// The document open in a viewer comes from its command line; with several, the one the window
// title names is in front.
TEST(LinuxSourceLookup, FindsTheDocumentOnTheProcesssCommandLine) {
    testsupport::TempEnvironment env;
    ASSERT_TRUE(testsupport::writeFile(env.path(QStringLiteral("docs/first.pdf")), "%PDF"));
    ASSERT_TRUE(testsupport::writeFile(env.path(QStringLiteral("docs/second report.pdf")), "%PDF"));
    // The shell stays (a command follows the sleep), so its command line does not become sleep's.
    QProcess viewer;
    viewer.setWorkingDirectory(env.path(QStringLiteral("docs")));
    // The arguments after the script become the shell's own parameters. The script ignores them;
    // they are there to be seen on its command line: an option, a relative name, a file URL with
    // an escaped space, and a file that does not exist.
    viewer.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("sleep 30; :"), QStringLiteral("sh"), QStringLiteral("--page=2"),
                  QStringLiteral("first.pdf"),
                  QStringLiteral("file://") + env.path(QStringLiteral("docs/second%20report.pdf")),
                  QStringLiteral("missing.pdf")});
    ASSERT_TRUE(viewer.waitForStarted());
    FrontApplication app;
    app.pid = viewer.processId();
    SourceLookup& lookup = SourceLookup::shared();

    // Here the title decides, since first.pdf would lose by its position among the arguments.
    app.windowTitle = QStringLiteral("first.pdf — Document Viewer");
    EXPECT_EQ(lookup.documentPath(app).value, env.path(QStringLiteral("docs/first.pdf")));
    // The title names no document, so the last argument that is an existing file wins. missing.pdf
    // comes later but is passed over, and %20 must have been decoded to find "second report.pdf".
    app.windowTitle = QStringLiteral("Viewer");
    EXPECT_EQ(lookup.documentPath(app).value, env.path(QStringLiteral("docs/second report.pdf")));
    viewer.kill();
    viewer.waitForFinished();

    // Qt reports pid 0 once the process has ended, and 0 is the separate case tested below. A high
    // number takes its place to stand for a process that is gone.
    app.pid = viewer.processId() > 0 ? viewer.processId() : 999999;
    const auto gone = lookup.documentPath(app);
    EXPECT_EQ(gone.status, SourceLookupResult::Status::failed);
    EXPECT_FALSE(gone.error.isEmpty());
    // No pid at all means there is nothing to ask, which is reported apart from a lookup that was
    // tried and failed.
    app.pid = 0;
    EXPECT_EQ(lookup.documentPath(app).status, SourceLookupResult::Status::unavailable);
}

// A viewer that changed its working folder after it opened the document: the file it holds open
// is the document, whatever its command line says; a title naming the whole path comes next.
TEST(LinuxSourceLookup, TheDocumentHeldOpenComesBeforeTheCommandLine) {
    testsupport::TempEnvironment env;
    ASSERT_TRUE(testsupport::writeFile(env.path(QStringLiteral("docs/first.pdf")), "%PDF"));
    ASSERT_TRUE(testsupport::writeFile(env.path(QStringLiteral("docs/second report.pdf")), "%PDF"));
    ASSERT_TRUE(testsupport::writeFile(env.path(QStringLiteral("docs/notes.conf")), "x"));
    QProcess viewer;
    viewer.setWorkingDirectory(env.path(QStringLiteral("docs")));
    // The files are opened from the docs folder before the shell moves to the root folder, so the
    // relative names on its command line no longer lead to them. READY is printed last, when the
    // descriptors are open and the move is done.
    viewer.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("exec 3<\"$1\" 4<\"$2\" 5<notes.conf; cd /; echo READY; sleep 30; :"),
                  QStringLiteral("sh"), QStringLiteral("first.pdf"), QStringLiteral("second report.pdf")});
    ASSERT_TRUE(viewer.waitForStarted());
    // Without this wait the lookup could run before the shell has opened anything.
    ASSERT_TRUE(viewer.waitForReadyRead(10000));
    ASSERT_EQ(viewer.readLine().trimmed(), "READY");
    FrontApplication app;
    app.pid = viewer.processId();
    SourceLookup& lookup = SourceLookup::shared();
    // notes.conf sits on descriptor 5, above both documents, but no row expects it: being opened
    // last does not help a file that is no document.
    const struct {
        const char* title;
        QString path;
    } cases[] = {
        {"first.pdf — Document Viewer", env.path(QStringLiteral("docs/first.pdf"))},
        {"Viewer", env.path(QStringLiteral("docs/second report.pdf"))}, // the last opened
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        app.windowTitle = QString::fromUtf8(c.title);
        const auto found = lookup.documentPath(app);
        EXPECT_EQ(found.status, SourceLookupResult::Status::found);
        EXPECT_EQ(found.value, c.path);
    }
    viewer.kill();
    viewer.waitForFinished();

    QProcess holder;
    // This process holds no document and names none on its command line, which leaves the window
    // title as the only clue.
    holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(holder.waitForStarted());
    app.pid = holder.processId();
    app.windowTitle = env.path(QStringLiteral("docs/second report.pdf"));
    EXPECT_EQ(lookup.documentPath(app).value, env.path(QStringLiteral("docs/second report.pdf")));
    // The file exists and the title gives its whole path, but its kind is not accepted, so the
    // result is empty.
    app.windowTitle = env.path(QStringLiteral("docs/notes.conf"));
    EXPECT_EQ(lookup.documentPath(app).value, QString());
    holder.kill();
    holder.waitForFinished();
}
