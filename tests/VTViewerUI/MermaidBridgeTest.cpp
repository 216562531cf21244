/*
 * Tests the bridge between MermaidWebViewManager and the page that draws the diagrams, using the
 * real web engine. A render gets an identifier, goes to the page as a script call and ends when a
 * message with the same identifier comes back, the time limit passes or the page's process dies.
 * The manager and its page are shared by the whole process, so tests wait until the page is ready
 * and put back the settings they change on the manager. Several tests replace the page's drawing
 * function with a stub to control when, or whether, an answer arrives.
 */
#include "VTViewerCore/VTNotifications.h"
#include "VTViewerUI/MermaidWebViewManager.h"

#include "ConsoleCapture.h"
#include "FakePasteboard.h"
#include "MermaidTestSupport.h"
#include "ViewerTestSupport.h"

#include "platform/Clock.h"

#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <csignal>

using namespace mermaidtest;
using Kind = MermaidWebViewManager::RenderResult::Kind;
using testsupport::waitUntil;
using viewertest::NotificationRecorder;

namespace {

// Identifiers the test knows in advance.
class CountingUuids final : public UuidSource {
public:
    // Counts up before use and pads to four digits, so the first identifier ends in 00C04FC90001
    // and the second in 00C04FC90002. The padding keeps the last group at the twelve digits a UUID
    // needs.
    QUuid next() override {
        return QUuid(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC9%1").arg(++m_n, 4, 10, QLatin1Char('0')));
    }

private:
    int m_n = 0;
};

// Gives an empty string when the stage holds no drawing, because the script's null converts to
// one; a missing diagram therefore fails a comparison with any role.
QString svgRole() {
    return evaluate("(function(){ const s = document.querySelector('#stage svg');"
                    " return s ? s.getAttribute('aria-roledescription') : null; })()")
        .toString();
}

TEST(MermaidBridge, RendersRealDiagramsInTheWebEngine) {
    const struct {
        QString code, role;
    } cases[] = {
        {"flowchart TD\n  A[Start] --> B{Ready?}\n  B -- yes --> C[Draw]\n  B -- no --> A", "flowchart-v2"},
        {"sequenceDiagram\n  Alice->>Bob: Hello\n  Bob-->>Alice: Hi", "sequence"},
        {"---\ntitle: Front matter title\n---\nflowchart LR\n  X --> Y", "flowchart-v2"},
    };
    // The renders run one after another, since each must have finished before its role is read.
    // The last one leaves its drawing on the stage, and the title check after the loop depends on
    // that.
    for (const auto& c : cases) {
        const auto result = render(c.code);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->kind, Kind::success) << result->message.toStdString();
        EXPECT_EQ(svgRole(), c.role);
    }
    EXPECT_TRUE(evaluate("document.querySelector('#stage svg').textContent").toString().contains("Front matter title"));
    // A finished render must have been taken off the waiting list.
    EXPECT_EQ(MermaidWebViewManager::shared().waitingRenderCount(), 0);
}

TEST(MermaidBridge, ABrokenDiagramReportsMermaidsMessage) {
    const auto result = render(QStringLiteral("flowchart TD\n  A --> ((("));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, Kind::error);
    EXPECT_TRUE(result->message.contains(QStringLiteral("Parse error"))) << result->message.toStdString();
    // After an error the stage must hold no drawing at all, neither a partial one nor one from an
    // earlier render.
    EXPECT_EQ(evaluate("document.querySelectorAll('#stage svg').length").toInt(), 0);
}

TEST(MermaidBridge, WindowsLineEndingsAndLineSeparatorsRender) {
    // Three kinds of line break: CR LF, together with escaped quotes and backslashes, a lone CR,
    // and the Unicode separators U+2028 and U+2029.
    for (const QString& code : {QStringLiteral("flowchart TD\r\n  A[\"it's \\\\ \\\"quoted\\\"\"] --> B\r\n"),
                                QStringLiteral("flowchart TD\r  A --> B\r"),
                                QStringLiteral("sequenceDiagram\u2028  A->>B: one\u2029  B->>A: two")}) {
        const auto result = render(code);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->kind, Kind::success) << code.toStdString() << ": " << result->message.toStdString();
    }
}

