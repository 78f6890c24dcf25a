// The scan-results page in the real window: a scan from the sidebar switches
// to it, a click on a row selects the message and the detail shows it.
#include "ui/shell/MainWindow.h"
#include "ui/mainwindow/ContentView.h"
#include "state/CorvaneViewModel.h"
#include "ui/overview/MessageDetailView.h"
#include "ui/overview/ScanResultsView.h"
#include "ui/kit/StatusViews.h"
#include "ui/kit/Style.h"

#include "platform/MailApplication.h"
#include "platform/Preferences.h"
#include "platform/Workspace.h"
#include "state/scan/ScanMessageListModel.h"
#include "support/MailStoreBuilder.h"
#include "support/JobWaits.h"
#include "support/ScopedAppSupport.h"
#include "support/ScopedMailApplication.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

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

// A home with one account's inbox of these messages, an application folder
// and preferences of the test's own.
struct StoreHome {
    QTemporaryDir home;
    Fixtures::ScopedAppSupport appSupport;
    Platform::InMemoryPreferences preferences;
    Fixtures::BuiltMailStore built;

    explicit StoreHome(const QList<Fixtures::KitMessage>& messages)
    {
        Fixtures::MailStoreBuilder builder(home.path());
        builder.systemAccount({.identifier = account,
                               .username = QStringLiteral("zhang.wei@example.cn"),
                               .description = QStringLiteral("IMAP")});
        auto& inbox = builder.account(account, {.emailAddress = QStringLiteral("zhang.wei@example.cn")})
                          .mailbox(QStringLiteral("INBOX"));
        for (const Fixtures::KitMessage& message : messages)
            inbox.message(message);
        built = builder.build();
    }

    CorvaneEnvironment environment()
    {
        CorvaneEnvironment environment;
        environment.homeDirectory = home.path();
        environment.applicationSupportDirectory = appSupport.path();
        environment.preferences = &preferences;
        return environment;
    }
};

} // namespace

TEST(ScanResultsPage, AScanShowsItsMessagesAndAClickedRowInTheDetail)
{
    StoreHome store({mail(QStringLiteral("季度报告"), 2021), mail(QStringLiteral("年会通知"), 2022),
                     mail(QStringLiteral("项目排期"), 2019)});
    ASSERT_TRUE(store.home.isValid());
    // The window's own type scale: the subject in its large title.
    Style::install(*qApp);

    MainWindow window(store.environment());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ContentView& content = *window.content();
    CorvaneViewModel& model = content.viewModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));

    content.startScanFromSidebar();
    ASSERT_EQ(content.mainContentMode(), MainContentMode::scanResults);
    auto* page = qobject_cast<ScanResultsView*>(content.page(MainContentMode::scanResults));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model.runningJobCount() == 0 && model.scanListStore().visibleMessages().size() == 3; },
        Fixtures::jobsAnswerWithinMs));
    page->flushUpdates();

    // The header counts the scan; the list shows its rows, newest first.
    EXPECT_EQ(page->shownFacts()->header.title, QStringLiteral("扫描结果"));
    // Off the Mac the store is a copy of a Mac's, and the header says so.
    EXPECT_TRUE(page->shownFacts()->header.subtitle.startsWith(
        Platform::hasMailApplication() ? QStringLiteral("来自 Apple Mail 本地扫描 · 3 封 · ")
                                       : QStringLiteral("来自 Mac 上 Apple Mail 数据的副本 · 3 封 · ")))
        << page->shownFacts()->header.subtitle.toStdString();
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));
    const QString body = Fixtures::KitMessage().body;
    ASSERT_EQ(model.scanListStore().selectedMessage()->preview, body);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* preview = detail->findChild<QLabel*>(QStringLiteral("detailPreview"));
            return preview && preview->text() == body;
        },
        Fixtures::jobsAnswerWithinMs));

    // At every size of the window the subject keeps room for eight of its
    // characters a line: beside the date where that leaves it (the default
    // size), else with the date under it (the smallest), never broken every
    // few characters inside its words.
    struct Size {
        const char* name;
        QSize size;
        bool dateBeside;
    };
    for (const Size& size : {Size {"smallest", window.minimumSize(), false},
                             Size {"default", QSize(MainWindow::defaultWidth, MainWindow::defaultHeight), true}}) {
        SCOPED_TRACE(size.name);
        window.resize(size.size);
        QTest::qWait(50);
        // Found again: the detail is built anew whenever what it shows changes.
        auto* shownSubject = detail->findChild<QLabel*>(QStringLiteral("detailSubject"));
        auto* date = detail->findChild<QLabel*>(QStringLiteral("detailDate"));
        ASSERT_TRUE(shownSubject && date);
        const int eight = shownSubject->fontMetrics().horizontalAdvance(QChar(0x6587)) * 8;
        const QRect subjectAt(shownSubject->mapTo(detail, QPoint(0, 0)), shownSubject->size());
        const QRect dateAt(date->mapTo(detail, QPoint(0, 0)), date->size());
        EXPECT_GE(shownSubject->width(), eight);
        EXPECT_FALSE(subjectAt.intersects(dateAt));
        EXPECT_EQ(dateAt.top() == subjectAt.top(), size.dateBeside) << dateAt.top() << " " << subjectAt.top();
    }
}

