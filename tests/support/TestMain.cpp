#include "platform/ProcessExit.h"

#include <QApplication>
#include <QElapsedTimer>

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
        // Work a test left to the event loops (a refused connection's clean-up, deferred deletions)
        // finishes before the application goes, so the leak check sees only what was really lost.
        QElapsedTimer drain;
        drain.start();
        while (drain.elapsed() < 100) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    exitSkippingLibraryTeardown(result);
}