TEST(MermaidBridge, TheRenderCallHandsOverTheSourceAsData) {
    const QUuid id = QUuid::createUuid();
    // Collects what could break out of a script string or change on the way: both kinds of quote,
    // a backslash, three kinds of line break, a closing script tag, a template placeholder and a
    // non-ASCII letter.
    const QString code = QStringLiteral("a \"b\" \\c 'd'\ne\r\nf\u2028g </script> ${h} \u00e9");
    const QString call = MermaidWebViewManager::renderCall(code, id);
    EXPECT_TRUE(call.startsWith(QStringLiteral("renderMermaidDiagram(\"")));
    EXPECT_TRUE(call.endsWith(QStringLiteral(", \"") + id.toString(QUuid::WithoutBraces).toUpper() + "\")"));
    // A raw line break inside a quoted script string is a syntax error, so breaks may appear in
    // the call only in escaped form.
    EXPECT_FALSE(call.contains(QLatin1Char('\n')));
    EXPECT_FALSE(call.contains(QLatin1Char('\r')));

    // Evaluated in a page of its own, the call passes exactly the source with uniform line breaks.
    QWebEnginePage page;
    bool loaded = false;
    QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool) { loaded = true; });
    // Loading is asynchronous, and the stub set below would be lost if the document replaced it
    // afterwards.
    page.setHtml(QStringLiteral("<html><body></body></html>"));
    ASSERT_TRUE(waitUntil([&] { return loaded; }, engineTimeout));
    // Stands in for the real drawing function and only keeps its two arguments, so they can be
    // read back after the script engine has parsed the call.
    evaluate(&page, "window.renderMermaidDiagram = function (c, id) { window.received = [c, id]; }");
    evaluate(&page, call);
    const QVariantList received = evaluate(&page, "window.received").toList();
    ASSERT_EQ(received.size(), 2);
    // CR LF and U+2028 have both become a plain line feed, while the quotes, the backslash, the
    // tag and the placeholder arrive unchanged.
    EXPECT_EQ(received[0].toString(), QStringLiteral("a \"b\" \\c 'd'\ne\nf\ng </script> ${h} \u00e9"));
    EXPECT_EQ(received[1].toString(), MermaidWebViewManager::renderIdText(id));
}

