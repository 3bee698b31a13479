// The window tests share one QApplication, as a program has one.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // The offscreen platform unless told otherwise: the build lists the tests by running this
    // program, where no display may exist.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
