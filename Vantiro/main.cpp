#include "shell/LaunchReport.h"
#include "shell/SingleInstance.h"
#include "common/UserSettings.h"
#include "shell/VantiroApp.h"

#include "platform/ProcessExit.h"

#include <Tapwire/Engine.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#if defined(__SANITIZE_ADDRESS__)
// Chromium inside the web engine frees some objects through a base type and keeps allocations
// past exit; the address sanitizer would stop on both, in code that is not ours.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:detect_leaks=0";
}
#endif

namespace {
int runApplication(int argc, char** argv) {
    // The viewer's web engine shares its GL contexts; this must be set before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantiro"));
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance;
    if (!instance.claim())
        return 0;

    int status = 0;
    {
        VantiroApp vantiro;
        QObject::connect(&instance, &SingleInstance::reopenRequested, &vantiro, [&vantiro] {
            vantiro.appDelegate.applicationShouldHandleReopen(VantiroApp::isWindowVisible(QStringLiteral("dock")));
        });
        QTimer::singleShot(0, &vantiro, [&vantiro] {
            vantiro.appDelegate.applicationDidFinishLaunching();
            LaunchReport::run(vantiro.service().userSettings.selectedAIProvider(), vantiro.trayIcon() != nullptr);
        });
        status = application.exec();
    }
    // The keyboard engine's thread talks to the X server: end it while the application still exists.
    Tapwire::shutdown();
    return status;
}
} // namespace

int main(int argc, char** argv) {
    exitSkippingLibraryTeardown(runApplication(argc, argv));
}