TEST(MermaidBridge, HostileLabelsRunNothing) {
    // Tries an event handler, a script element, a script address in a label, a script address as a
    // click target and a click callback.
    const QString hostile = QStringLiteral(
        "flowchart TD\n"
        "  A[\"<img src=x onerror=document.title='PWNED'>\"] --> B[\"<script>document.title='PWNED'</script>\"]\n"
        "  B --> C[\"<a href='javascript:document.title=1'>link</a>\"]\n"
        "  click A \"javascript:document.title='PWNED'\"\n"
        "  click B call alert()\n");
    ASSERT_TRUE(waitUntilReady());
    // The title is the telltale: most of the payloads would change it if they ran, and it is
    // compared again after the clicks.
    evaluate("document.title = 'clean'");
    const auto result = render(hostile);
    ASSERT_TRUE(result);
    // The diagram still has to be drawn, with the harmful parts made ineffective, instead of being
    // refused as a whole.
    EXPECT_EQ(result->kind, Kind::success) << result->message.toStdString();
    // Clicking everything that was drawn must not run anything either. A link of our own, clicked
    // last, is the marker: a script address is refused (or, were the page's policy gone, run) in
    // the order of the clicks, so once ours is done any drawn one has been too.
    evaluate("window.probeDone = false;"
             " document.addEventListener('securitypolicyviolation', function () { window.probeDone = true; });"
             " document.querySelectorAll('#stage *').forEach(function (e) {"
             " e.dispatchEvent(new MouseEvent('click', {bubbles: true})); });"
             " const probe = document.createElement('a'); probe.href = 'javascript:void(window.probeDone = true)';"
             " document.body.appendChild(probe); probe.click();");
    ASSERT_TRUE(waitUntil([] { return evaluate("window.probeDone").toBool(); }, engineTimeout));
    EXPECT_EQ(evaluate("document.title").toString(), QStringLiteral("clean"));
    const QString markup = evaluate("document.getElementById('stage').innerHTML").toString();
    EXPECT_FALSE(markup.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
    EXPECT_FALSE(markup.contains(QStringLiteral("onerror="), Qt::CaseInsensitive));
    EXPECT_FALSE(markup.contains(QStringLiteral("href=\"javascript:"), Qt::CaseInsensitive));
    EXPECT_EQ(evaluate("location.href").toString(), MermaidWebViewManager::shared().pageUrl().toString());
    // No navigation away and no new window: the request to leave ends without the page changing.
    QWebEnginePage* page = MermaidWebViewManager::shared().webView()->page();
    bool leavingEnded = false;
    // The start of the load is skipped, because it only says that the page wants to leave. Any
    // later status for this host means the attempt is over, whatever its outcome.
    const auto watch = QObject::connect(page, &QWebEnginePage::loadingChanged, [&](const QWebEngineLoadingInfo& info) {
        if (info.url().host() == QLatin1String("example.org") &&
            info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
            leavingEnded = true;
    });
    evaluate("window.open('https://example.org/'); location.href = 'https://example.org/';");
    ASSERT_TRUE(waitUntil([&] { return leavingEnded; }, engineTimeout));
    // The handler refers to a local variable, while the shared page lives on after this test, so
    // the connection must not remain.
    QObject::disconnect(watch);
    // A page that had been left or replaced would no longer define the drawing function.
    EXPECT_TRUE(evaluate("typeof renderMermaidDiagram").toString() == QLatin1String("function"));
    EXPECT_EQ(evaluate("location.href").toString(), MermaidWebViewManager::shared().pageUrl().toString());
}

TEST(MermaidBridge, RendersRequestedBeforeReadyWaitThenGoInOrder) {
    auto& manager = MermaidWebViewManager::shared();
    // The manager is shared by the process. Once another test has initialised it, the page may
    // already be ready and nothing would be held back to observe.
    if (manager.isInitialized())
        GTEST_SKIP() << "needs a process of its own (as ctest runs it)";
    QStringList finished;
    manager.renderDiagram("flowchart TD\n  first --> one",
                          [&](const auto& r) { finished.append(r.kind == Kind::success ? "first" : r.message); });
    manager.renderDiagram("flowchart TD\n  second --> two",
                          [&](const auto& r) { finished.append(r.kind == Kind::success ? "second" : r.message); });
    // Pending counts the renders held back until the page is ready; waiting counts those whose
    // result is still owed. Before readiness both renders belong to both groups.
    EXPECT_EQ(manager.pendingRenderCount(), 2);
    EXPECT_EQ(manager.waitingRenderCount(), 2);
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 2; }, engineTimeout));
    EXPECT_EQ(finished, (QStringList{"first", "second"}));
    // The stage shows the latest drawing, which confirms from the page's side that the second
    // render went last.
    EXPECT_TRUE(evaluate("document.querySelector('#stage svg').textContent").toString().contains("second"));
    // Once ready, a render goes to the page at once.
    bool done = false;
    manager.renderDiagram("flowchart TD\n  third --> three", [&](const auto&) { done = true; });
    EXPECT_EQ(manager.pendingRenderCount(), 0);
    EXPECT_FALSE(done); // never inside the call itself
    EXPECT_TRUE(waitUntil([&] { return done; }, engineTimeout));
}

