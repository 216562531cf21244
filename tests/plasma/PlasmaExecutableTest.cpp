// The real executable under KWin on Wayland (tests/plasma/kwin-session), as a user meets it there
// once Vantiro's package is installed: a fresh home, the key in the session's keyring, an
// OpenAI-format server on 127.0.0.1, a recording played into a pipe microphone, `Vantiro --toggle`
// in place of the hotkeys, and a Wayland-native GTK editor in front.
#include "ExecutableRun.h"
#include "GtkWindow.h"
#include "TestPaths.h"

#include "linux/KWinFakeInput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;
using testsupport::CannedReply;
using testsupport::field;
using testsupport::toolCall;
using testsupport::waitUntil;

namespace {

using swaytest::GtkWindow;

const QString kKey = QStringLiteral("sk-plasma-0123456789");
const QString kRecording = QStringLiteral(VANTIRO_POCKETSPHINX_DATADIR "/test/data/goforward.raw");

class PlasmaExecutable : public testsupport::ExecutableRun {
protected:
    PlasmaExecutable() : ExecutableRun(testsupport::buildPath(VANTIRO_EXECUTABLE)) { pressBy = Press::Toggle; }

    void SetUp() override {
        // Needs KWin; the test command runs it. Never a silent pass without it.
        ASSERT_EQ(qEnvironmentVariable("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"))
            << "no KWin session: run the suite through scripts/test-env (its plasma resource)";
        installDesktopEntry();
        if (HasFatalFailure())
            return;
        waitUntilKWinReadTheEntries();
        if (HasFatalFailure())
            return;
        prepareRun(kRecording, QStringLiteral("plasma"), kKey);
        if (HasFatalFailure() || IsSkipped())
            return;
        QProcessEnvironment env = programEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM")); // chosen by Vantiro itself, as for a user
        launch(env);
        if (HasFatalFailure())
            return;
        // The start-up report comes once the service has started: a toggle from then on is taken.
        ASSERT_TRUE(waitUntil([this] { return said(QStringLiteral("no system tray is running")); }, 60s))
            << output.toStdString();
        warmUp();
    }

    // The package's desktop entry with the built executable's path, where KWin looks for the
    // interfaces a program may use (the session's data folder, which KWin reads).
    void installDesktopEntry() {
        QFile packaged(testsupport::sourcePath("packaging/com.vantiro.Vantiro.desktop.in"));
        ASSERT_TRUE(packaged.open(QIODevice::ReadOnly));
        QByteArray text = packaged.readAll();
        ASSERT_TRUE(text.contains("\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n"))
            << "the packaged desktop entry asks KWin for no fake input";
        text.replace("\nExec=@CMAKE_INSTALL_FULL_BINDIR@/Vantiro\n",
                     "\nExec=" + QFileInfo(testsupport::buildPath(VANTIRO_EXECUTABLE)).canonicalFilePath().toUtf8() +
                         "\n");
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile entry(folder + QStringLiteral("/com.vantiro.Vantiro.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        ASSERT_EQ(entry.write(text), text.size());
    }

    // A user starts Vantiro well after its package went in. KWin 6 may not have read an entry
    // written a moment ago (Vantiro started at once was refused fake input there): an entry of this
    // test's own, written after Vantiro's, tells when KWin has read them.
    void waitUntilKWinReadTheEntries() {
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
        QFile entry(folder + QStringLiteral("/vantiro-plasma-executable-test.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        const QByteArray text = "[Desktop Entry]\nType=Application\nName=Plasma executable test\nExec=" +
                                QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().toUtf8() +
                                "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n";
        ASSERT_EQ(entry.write(text), text.size());
        entry.close();
        ASSERT_TRUE(waitUntil([] { return KWinFakeInput::connect() != nullptr; }, 30s))
            << "KWin never took in the desktop entries written for this test";
    }

    std::optional<testsupport::RecordedRequest> request() {
        if (!waitUntil([&] { return server.requestCount() >= base + 1; }, 60s))
            return std::nullopt;
        return server.requests()[base];
    }
};

// The start-up report names nothing of Plasma's as missing: data control, fake input, the layer
// shell and the portal's global shortcuts give all of it here.
TEST_F(PlasmaExecutable, TheStartUpReportNamesNothingOfPlasmaAsMissing) {
    EXPECT_FALSE(said(QStringLiteral("on Plasma (platform"))) << output.toStdString();
    EXPECT_FALSE(said(QStringLiteral("global hotkeys"))) << output.toStdString();
    EXPECT_FALSE(said(QStringLiteral("Global hotkeys are not available"))) << output.toStdString();
    EXPECT_FALSE(said(QStringLiteral("the cursor sparkle"))) << output.toStdString();
    EXPECT_FALSE(said(QStringLiteral("copy and paste keystrokes"))) << output.toStdString();
    EXPECT_FALSE(said(QStringLiteral("no X11 display"))) << output.toStdString();
    // No Plasma panel runs in this session: the report says that too.
    EXPECT_TRUE(said(QStringLiteral("no system tray is running: start Vantiro again to open its window")))
        << output.toStdString();
    expectNoSanitizerReport();
}

// In a Wayland-native GTK editor: the first toggle listens and sends nothing, the second sends one
// request carrying the highlighted text, and the answer replaces the highlight byte for byte.
TEST_F(PlasmaExecutable, AToggledRequestCarriesTheHighlightAndItsAnswerIsPastedBack) {
    const QString highlighted = QStringLiteral("Der markierte Satz — ✓ 東京");
    const QString answer = QStringLiteral("Antwort: Grüße aus Köln ½ — “quoted” & <b> 🎉");
    GtkWindow editor(QStringLiteral("Editor on Plasma"), highlighted);
    ASSERT_TRUE(editor.says(QStringLiteral("SELECTED"))) << editor.errors().toStdString();
    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("write"), {{"text", answer}})});
    std::optional<size_t> whileListening;
    speak([&] { whileListening = server.requestCount(); });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(whileListening.has_value());
    EXPECT_EQ(*whileListening, base) << "a request went out before the second toggle";

    const std::optional<testsupport::RecordedRequest> sent = request();
    ASSERT_TRUE(sent.has_value()) << "the second toggle sent no request\n" << (said({}), output.toStdString());
    EXPECT_EQ(sent->header("Authorization"), "Bearer " + kKey.toStdString());
    const QString user = testsupport::userMessage(*sent);
    EXPECT_EQ(field(user, QStringLiteral("selected"), QStringLiteral("context")), highlighted) << user.toStdString();
    EXPECT_TRUE(user.contains(QStringLiteral("Editor on Plasma"))) << user.toStdString();

    EXPECT_TRUE(editor.shows(answer)) << editor.text().value_or(QStringLiteral("(nothing)")).toStdString() << "\n"
                                      << (said({}), output.toStdString());
    EXPECT_EQ(server.requestCount(), base + 1);
    expectNoSanitizerReport();
}

} // namespace
