#include "common/UserSettings.h"
#include "onboarding/ClearVideoPlayer.h"
#include "shell/DesktopNotice.h"
#include "shell/LaunchClock.h"
#include "shell/LaunchReport.h"
#include "shell/SingleInstance.h"
#include "shell/VantiroApp.h"

#include "platform/Console.h"
#include "platform/Defaults.h"
#include "platform/DesktopSession.h"
#include "platform/ProcessExit.h"
#include "platform/StallMonitor.h"

#include "VantiroVersion.h"

#include <Tapwire/Engine.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Chromium inside the web engine frees some objects through a base type and keeps allocations
// past exit; the address sanitizer would stop on both, in code that is not ours.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:detect_leaks=0";
}
#endif

namespace {
void nameTheApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("Vantiro"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTIRO_VERSION));
}

// Qt's own options (QGuiApplication, QApplication, xcb), which the application object reads.
const QStringList& qtOptions() {
    static const QStringList names{QStringLiteral("platform"),      QStringLiteral("platformpluginpath"),
                                   QStringLiteral("platformtheme"), QStringLiteral("plugin"),
                                   QStringLiteral("qmljsdebugger"), QStringLiteral("qwindowgeometry"),
                                   QStringLiteral("qwindowicon"),   QStringLiteral("qwindowtitle"),
                                   QStringLiteral("reverse"),       QStringLiteral("session"),
                                   QStringLiteral("testability"),   QStringLiteral("display"),
                                   QStringLiteral("geometry"),      QStringLiteral("name"),
                                   QStringLiteral("title"),         QStringLiteral("visual"),
                                   QStringLiteral("ncols"),         QStringLiteral("cmap"),
                                   QStringLiteral("nograb"),        QStringLiteral("dograb"),
                                   QStringLiteral("sync"),          QStringLiteral("style"),
                                   QStringLiteral("stylesheet"),    QStringLiteral("widgetcount")};
    return names;
}
bool isQtOption(const QString& name) {
    return qtOptions().contains(name);
}

// --help and --version print and end the process before anything else starts (no display is
// needed for them), and --toggle hands its request to the running instance; an option that neither
// Vantiro nor Qt knows ends it with the reason. Qt's own options are left to Qt, as before.
std::optional<int> answerCommandLine(int argc, char** argv) {
    if (argc < 2)
        return std::nullopt;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions); // -platform, -display
    parser.setApplicationDescription(QStringLiteral("A voice and text assistant for the desktop."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption toggle(
        QStringLiteral("toggle"),
        QStringLiteral("Start listening in the running Vantiro, or stop and send the request when it is listening "
                       "(for a desktop keyboard shortcut where the voice key cannot be held)."));
    parser.addOption(toggle);
    parser.parse(arguments);
    // --help-all, which --help lists, is --help with the options Qt reads itself.
    const bool helpAll = parser.isSet(QStringLiteral("help-all"));
    const bool printsHelp = parser.isSet(help) || helpAll;
    QStringList unknown;
    for (const QString& name : parser.unknownOptionNames()) {
        if (!isQtOption(name))
            unknown << name;
    }
    if (!unknown.isEmpty() && !printsHelp && !parser.isSet(version)) {
        const QString text =
            QStringLiteral("Vantiro: unknown option '%1'. See 'Vantiro --help'.\n").arg(unknown.first());
        std::fputs(text.toLocal8Bit().constData(), stderr);
        return 2;
    }
    if (parser.isSet(toggle) && !printsHelp && !parser.isSet(version)) {
        QCoreApplication core(argc, argv);
        nameTheApplication();
        switch (SingleInstance().sendToggle()) {
        case SingleInstance::Delivery::taken:
            return 0;
        // Also on the desktop: a key bound to the command shows nothing of stderr.
        case SingleInstance::Delivery::nobody:
            std::fputs("Vantiro is not running: start it first, then run 'Vantiro --toggle' again.\n", stderr);
            DesktopNotice::post(QStringLiteral("Vantiro is not running"),
                                QStringLiteral("Start Vantiro first, then use the shortcut again."));
            return 1;
        case SingleInstance::Delivery::unanswered:
            std::fputs("Vantiro did not answer the toggle in time.\n", stderr);
            DesktopNotice::post(QStringLiteral("Vantiro did not answer"),
                                QStringLiteral("The running Vantiro did not take the shortcut in time."));
            return 1;
        }
        return 1;
    }
    if (!printsHelp && !parser.isSet(version))
        return std::nullopt; // no application object was made: the real one comes next
    QCoreApplication core(argc, argv);
    nameTheApplication();
    QString text = printsHelp ? parser.helpText()
                              : QCoreApplication::applicationName() + QLatin1Char(' ') +
                                    QCoreApplication::applicationVersion() + QLatin1Char('\n');
    if (helpAll)
        text += QStringLiteral("\nQt's own options, passed to Qt (see the Qt documentation):\n  -") +
                qtOptions().join(QStringLiteral("\n  -")) + QLatin1Char('\n');
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return 0;
}

// Lines of the settings file that could not be read were left out (and named on the console):
// the user is told once, in a window that waits for nobody.
void tellOfDroppedSettings() {
    const QString notice = Defaults::standard().takeDamageNotice();
    if (notice.isEmpty())
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Vantiro Settings"), notice);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

// SIGTERM, SIGINT and SIGHUP end the run as "Quit" does, so that what it holds is cleaned up (the
// instance socket, the media back end's temporary copies); the handler only writes to a pipe.
int terminationPipe[2] = {-1, -1};
void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(terminationPipe[1], &byte, 1);
}
void quitOnTerminationSignals() {
    if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char drained[16];
        while (::read(terminationPipe[0], drained, sizeof drained) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

bool hasPlatformArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-platform" || argument == "--platform" || argument.startsWith("-platform=") ||
            argument.startsWith("--platform="))
            return true;
    }
    return false;
}

