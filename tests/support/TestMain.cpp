#include <QApplication>

#include <gtest/gtest.h>

// One application object for every suite; widget suites need QApplication, the rest do not mind.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantiro"));
    return RUN_ALL_TESTS();
}
