// The window tests share one QApplication, as a program has one.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Off screen unless a platform is asked for: CTest lists the tests by running this program
    // at build time, where there may be no display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
