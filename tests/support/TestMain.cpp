#include <QApplication>

#include <gtest/gtest.h>

// One application object for every suite; widget suites need QApplication, the rest do not mind.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (as ctest's discovery does) needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantiro"));
    return RUN_ALL_TESTS();
}
