// Every page of the real window at its smallest size and at its default one,
// on a store with mail scanned and archived: no text is cut off. A text fits
// its widget or is shortened with an ellipsis; a label or button whose text
// needs more room than it has shows it cut mid-character, which this walk
// finds. Key facts (the library's count) are never shortened.
#include "ui/library/ArchiveLibraryView.h"
#include "ui/library/LibraryFilterStrip.h"
#include "ui/mainwindow/ArchiveProgressViews.h"
#include "ui/mainwindow/ContentView.h"
#include "state/CorvaneViewModel.h"
#include "ui/kit/SheetHost.h"
#include "ui/shell/MainWindow.h"

#include "platform/Preferences.h"
#include "state/library/LibraryStore.h"
#include "support/MailStoreBuilder.h"
#include "support/ScopedAppSupport.h"
#include "support/JobWaits.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString wang = QStringLiteral("5A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
const QString emily = QStringLiteral("6B2C3D4E-5F6A-4B7C-9D8E-0F1A2B3C4D5E");

Fixtures::KitMessage mail(const QString& subject, int year, int day, const QString& to)
{
    Fixtures::KitMessage m;
    m.subject = subject;
    m.date = QDateTime(QDate(year, 3, day), QTime(9, 30), Qt::UTC);
    m.to = {{QString(), to}};
    m.body = subject + QStringLiteral("\n\n请在周五前确认。");
    return m;
}

// Where a widget's text does not fit it: empty when it fits.
QString clipping(QWidget* widget)
{
    constexpr int slack = 1;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->text().isEmpty() || !label->pixmap().isNull())
            return {};
        const QRect room = label->contentsRect();
        if (label->wordWrap()) {
            if (label->heightForWidth(label->width()) > label->height() + slack)
                return QStringLiteral("wraps to more lines than it has room for");
            return {};
        }
        const QSize needed = label->sizeHint();
        if (needed.width() > label->width() + slack)
            return QStringLiteral("needs %1 px, has %2").arg(needed.width()).arg(room.width());
        if (label->fontMetrics().height() > label->height() + slack)
            return QStringLiteral("is lower than a line");
        return {};
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        if (button->text().isEmpty())
            return {};
        const QSize needed = button->sizeHint();
        if (needed.width() > button->width() + slack)
            return QStringLiteral("needs %1 px, has %2").arg(needed.width()).arg(button->width());
        return {};
    }
    return {};
}

// Where a widget runs past the right edge of what shows it (the window, or
// the view of the scrolling area it lies in, which does not scroll sideways):
// empty when it does not.
QString cutAtTheRight(QWidget* widget, QWidget* window)
{
    constexpr int slack = 1;
    for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        const bool view = up->parentWidget() && qobject_cast<QAbstractScrollArea*>(up->parentWidget())
                          && static_cast<QAbstractScrollArea*>(up->parentWidget())->viewport() == up;
        if (!view && up != window)
            continue;
        const int right = widget->mapTo(up, QPoint(widget->width(), 0)).x();
        if (right > up->width() + slack)
            return QStringLiteral("runs %1 px past the right edge").arg(right - up->width());
        if (up == window)
            break;
    }
    return {};
}

// Every visible text of the window's page that is cut off, with its place.
QStringList clippedTexts(QWidget* window)
{
    QStringList faults;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->width() <= 0 || widget->height() <= 0)
            continue;
        QString why = clipping(widget);
        if (why.isEmpty() && (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget)))
            why = cutAtTheRight(widget, window);
        if (why.isEmpty())
            continue;
        // The widget's name, or its nearest named ancestor's.
        QString name = widget->objectName();
        for (QWidget* up = widget->parentWidget(); name.isEmpty() && up; up = up->parentWidget()) {
            if (!up->objectName().isEmpty())
                name = up->objectName() + QStringLiteral(" › ") + QString::fromLatin1(widget->metaObject()->className());
        }
        const QString text = qobject_cast<QLabel*>(widget) ? static_cast<QLabel*>(widget)->text()
                                                            : static_cast<QAbstractButton*>(widget)->text();
        faults << QStringLiteral("%1 “%2” %3").arg(name, text.left(60), why);
    }
    return faults;
}

// A page shown may ask its stores for figures: its texts are read once the
// jobs have answered (however long a busy machine makes them take) and the
// layout has followed them.
bool settle(const CorvaneViewModel& model)
{
    if (!QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs))
        return false;
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QTest::qWait(30);
    }
    return true;
}

