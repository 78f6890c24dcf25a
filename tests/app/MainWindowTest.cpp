#include "ui/shell/MainWindow.h"
#include "ui/kit/Style.h"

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

TEST(MainWindow, EveryTextItShowsIsOnTheTypeScale)
{
    // The window as the application styles it: the sheet's text styles and
    // the kit's own fonts must all land on the scale, and every text style a
    // view names must be one the kit knows.
    Style::install(*qApp);
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QList<int> scale = Style::typeScale();
    int checked = 0;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        widget->ensurePolished();
        const QString name = widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                             : widget->objectName();
        SCOPED_TRACE(name.toStdString());
        const QVariant textStyle = widget->property("twText");
        if (textStyle.isValid()) {
            EXPECT_GT(Style::textStyleSize(textStyle.toString()), 0) << textStyle.toString().toStdString();
        }
        const int pixels = widget->font().pixelSize();
        EXPECT_TRUE(scale.contains(pixels)) << pixels;
        ++checked;
    }
    EXPECT_GT(checked, 50);
}
