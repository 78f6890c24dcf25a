#include "ui/shell/MainWindow.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Style.h"

#include "platform/Paths.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QTemporaryDir>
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
    // Its own icon, the one the desktop entry shows, not a theme's.
    const QImage shown = window.windowIcon().pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage own = Icons::applicationIcon().pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_FALSE(own.isNull());
    EXPECT_EQ(shown, own);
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

// Where the window names the store, it says when the mail is the sample
// store's and not the user's.
TEST(MainWindow, SaysWhenItShowsTheSampleStore)
{
    struct Case {
        const char* name;
        bool sample;
    };
    for (const Case& c : {Case {"a sample home", true}, Case {"a user's home", false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        if (c.sample) {
            QFile mark(home.path() + QLatin1Char('/') + QLatin1String(Platform::sampleHomeMarkName));
            ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
        }
        Platform::setHomeDirectoryOverride(home.path());
        const auto restore = qScopeGuard([] { Platform::setHomeDirectoryOverride({}); });
        MainWindow window;
        const auto* note = window.findChild<QLabel*>(QStringLiteral("sampleStoreNote"));
        ASSERT_EQ(note != nullptr, c.sample);
        if (note) {
            EXPECT_TRUE(note->text().startsWith(QStringLiteral("正在使用示例邮件库"))) << note->text().toStdString();
        }
    }
}