TEST(MermaidBridge, MessagesAreMatchedByRenderIdentifier) {
    // Three renders are started while this source is installed, so they get the identifiers ending
    // in 0001, 0002 and 0003. The source is removed again before this object goes out of scope.
    CountingUuids ids;
    UuidSource::setShared(&ids);
    auto& manager = MermaidWebViewManager::shared();
    ASSERT_TRUE(waitUntilReady());
    evaluate("window.renderMermaidDiagram = function () {}"); // the page answers nothing now
    QList<MermaidWebViewManager::RenderResult> results;
    manager.renderDiagram("flowchart TD\n  A --> B", [&](const auto& r) { results.append(r); });
    // Two more renders whose answers come after the ones under test: messages are handled in the
    // order they came, so once a marker's answer is back, every earlier message has been handled.
    QList<MermaidWebViewManager::RenderResult> markers;
    manager.renderDiagram("flowchart TD\n  C --> D", [&](const auto& r) { markers.append(r); });
    manager.renderDiagram("flowchart TD\n  E --> F", [&](const auto& r) { markers.append(r); });
    UuidSource::setShared(nullptr);
    const QString first = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC90001");
    // Answers one marker render and waits for its callback. The count is read after handleMessage,
    // which works only because messages are handled in a later turn and never inside that call.
    const auto markerDone = [&manager, &markers](const char* id) {
        manager.handleMessage(QVariantMap{{"type", "renderComplete"}, {"renderID", QString::fromLatin1(id)}});
        const int before = int(markers.size());
        return waitUntil([&] { return markers.size() == before + 1; });
    };
    EXPECT_EQ(manager.waitingRenderCount(), 3);

    // None of these may end the first render: a value that is no map, a missing type, a type that
    // is not a string, an unknown type, a malformed identifier, the right one in braces, and a
    // well-formed one that no render has. The braces need a check of their own, since QUuid itself
    // would parse them.
    for (const QVariant& ignored :
         {QVariant(QStringLiteral("text")), QVariant(QVariantMap{{"renderID", first}}),
          QVariant(QVariantMap{{"type", 3}, {"renderID", first}}),
          QVariant(QVariantMap{{"type", "somethingElse"}, {"renderID", first}}),
          QVariant(QVariantMap{{"type", "renderComplete"}, {"renderID", "not-a-uuid"}}),
          QVariant(QVariantMap{{"type", "renderComplete"}, {"renderID", "{" + first + "}"}}),
          QVariant(QVariantMap{{"type", "renderComplete"},
                               {"renderID", QUuid::createUuid().toString(QUuid::WithoutBraces)}})}) {
        manager.handleMessage(ignored);
    }
    ASSERT_TRUE(markerDone("6F9619FF-8B86-D011-B42D-00C04FC90002"));
    EXPECT_TRUE(results.isEmpty());
    // Of the three renders only the marker has ended, so the first one is still waiting after all
    // the ignored messages.
    EXPECT_EQ(manager.waitingRenderCount(), 2);

    // Letter case in the identifier must not matter. The message also carries no error text, which
    // leads to the fallback text expected below.
    manager.handleMessage(QVariantMap{{"type", "renderError"}, {"renderID", first.toLower()}});
    EXPECT_TRUE(results.isEmpty()); // handled in a later turn
    ASSERT_TRUE(waitUntil([&] { return results.size() == 1; }));
    EXPECT_EQ(results[0].kind, Kind::error);
    EXPECT_EQ(results[0].message, QStringLiteral("Unknown error"));
    // A second answer for a render that has already ended must be ignored; its callback runs once,
    // even if the later message reports success.
    manager.handleMessage(QVariantMap{{"type", "renderComplete"}, {"renderID", first}});
    ASSERT_TRUE(markerDone("6F9619FF-8B86-D011-B42D-00C04FC90003"));
    EXPECT_EQ(results.size(), 1);
    EXPECT_EQ(manager.waitingRenderCount(), 0);
    for (const auto& marker : markers)
        EXPECT_EQ(marker.kind, Kind::success);
}

TEST(MermaidBridge, ExportedPngReachesThePasteboardOnce) {
    FakePasteboard pasteboard;
    // The pasteboard is a local object, so the global pointer is reset at the end of the test.
    Pasteboard::setGeneral(&pasteboard);
    auto& manager = MermaidWebViewManager::shared();
    NotificationRecorder copied(VTNotifications::contentCopied);
    const QImage picture = viewertest::samplePicture();
    // Three exports that must copy nothing: characters that are not base64, base64 that holds no
    // picture, and a message without data.
    manager.handleMessage(QVariantMap{{"type", "pngExportData"}, {"base64", "data:image/png;base64,###"}});
    manager.handleMessage(QVariantMap{{"type", "pngExportData"}, {"base64", "aGVsbG8gd29ybGQ="}});
    manager.handleMessage(QVariantMap{{"type", "pngExportData"}});
    EXPECT_EQ(pasteboard.changeCount(), 0); // handled in a later turn
    manager.handleMessage(
        QVariantMap{{"type", "pngExportData"},
                    {"base64", QStringLiteral("data:image/png;base64,") + viewertest::base64Of(picture)}});
    // Messages are handled in the order they came: once the picture is there, the ones before it
    // have had their turn, and none of them may have copied anything.
    ASSERT_TRUE(waitUntil([&] { return pasteboard.image().convertToFormat(QImage::Format_ARGB32) == picture; }));
    // Only the last of the four exports may announce a copy.
    EXPECT_EQ(copied.count(), 1);
    EXPECT_EQ(pasteboard.changeCount(), 2); // the one copy: cleared, then the picture written
    Pasteboard::setGeneral(nullptr);
}