namespace {

// The mail client is (or is not) on this system while it lives.
using MailApplicationHere = Fixtures::ScopedMailApplication;

} // namespace

// A first start: the archiving page's scan, then its "查看扫描结果", is the
// way to the scan results; there the sidebar's "重新扫描" is the control its
// text names, and "在 Mail 中打开" is disabled, with its reason, where it
// cannot work.
TEST(ScanResultsPage, TheArchivingPagesScanLeadsToTheResults)
{
    MailApplicationHere mailApplication(false);
    StoreHome store({mail(QStringLiteral("季度报告"), 2021), mail(QStringLiteral("年会通知"), 2022)});
    ASSERT_TRUE(store.home.isValid());

    MainWindow window(store.environment());
    window.resize(1240, 840);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ContentView& content = *window.content();
    CorvaneViewModel& model = content.viewModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));

    content.openOrganizeHome();
    QWidget* organize = content.page(MainContentMode::organize);
    ASSERT_NE(organize, nullptr);
    auto* scan = organize->findChild<QPushButton*>(QStringLiteral("organizeScanButton"));
    auto* results = organize->findChild<QPushButton*>(QStringLiteral("organizeScanResultsButton"));
    ASSERT_NE(scan, nullptr);
    ASSERT_NE(results, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scan->isEnabled(); }, Fixtures::jobsAnswerWithinMs));
    EXPECT_FALSE(results->isVisible()); // nothing scanned yet

    QTest::mouseClick(scan, Qt::LeftButton);
    ASSERT_TRUE(model.scanRunStore().state().isScanning());
    EXPECT_EQ(content.mainContentMode(), MainContentMode::organize);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !model.scanRunStore().state().isScanning() && model.runningJobCount() == 0; },
                        Fixtures::jobsAnswerWithinMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return results->isVisible(); }, Fixtures::jobsAnswerWithinMs));

    QTest::mouseClick(results, Qt::LeftButton);
    ASSERT_EQ(content.mainContentMode(), MainContentMode::scanResults);
    auto* page = qobject_cast<ScanResultsView*>(content.page(MainContentMode::scanResults));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(model.scanListStore().visibleMessages().size(), 2);
    EXPECT_FALSE(model.scanRunStore().state().isScanning()); // opened, not scanned again

    // The first row: without a mail client here, the button stays, disabled, and says why.
    QListView* list = page->messageList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount() == 2; }, Fixtures::jobsAnswerWithinMs));
    const auto clickRow = [&](int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualRect(list->model()->index(row, 0)).center());
        page->flushUpdates();
    };
    clickRow(0);
    const auto openButton
        = [&] { return page->detailView()->findChild<QPushButton*>(QStringLiteral("openInMailButton")); };
    const auto reason = [&] { return page->detailView()->findChild<QLabel*>(QStringLiteral("openInMailReason")); };
    ASSERT_NE(openButton(), nullptr);
    EXPECT_FALSE(openButton()->isEnabled());
    ASSERT_NE(reason(), nullptr);
    EXPECT_TRUE(reason()->isVisible());
    EXPECT_TRUE(reason()->text().startsWith(QStringLiteral("这台电脑上没有 Apple Mail")));
    EXPECT_EQ(openButton()->toolTip(), reason()->text());

    // With the mail client, a message whose file is there opens; one whose file went does not.
    // The file is looked for off the window's thread: the detail follows the answer.
    const auto answered = [&](bool enabled) {
        return QTest::qWaitFor(
            [&] {
                page->flushUpdates();
                return openButton() && openButton()->isEnabled() == enabled && (enabled || reason());
            },
            Fixtures::jobsAnswerWithinMs);
    };
    mailApplication.set(true);
    clickRow(1);
    ASSERT_TRUE(answered(true));
    EXPECT_EQ(reason(), nullptr);
    const QString gone = model.scanListStore().visibleMessages().at(0).fileURL;
    ASSERT_TRUE(QFile::remove(gone));
    clickRow(0);
    ASSERT_TRUE(answered(false));
    ASSERT_NE(reason(), nullptr);
    EXPECT_TRUE(reason()->text().startsWith(QStringLiteral("这封邮件的原文文件已不在 Mail 数据目录中")));

    // The sidebar's status names "重新扫描", and that button is there and scans.
    content.flushUpdates();
    auto* status = content.findChild<QWidget*>(QStringLiteral("scanStatusView"));
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(status->isVisible());
    auto* rescan = status->findChild<QPushButton*>(QStringLiteral("scanStatusRescan"));
    ASSERT_NE(rescan, nullptr);
    ASSERT_TRUE(rescan->isVisible());
    QTest::mouseClick(rescan, Qt::LeftButton);
    EXPECT_TRUE(model.scanRunStore().state().isScanning());
    EXPECT_EQ(content.mainContentMode(), MainContentMode::scanResults);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !model.scanRunStore().state().isScanning() && model.runningJobCount() == 0; },
                        Fixtures::jobsAnswerWithinMs));
}

