#include "platform/ProcessExit.h"
#include "platform/Workers.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

// One application object for every suite; widget suites need QApplication, the rest do not mind.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (as ctest's discovery does) needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Vantiro"));
        result = RUN_ALL_TESTS();
        // A filter that names no test (a renamed test its suite still lists) fails, not passes.
        if (::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
            std::fprintf(stderr, "No test matches the filter '%s'.\n", ::testing::GTEST_FLAG(filter).c_str());
            result = 1;
        }
        // Work a test left to the event loops (a refused connection's clean-up, deferred deletions)
        // finishes before the application goes, so the leak check sees only what was really lost.
        // The rounds stop once a pass finds nothing to do; the bound only stops a timer that
        // fires at once for ever.
        QAbstractEventDispatcher* dispatcher = QCoreApplication::eventDispatcher();
        const auto drain = [dispatcher] {
            for (int round = 0, idle = 0; round < 10000 && idle < 2; ++round) {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                idle = dispatcher->processEvents(QEventLoop::AllEvents) ? 0 : idle + 1;
            }
        };
        drain();
        // A coroutine a test left suspended on a short timer (a capture's copy delay) or on a worker's
        // result resumes only when that fires: let those end, up to the longest such delay, and
        // let the workers finish, so that their frames are freed rather than reported as leaks.
        QEventLoop inFlight;
        QTimer::singleShot(std::chrono::milliseconds(250), &inFlight, &QEventLoop::quit);
        inFlight.exec();
        QThreadPool::globalInstance()->waitForDone(5000);
        workers()->waitForDone(5000);
        drain();
        // The application ends as a program's does, through its event loop: what is bound to its
        // end (the web engine's pages, which must go before the engine's profile) runs while it
        // still exists.
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        app.exec();
    }
    exitSkippingLibraryTeardown(result);
}