TEST(MermaidBridge, AThrowingOrSilentPageEndsTheRenderWithAnError) {
    auto& manager = MermaidWebViewManager::shared();
    ASSERT_TRUE(waitUntilReady());
    // An exception thrown by the drawing function has to end the render with its own text, not
    // leave it waiting for the time limit.
    evaluate("window.renderMermaidDiagram = function () { throw new Error('drawing is broken'); }");
    auto result = render("flowchart TD\n  A --> B");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, Kind::error);
    EXPECT_EQ(result->message, QStringLiteral("drawing is broken"));

    evaluate("window.renderMermaidDiagram = function () {}");
    // Shortened so that the silent page is given up after half a second. The default is restored
    // right after the render, because the manager outlives this test.
    manager.setRenderTimeout(std::chrono::milliseconds(500));
    result = render("flowchart TD\n  A --> B");
    manager.setRenderTimeout(MermaidWebViewManager::defaultRenderTimeout);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, Kind::error);
    EXPECT_EQ(result->message, QStringLiteral("The diagram did not finish rendering in time."));
    // A render that ran out of time must also leave the waiting list, or it would stay there with
    // no answer to come.
    EXPECT_EQ(manager.waitingRenderCount(), 0);
}

TEST(MermaidBridge, ACrashedPageFailsItsRendersAndComesBack) {
    auto& manager = MermaidWebViewManager::shared();
    ASSERT_TRUE(waitUntilReady());
    testsupport::ConsoleCapture console;
    // With a drawing function that never answers, the render is certain to be outstanding when the
    // process is killed.
    evaluate("window.renderMermaidDiagram = function () {}");
    std::optional<MermaidWebViewManager::RenderResult> lost;
    manager.renderDiagram("flowchart TD\n  A --> B", [&](const auto& r) { lost = r; });
    const qint64 pid = manager.webView()->page()->renderProcessPid();
    // Must stop the test here: kill() with 0 would signal the test's whole process group, and with
    // -1 every process it may signal.
    ASSERT_GT(pid, 0);
    ::kill(pid_t(pid), SIGKILL); // the page's own renderer process, started by this test
    ASSERT_TRUE(waitUntil([&] { return lost.has_value(); }, engineTimeout));
    EXPECT_EQ(lost->kind, Kind::error);
    EXPECT_EQ(lost->message, QStringLiteral("The diagram renderer stopped unexpectedly. Please try again."));
    EXPECT_TRUE(console.text().contains(QStringLiteral("the diagram page stopped")));

    // The manager has to load the page anew by itself. The new document defines the real drawing
    // function again, so the stub is gone and the next render can succeed.
    ASSERT_TRUE(waitUntilReady());
    const auto again = render("flowchart TD\n  back --> again");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, Kind::success) << again->message.toStdString();
}

TEST(MermaidBridge, FailedCommandsOnlyLog) {
    auto& manager = MermaidWebViewManager::shared();
    ASSERT_TRUE(waitUntilReady());
    // Clears any drawing an earlier render left behind, so that the export finds nothing.
    evaluate("document.getElementById('stage').textContent = ''");
    testsupport::ConsoleCapture console;
    manager.exportDiagram();
    ASSERT_TRUE(waitUntil([&] { return !console.lines().isEmpty(); }));
    EXPECT_EQ(console.lines().first(), QStringLiteral("Export error: There is no diagram to export."));
    // Without the function the call throws in the page, which tests how a failing command is
    // reported.
    evaluate("delete window.zoomIn");
    manager.zoomIn();
    ASSERT_TRUE(waitUntil([&] { return console.lines().size() == 2; }));
    // Only the prefix is compared, since the rest is worded by the script engine.
    EXPECT_TRUE(console.lines()[1].startsWith(QStringLiteral("zoomIn() error: ")));
}

} // namespace