// The header speaks of the range the list shows: cut at a year, the banner
// names the range and counts only its messages; a message downloaded only in
// part is named once, in the banner where it shows, else in the note.
TEST(ScanResultsPage, TheHeaderSpeaksOfTheRangeTheListShows)
{
    Fixtures::KitMessage partial = mail(QStringLiteral("附件未下载"), 2021);
    partial.file = Fixtures::KitFileForm::partial;
    StoreHome store({mail(QStringLiteral("千年虫"), 1999), mail(QStringLiteral("年会通知"), 2021), partial});
    ASSERT_TRUE(store.home.isValid());

    MainWindow window(store.environment());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ContentView& content = *window.content();
    CorvaneViewModel& model = content.viewModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));
    content.startScanFromSidebar();
    auto* page = qobject_cast<ScanResultsView*>(content.page(MainContentMode::scanResults));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return model.runningJobCount() == 0 && model.scanListStore().visibleMessages().size() == 2
                && !model.deletionSafetyStore().undownloadedMail().partial.isEmpty();
        },
        Fixtures::jobsAnswerWithinMs));
    auto* note = page->findChild<QLabel*>(QStringLiteral("scanPartialNote"));
    ASSERT_NE(note, nullptr);
    const QString partialLine
        = QStringLiteral("另有 1 封只下载了一部分，附件还在服务器上；按日期段删除会同步删除服务器邮件。");

    // Nothing archived yet: no banner, the note names the message in part.
    page->flushUpdates();
    ASSERT_FALSE(page->shownFacts()->banner);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("另有 1 封只下载了一部分")));

    // With a library the banner shows, and names it alone.
    model.libraryStore().setArchivedEmailBaseIDs({QStringLiteral("elsewhere")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.deletionSafetyStore().deletionSafetyCurrent(); },
                                Fixtures::jobsAnswerWithinMs));
    page->flushUpdates();
    ASSERT_TRUE(page->shownFacts()->banner);
    EXPECT_EQ(page->shownFacts()->banner->summary, QStringLiteral("全部年份：已完成归档 0 封，未归档 2 封"));
    EXPECT_EQ(page->shownFacts()->banner->partialLine, partialLine);
    EXPECT_FALSE(note->isVisible());

    // Cut at 2000: the list shows one message, and the banner that range.
    model.scanListStore().setYearCutoff(2000);
    model.scanListStore().setOnlyBeforeCutoff(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.scanListStore().visibleMessages().size() == 1; },
                                Fixtures::jobsAnswerWithinMs));
    page->flushUpdates();
    ASSERT_TRUE(page->shownFacts()->banner);
    EXPECT_EQ(page->shownFacts()->banner->summary, QStringLiteral("2000 年及以前：已完成归档 0 封，未归档 1 封"));
    EXPECT_TRUE(page->shownFacts()->banner->partialLine.isEmpty());
    EXPECT_FALSE(note->isVisible());
}

// A start after the mail client downloaded a message that was only on the
// server: the archiving page, showing the last scan's list, says that it
// waits, with a new scan offered, and not that nothing is left to archive.
TEST(ArchivingPage, SaysThatMailDownloadedSinceTheLastScanWaits)
{
    Fixtures::KitMessage server = mail(QStringLiteral("只在服务器上"), 2022);
    server.file = Fixtures::KitFileForm::none;
    StoreHome store({mail(QStringLiteral("季度报告"), 2021), server});
    ASSERT_TRUE(store.home.isValid());
    const auto organizeNotice = [](MainWindow& window) {
        window.content()->openOrganizeHome();
        return window.content()
            ->page(MainContentMode::organize)
            ->findChild<StatusViews::Banner*>(QStringLiteral("organizeStoreChanged"));
    };
    {
        MainWindow window(store.environment());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        CorvaneViewModel& model = window.content()->viewModel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));
        window.content()->startScanFromSidebar();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !model.scanRunStore().state().isScanning() && model.runningJobCount() == 0
                    && model.scanRunStore().summary().scannedIndex
                    && model.scanRunStore().summary().scannedIndex->unlistedYears.has_value();
            },
            Fixtures::jobsAnswerWithinMs));
        StatusViews::Banner* notice = organizeNotice(window);
        ASSERT_NE(notice, nullptr);
        EXPECT_FALSE(notice->isVisible());
    }
    QList<qint64> rows = store.built.messageFiles.keys();
    std::sort(rows.begin(), rows.end());
    ASSERT_EQ(rows.size(), 2);
    Fixtures::downloadMessage(store.built, rows.at(1), server);

    MainWindow window(store.environment());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    CorvaneViewModel& model = window.content()->viewModel();
    StatusViews::Banner* notice = organizeNotice(window);
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model.runningJobCount() == 0 && !model.scanRunStore().localMailSinceScan().isEmpty(); },
        Fixtures::jobsAnswerWithinMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice->isVisible(); }, Fixtures::jobsAnswerWithinMs));
    EXPECT_EQ(notice->titleLabel()->text(),
              QStringLiteral("Mail 在上次扫描后又有 1 封邮件下载完整 · 它们还不在下面的列表里，重新扫描后才能归档。"));
}
