#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

TEST(MainWindow, OpensOffscreenAtItsDefaultSize)
{
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_EQ(window.objectName(), QStringLiteral("main"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Brisklet"));
    EXPECT_EQ(window.size(), QSize(1240, 840));
    EXPECT_GE(window.centralWidget()->minimumWidth(), 1000);
    EXPECT_GE(window.centralWidget()->minimumHeight(), 560);
}
