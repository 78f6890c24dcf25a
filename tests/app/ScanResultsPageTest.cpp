// The scan-results page in the real window: a scan from the sidebar switches
// to it, a click on a row selects the message and the detail shows it.
#include "ui/shell/MainWindow.h"
#include "ui/mainwindow/ContentView.h"
#include "state/CorvaneViewModel.h"
#include "ui/overview/MessageDetailView.h"
#include "ui/overview/ScanResultsView.h"

#include "platform/Preferences.h"
#include "state/scan/ScanMessageListModel.h"
#include "support/MailStoreBuilder.h"
#include "support/ScopedAppSupport.h"

#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString account = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");

Fixtures::KitMessage mail(const QString& subject, int year)
{
    Fixtures::KitMessage m;
    m.subject = subject;
    m.date = QDateTime(QDate(year, 4, 2), QTime(9, 0), Qt::UTC);
    m.to = {{QStringLiteral("Zhang"), QStringLiteral("zhang.wei@example.cn")}, {QString(), QStringLiteral("li@example.cn")}};
    return m;
}

} // namespace

TEST(ScanResultsPage, AScanShowsItsMessagesAndAClickedRowInTheDetail)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    Fixtures::MailStoreBuilder builder(home.path());
    builder.systemAccount({.identifier = account, .username = QStringLiteral("zhang.wei@example.cn"), .description = QStringLiteral("IMAP")});
    builder.account(account, {.emailAddress = QStringLiteral("zhang.wei@example.cn")})
        .mailbox(QStringLiteral("INBOX"))
        .message(mail(QStringLiteral("季度报告"), 2021))
        .message(mail(QStringLiteral("年会通知"), 2022))
        .message(mail(QStringLiteral("项目排期"), 2019));
    builder.build();
    Fixtures::ScopedAppSupport appSupport;
    Platform::InMemoryPreferences preferences;
    CorvaneEnvironment environment;
    environment.homeDirectory = home.path();
    environment.applicationSupportDirectory = appSupport.path();
    environment.preferences = &preferences;

    MainWindow window(environment);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ContentView& content = *window.content();
    CorvaneViewModel& model = content.viewModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, 30000));

    content.startScanFromSidebar();
    ASSERT_EQ(content.mainContentMode(), MainContentMode::scanResults);
    auto* page = qobject_cast<ScanResultsView*>(content.page(MainContentMode::scanResults));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model.runningJobCount() == 0 && model.scanListStore().visibleMessages().size() == 3; }, 30000));
    page->flushUpdates();

    // The header counts the scan; the list shows its rows, newest first.
    EXPECT_EQ(page->shownFacts()->header.title, QStringLiteral("扫描结果"));
    EXPECT_TRUE(page->shownFacts()->header.subtitle.startsWith(QStringLiteral("来自 Apple Mail 本地扫描 · 3 封 · ")));
    EXPECT_EQ(page->shownFacts()->count.text, QStringLiteral("3 封"));
    QListView* list = page->messageList();
    ASSERT_TRUE(list->isVisible());
    ASSERT_EQ(list->model()->rowCount(), 3);
    EXPECT_EQ(list->model()->index(0, 0).data(ScanMessageListModel::subjectRole).toString(), QStringLiteral("年会通知"));

    // A click on the third row selects its message; the detail shows it.
    const QModelIndex third = list->model()->index(2, 0);
    const QRect rect = list->visualRect(third);
    ASSERT_TRUE(rect.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    EXPECT_EQ(model.scanListStore().selectedMessage()->subject, QStringLiteral("项目排期"));
    page->flushUpdates();
    MessageDetailView* detail = page->detailView();
    ASSERT_TRUE(detail->isVisible());
    auto* subject = detail->findChild<QLabel*>(QStringLiteral("detailSubject"));
    ASSERT_NE(subject, nullptr);
    EXPECT_TRUE(subject->isVisible());
    EXPECT_EQ(subject->text(), QStringLiteral("项目排期"));
    auto* file = detail->findChild<QWidget*>(QStringLiteral("detailFileLine"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(page->homeSelection().ids(), QSet<QString>({third.data(ScanMessageListModel::idRole).toString()}));

    // Its body preview is read in the background: once it is in (and
    // nothing else changed meanwhile), the detail shows it, not "loading".
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, 30000));
    const QString body = Fixtures::KitMessage().body;
    ASSERT_EQ(model.scanListStore().selectedMessage()->preview, body);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* preview = detail->findChild<QLabel*>(QStringLiteral("detailPreview"));
            return preview && preview->text() == body;
        },
        5000));
}