class EverySize : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(destination.isValid());
        Fixtures::MailStoreBuilder builder(home.path());
        builder.systemAccount({.identifier = wang, .username = QStringLiteral("wang.xiaoming.longname@example.com.cn"),
                               .description = QStringLiteral("IMAP")})
            .systemAccount({.identifier = emily, .username = QStringLiteral("emily.carter@example.com"),
                            .description = QStringLiteral("IMAP")});
        const QString wangAddress = QStringLiteral("wang.xiaoming.longname@example.com.cn");
        builder.account(wang, {.emailAddress = wangAddress}).mailbox(QStringLiteral("INBOX"));
        for (int i = 1; i <= 6; ++i)
            builder.message(mail(QStringLiteral("季度报告：请在周五前确认预算与排期（第 %1 版）").arg(i), 2018 + i % 4, i, wangAddress));
        builder.mailbox(QStringLiteral("项目资料与往来文件"));
        for (int i = 1; i <= 4; ++i)
            builder.message(mail(QStringLiteral("Re: 项目排期 %1").arg(i), 2020, i + 10, wangAddress));
        const QString emilyAddress = QStringLiteral("emily.carter@example.com");
        builder.account(emily, {.emailAddress = emilyAddress}).mailbox(QStringLiteral("INBOX"));
        for (int i = 1; i <= 3; ++i)
            builder.message(mail(QStringLiteral("Quarterly report %1").arg(i), 2022, i, emilyAddress));
        builder.build();
        environment.homeDirectory = home.path();
        environment.applicationSupportDirectory = appSupport.path();
        environment.preferences = &preferences;
        preferences.setValue(QLatin1String(PreferenceKeys::transferDestination), destination.path());
    }

    QTemporaryDir home;
    QTemporaryDir destination;
    Fixtures::ScopedAppSupport appSupport;
    Platform::InMemoryPreferences preferences;
    CorvaneEnvironment environment;
};

TEST_F(EverySize, NoTextIsCutOffOnAnyPageAtTheSmallestOrTheDefaultSize)
{
    MainWindow window(environment);
    window.resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ContentView& content = *window.content();
    CorvaneViewModel& model = content.viewModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.scanRunStore().availableAccounts().size() == 2; },
                                Fixtures::jobsAnswerWithinMs));
    content.startScanFromSidebar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.scanRunStore().state() == MailScanState::finished(); },
                                Fixtures::jobsAnswerWithinMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));

    // Archive every candidate, so the library and the overview have mail.
    QSet<QString> ids;
    for (const MailMessageRecord& candidate : model.runsStore().candidates())
        ids.insert(candidate.id);
    ASSERT_FALSE(ids.isEmpty());
    model.runsStore().setSelectedArchiveMessageIDs(ids);
    content.openArchiveSettings(false, true);
    QWidget* sheet = content.archiveSheetHost().sheet();
    ASSERT_NE(sheet, nullptr);
    auto* start = sheet->findChild<QPushButton*>(QStringLiteral("archiveButton"));
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, Fixtures::jobsAnswerWithinMs));
    start->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* result = window.findChild<ArchiveResultView*>();
            return result && result->isVisible();
        },
        Fixtures::jobsAnswerWithinMs));
    content.archiveSheetHost().close();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model.runningJobCount() == 0 && !model.libraryStore().archivedEntries().isEmpty(); },
        Fixtures::jobsAnswerWithinMs));

    // 1000 × 661 with the menu bar of the desktop (offscreen draws a lower one).
    // The library filtered to the location, so its filter shows the
    // location's name (longer than "全部位置").
    model.libraryStore().setLibraryLocationFilter(destination.path());
    const QSize smallest = window.minimumSize();
    EXPECT_EQ(smallest.width(), 1000);
    EXPECT_LE(smallest.height(), 661);
    struct Size {
        const char* name;
        QSize size;
    };
    for (const Size& size : {Size {"smallest", smallest}, Size {"default", QSize(MainWindow::defaultWidth, MainWindow::defaultHeight)}}) {
        window.resize(size.size);
        for (const MainContentMode page : allMainContentModes) {
            SCOPED_TRACE((QString::fromLatin1(size.name) + QLatin1Char(' ') + toString(page)).toStdString());
            content.setMainContentMode(page);
            ASSERT_TRUE(settle(model));
            const QStringList faults = clippedTexts(&window);
            EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
            // The library's filters show their choice whole ("全部位置", not "全…置").
            for (const LibraryFilterPill* pill : window.findChildren<LibraryFilterPill*>()) {
                if (!pill->isVisible())
                    continue;
                QStringList shown;
                for (const QLabel* label : pill->findChildren<QLabel*>())
                    shown << label->text();
                EXPECT_TRUE(shown.contains(pill->facts().title)) << shown.join(u'|').toStdString();
            }
            // The library's header shows its subtitle whole, on two lines where one is too narrow.
            if (page == MainContentMode::archiveLibrary) {
                auto* subtitle = window.findChild<QLabel*>(QStringLiteral("librarySubtitle"));
                ASSERT_NE(subtitle, nullptr);
                EXPECT_EQ(subtitle->text().replace(u'\n', QStringLiteral(" · ")), subtitle->toolTip());
            }
        }
    }

    // The library's header keeps its count whole at the default size.
    window.resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
    content.openArchiveLibrary();
    ASSERT_TRUE(settle(model));
    auto* subtitle = window.findChild<QLabel*>(QStringLiteral("librarySubtitle"));
    ASSERT_NE(subtitle, nullptr);
    const QString count = QString::number(model.libraryStore().archivedEntries().size()) + QStringLiteral(" 封");
    EXPECT_TRUE(subtitle->text().contains(count)) << subtitle->text().toStdString();
}

} // namespace