// Every change to the environment is made here, before the application starts any thread: glibc's
// getenv does not guard against a concurrent setenv, which may move the variables' array away
// under a reader (the accessibility library reads it on its own thread, in the middle of a run).
void settleEnvironment() {
    // Before any media object: the onboarding's video needs the multimedia back end it plays with.
    ClearVideoPlayer::chooseMediaBackend();
    // The web engine sets this one whenever it starts, which may be long after the start. Already
    // present, it is replaced where it stands; new, it would grow the array under a reader.
    if (!qEnvironmentVariableIsSet("force_s3tc_enable"))
        qputenv("force_s3tc_enable", "true");
}

int runApplication(int argc, char** argv) {
    settleEnvironment();
    // On GNOME under Wayland the program runs on Xwayland. Said on the command line that only Qt
    // reads, so the programs we start choose their own platform, and the environment stays as it is.
    const std::optional<QString> platform =
        DesktopSession::qtPlatformFor(DesktopSession::current(), qEnvironmentVariable("QT_QPA_PLATFORM"),
                                      hasPlatformArgument(argc, argv), qEnvironmentVariable("DISPLAY"));
    std::vector<char*> arguments(argv, argv + argc);
    QByteArray platformOption = "-platform";
    QByteArray platformName = platform ? platform->toLatin1() : QByteArray();
    if (platform)
        arguments.insert(arguments.begin() + 1, {platformOption.data(), platformName.data()});
    arguments.push_back(nullptr);
    int argumentCount = int(arguments.size()) - 1;
    // No Qt::AA_ShareOpenGLContexts here: set before the application, it makes a GL context (and
    // loads the GL driver) at start. The viewer sets it up when its web engine is first loaded.
    QApplication application(argumentCount, arguments.data());
    nameTheApplication();
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance;
    if (!instance.claim())
        return 0;
    quitOnTerminationSignals();

    int status = 0;
    {
        VantiroApp vantiro;
        QObject::connect(&instance, &SingleInstance::reopenRequested, &vantiro, [&vantiro] {
            vantiro.appDelegate.applicationShouldHandleReopen(VantiroApp::isWindowVisible(QStringLiteral("dock")));
        });
        QObject::connect(&instance, &SingleInstance::toggleRequested, &vantiro, [&vantiro] {
            VantiroService& service = vantiro.service();
            if (!service.isInitialized()) {
                Console::line(QStringLiteral("⚠️ Vantiro: 'Vantiro --toggle' does nothing until the set-up in the "
                                             "Vantiro window is complete."));
                // A key bound to the command shows nothing of this console.
                DesktopNotice::postWithoutWaiting(QStringLiteral("Vantiro is not set up yet"),
                                                  QStringLiteral("Finish the set-up in the Vantiro window, then use "
                                                                 "the shortcut again."));
                return;
            }
            service.hotkeyManager.toggleVoice();
        });
        StallMonitor::startIfAsked(&vantiro);
        // The launch began at exec: loading the libraries and making the application object are
        // part of the 1.0 s before the launch callback, not in front of it.
        vantiro.appDelegate.sinceLaunchStarted = [] {
            return LaunchClock::sinceProcessStart().value_or(std::chrono::milliseconds(0));
        };
        // The start-up report follows the launch callback, which starts the service once the set-up
        // is done: whoever reads the report (a key bound to --toggle, a script) finds it running.
        vantiro.appDelegate.onLaunched = [&vantiro, launched = std::move(vantiro.appDelegate.onLaunched)] {
            if (launched)
                launched();
            LaunchReport::run(vantiro.service().userSettings.selectedAIProvider(), vantiro.trayIcon() != nullptr,
                              vantiro.appDelegate.overlayWindow != nullptr);
            tellOfDroppedSettings();
        };
        QTimer::singleShot(0, &vantiro, [&vantiro] { vantiro.appDelegate.applicationDidFinishLaunching(); });
        status = application.exec();
    }
    // The keyboard engine's thread talks to the X server: end it while the application still exists.
    Tapwire::shutdown();
    return status;
}
} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> answered = answerCommandLine(argc, argv))
        return *answered;
    exitSkippingLibraryTeardown(runApplication(argc, argv));
}
