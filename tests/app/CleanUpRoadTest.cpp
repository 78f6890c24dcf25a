// The clean-up road on a store as long-used accounts leave it, through the
// real window: beside ordinary mail, mail without a subject, junk mail, a
// year of junk mail only, rows without a usable date, and in most years mail
// the mail client never downloaded or downloaded only in part. Every year is
// archived; the overview holds back each year that still has mail only on the
// server or in part, and the undated mail, says why with its count and what
// to do; once the mail client has downloaded that mail in full and it is
// scanned and archived, the years are offered to the guide.
#include "ui/kit/SheetHost.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/OrganizePage.h"
#include "ui/overview/ArchivedOverviewView.h"
#include "ui/overview/OverviewAccountSheet.h"
#include "ui/overview/OverviewSheetDelegate.h"
#include "ui/overview/PartialMessagesSheet.h"
#include "ui/overview/SmartMailboxGuideView.h"
#include "ui/shell/MainWindow.h"

#include "overview/OverviewSheetRows.h"
#include "mailstore/ScanPipeline.h"
#include "platform/MailApplication.h"
#include "platform/Preferences.h"
#include "state/CorvaneViewModel.h"
#include "state/overview/OverviewSheetModel.h"
#include "state/overview/PartialMessagesModel.h"
#include "state/runs/OrganizeTreeModel.h"
#include "state/scan/ScanResultsRules.h"
#include "support/LongUsedMail.h"
#include "support/MailStoreBuilder.h"
#include "support/ScopedAppSupport.h"
#include "support/JobWaits.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

const QString zhang = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
const QString alex = QStringLiteral("8C1D7A2B-6E5F-4B3A-9D8C-7E6F5A4B3C2D");
const QString zhangAddress = QStringLiteral("zhang.wei@example.cn");
const QString alexAddress = QStringLiteral("alex.chen@example.com");
const QList<int> years {2019, 2020, 2021, 2022};
const int junkOnlyYear = 2023;

class CleanUpRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(destination.isValid());
        Fixtures::MailStoreBuilder builder(home.path());
        builder.withoutMessageIdHeaderColumn();
        builder.systemAccount({.identifier = zhang, .username = zhangAddress, .description = QStringLiteral("IMAP")})
            .systemAccount({.identifier = alex, .username = alexAddress, .description = QStringLiteral("IMAP")});
        const auto ordinary = [](const QString& to, const QString& subject, int year, int day) {
            Fixtures::KitMessage m;
            m.subject = subject;
            m.to = {{QString(), to}};
            m.date = QDateTime(QDate(year, 3, day), QTime(9, 30), Qt::UTC);
            m.body = QStringLiteral("正文：") + subject;
            return m;
        };
        builder.account(zhang, {.emailAddress = zhangAddress}).mailbox(QStringLiteral("INBOX"));
        for (int year : years)
            builder.message(ordinary(zhangAddress, QStringLiteral("周报 %1").arg(year), year, 2))
                .message(ordinary(zhangAddress, QStringLiteral("Invoice %1").arg(year), year, 3));
        builder.mailbox(QStringLiteral("工作"));
        for (int year : years)
            builder.message(ordinary(zhangAddress, QStringLiteral("项目排期 %1").arg(year), year, 4));
        // Three of zhang's four years keep mail only on the server, one of
        // them a message downloaded in part as well; 2023 holds junk mail only.
        zhangMail = Fixtures::addLongUsedMail(builder,
                                              {.address = zhangAddress,
                                               .years = years,
                                               .serverOnlyYears = {2019, 2020, 2021},
                                               .serverOnlyPerYear = 3,
                                               .partialYears = {2021},
                                               .partialPerYear = 1,
                                               .junkOnlyYears = {junkOnlyYear},
                                               .firstServerOnlyRowId = 900000,
                                               .firstPartialRowId = 800000});
        builder.account(alex, {.emailAddress = alexAddress}).mailbox(QStringLiteral("INBOX"));
        for (int year : years)
            builder.message(ordinary(alexAddress, QStringLiteral("Receipt %1").arg(year), year, 5));
        // One of alex's years: every downloaded message will be archived, 150
        // are only on the server; in another, two are downloaded in part.
        alexMail = Fixtures::addLongUsedMail(builder,
                                             {.address = alexAddress,
                                              .years = years,
                                              .serverOnlyYears = {2020},
                                              .serverOnlyPerYear = 150,
                                              .partialYears = {2022},
                                              .partialPerYear = 2,
                                              .firstServerOnlyRowId = 950000,
                                              .undatedRows = false,
                                              .firstPartialRowId = 850000});
        store = builder.build();

        environment.homeDirectory = home.path();
        environment.applicationSupportDirectory = appSupport.path();
        environment.preferences = &preferences;
        preferences.setValue(QLatin1String(PreferenceKeys::transferDestination), destination.path());
    }

    const Fixtures::LongUsedMail& mailOf(const QString& uuid) const { return uuid == zhang ? zhangMail : alexMail; }
    int serverOnlyCount(const QString& uuid, int year) const { return mailOf(uuid).serverOnlyByYear.value(year); }
    int partialCount(const QString& uuid, int year) const { return mailOf(uuid).partialByYear.value(year); }

    // Scans every account, as the sidebar's button does.
    static void scan(ContentView& content, CorvaneViewModel& model)
    {
        content.startScanFromSidebar();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.scanRunStore().state() == MailScanState::finished(); },
                                    Fixtures::jobsAnswerWithinMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));
    }

    // Ticks every year of every account on the archiving page and archives
    // them; the library then holds at least `atLeast` entries.
    static void archiveEverything(ContentView& content, CorvaneViewModel& model, qsizetype atLeast)
    {
        content.openOrganizeHome();
        auto* page = content.findChild<OrganizePage*>();
        ASSERT_NE(page, nullptr);
        OrganizeTreeModel* tree = page->treeModel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBuildingTree() && tree->rowCount() == 2; },
                                    Fixtures::jobsAnswerWithinMs));
        if (!tree->allSelected())
            tree->toggleSelectAll();
        ASSERT_TRUE(tree->allSelected());
        ASSERT_FALSE(tree->selectedMessageIDs().isEmpty());
        auto* primary = page->findChild<QPushButton*>(QStringLiteral("organizePrimaryButton"));
        ASSERT_NE(primary, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return primary->isEnabled(); }, Fixtures::jobsAnswerWithinMs));
        QTest::mouseClick(primary, Qt::LeftButton);
        QWidget* sheet = content.archiveSheetHost().sheet();
        ASSERT_NE(sheet, nullptr);
        auto* start = sheet->findChild<QPushButton*>(QStringLiteral("archiveButton"));
        ASSERT_NE(start, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, Fixtures::jobsAnswerWithinMs));
        QTest::mouseClick(start, Qt::LeftButton);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !content.archiveSheetHost().hasSheet(); }, Fixtures::jobsAnswerWithinMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.libraryStore().archivedEntries().size() >= atLeast; },
                                    Fixtures::jobsAnswerWithinMs))
            << model.libraryStore().archivedEntries().size();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));
        ASSERT_TRUE(model.runsStore().lastRunEnd().has_value());
        ASSERT_TRUE(model.runsStore().lastRunEnd()->result.has_value());
        EXPECT_EQ(model.runsStore().lastRunEnd()->result->failedCount, 0);
    }

    // Opens the overview and compares the originals with the mail client, as
    // its "重新检查" does; returns once the figures stand for that check.
    static ArchivedOverviewView* checkTheOverview(ContentView& content, CorvaneViewModel& model)
    {
        content.openArchivedOverview();
        auto* overview = content.findChild<ArchivedOverviewView*>();
        if (!overview)
            return nullptr;
        auto* recheck = overview->findChild<QPushButton*>(QStringLiteral("overviewRecheckButton"));
        if (!recheck || !QTest::qWaitFor([&] { return recheck->isEnabled(); }, Fixtures::jobsAnswerWithinMs))
            return nullptr;
        QTest::mouseClick(recheck, Qt::LeftButton);
        const bool settled = QTest::qWaitFor(
            [&] {
                return !model.presenceStore().checking() && model.overviewStore().figuresCurrent()
                    && model.runningJobCount() == 0;
            },
            Fixtures::jobsAnswerWithinMs);
        return settled ? overview : nullptr;
    }

    // Starts the window, scans, archives every year of both accounts (each
    // year's ordinary and subjectless mail at least) and checks the overview.
    static void archiveEverythingAndCheck(MainWindow& window, ArchivedOverviewView*& overview)
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ContentView& content = *window.content();
        CorvaneViewModel& model = content.viewModel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.scanRunStore().availableAccounts().size() == 2; },
                                    Fixtures::jobsAnswerWithinMs));
        ASSERT_NO_FATAL_FAILURE(scan(content, model));
        ASSERT_NO_FATAL_FAILURE(archiveEverything(content, model, 4 * 4 + 4 * 2));
        overview = checkTheOverview(content, model);
        ASSERT_NE(overview, nullptr);
    }

    static OverviewAccountSheet* openAccountSheet(ArchivedOverviewView& overview, const QString& groupKey)
    {
        for (QPushButton* row : overview.findChildren<QPushButton*>(QStringLiteral("overviewAccountRow")))
            if (row->property("groupKey").toString() == groupKey) {
                QTest::mouseClick(row, Qt::LeftButton);
                return overview.sheets().hasSheet() ? overview.sheets().sheet()->findChild<OverviewAccountSheet*>()
                                                    : nullptr;
            }
        return nullptr;
    }

    static QPushButton* guideButton(OverviewAccountSheet& sheet)
    {
        auto* button = sheet.findChild<QPushButton*>(QStringLiteral("overviewOpenGuide"));
        return button && button->isVisibleTo(&sheet) ? button : nullptr;
    }

    const ArchivedOverview::Group* groupOf(const OverviewStore& overview, const QString& uuid) const
    {
        for (const ArchivedOverview::Group& group : overview.groups())
            for (const ArchivedOverview::YearGroup& year : group.years)
                for (const ArchivedOverview::FolderRow& folder : year.folders)
                    if (folder.accountPrefix == QStringLiteral("imap://") + uuid)
                        return &group;
        return nullptr;
    }

    QTemporaryDir home;
    QTemporaryDir destination;
    Fixtures::ScopedAppSupport appSupport;
    Platform::InMemoryPreferences preferences;
    CorvaneEnvironment environment;
    Fixtures::BuiltMailStore store;
    Fixtures::LongUsedMail zhangMail;
    Fixtures::LongUsedMail alexMail;
};

namespace {

// Without the mail client on this machine the store is a copy of a Mac's: the
// way out goes by way of the Mac and a new copy.
const bool onMac = Platform::hasMailApplication();
const QString serverOnlyWayOut = onMac
    ? QStringLiteral("先让 Mail 把它们下载到这台电脑，再重新扫描、归档，这一年就可以清理了。")
    : QStringLiteral("先在 Mac 上让 Mail 把它们下载下来，再把 Mac 上的 Mail "
                     "数据目录重新复制到这里，重新扫描、归档，这一年就可以清理了。");
const QString partialWayOut = onMac
    ? QStringLiteral("在 Mail 里打开这些邮件，或在账号设置里选择下载全部附件，Mail "
                     "就会把它们完整下载到这台电脑；再重新扫描、归档，这一年就可以清理了。")
    : QStringLiteral("在 Mac 上的 Mail 里打开这些邮件，或在账号设置里选择下载全部附件，让 Mail "
                     "把它们完整下载；再把 Mac 上的 Mail 数据目录重新复制到这里，重新扫描、归档，这一年就可以清理了。");
const QString bothWaysOut = onMac ? QStringLiteral("先让 Mail 把只在服务器上的邮件下载到这台电脑，并在 Mail "
                                                   "里打开只下载了一部分的邮件")
                                  : QStringLiteral("先在 Mac 上让 Mail 把只在服务器上的邮件下载下来，并在 Mac 上的 "
                                                   "Mail 里打开只下载了一部分的邮件");
const QString undatedWayOut = QStringLiteral(
    "按日期筛选的智能邮箱选不到没有日期的邮件，这一年不能用智能邮箱清理；删除其他年份时，它们会留在 Mail 里。");

QString heroNote(ArchivedOverviewView& overview)
{
    auto* note = overview.findChild<QLabel*>(QStringLiteral("overviewHeroNote"));
    return note ? note->text() : QString();
}

} // namespace

TEST_F(CleanUpRoad, EveryHeldYearSaysWhyAndTheGuideFollowsOnceTheServerMailIsDownloadedAndArchived)
{
    MainWindow window(environment);
    ArchivedOverviewView* overview = nullptr;
    ASSERT_NO_FATAL_FAILURE(archiveEverythingAndCheck(window, overview));
    ContentView& content = *window.content();
    CorvaneViewModel& model = content.viewModel();
    const OverviewStore& overviewStore = model.overviewStore();
    const ArchivedOverview::Figures& figures = overviewStore.figures();

    // Every dated year of both accounts: held back exactly where mail lies
    // only on the server or in part, with those numbers; every other year
    // cleanable, zhang's year of junk mail only among them. The undated mail
    // is held back for what it is.
    qint64 serverOnlyShown = 0;
    qint64 partialShown = 0;
    for (const QString& uuid : {zhang, alex}) {
        const ArchivedOverview::Group* group = groupOf(overviewStore, uuid);
        ASSERT_NE(group, nullptr) << uuid.toStdString();
        QList<int> expectedCleanable;
        for (int year : years) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(group->title).arg(year).toStdString());
            const QString yearKey = group->key + u'#' + QString::number(year);
            const ArchivedOverview::YearHold hold = figures.yearHolds.value(yearKey);
            EXPECT_EQ(hold,
                      (ArchivedOverview::YearHold {.serverOnly = serverOnlyCount(uuid, year),
                                                   .partial = partialCount(uuid, year)}));
            if (hold.isEmpty())
                expectedCleanable << year;
            serverOnlyShown += hold.serverOnly;
            partialShown += hold.partial;
        }
        if (uuid == zhang) {
            expectedCleanable << junkOnlyYear;
            EXPECT_EQ(figures.yearHolds.value(group->key + QStringLiteral("#0")),
                      ArchivedOverview::YearHold {.undated = 3});
        }
        EXPECT_EQ(figures.cleanableYears.value(group->key), expectedCleanable) << group->title.toStdString();
    }
    EXPECT_EQ(serverOnlyShown, 3 * 3 + 150);
    EXPECT_EQ(partialShown, 1 + 2);

    // The scan results' deletion-safety banner judges every year by the same
    // counts: a year held by mail downloaded in part is never safe there, and
    // the mail never downloaded is counted under its own name, not with it.
    for (const QString& uuid : {zhang, alex}) {
        model.operations().setFilterAccountPrefixes({QStringLiteral("imap://") + uuid});
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));
        for (int year : years) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(uuid).arg(year).toStdString());
            const DeletionSafetyStore::DeletionSafety safety = model.deletionSafetyStore().deletionSafety({year});
            EXPECT_EQ(safety.partial, partialCount(uuid, year));
            EXPECT_EQ(safety.serverOnly, serverOnlyCount(uuid, year));
            const ScanResultsRules::BannerFacts banner = ScanResultsRules::deletionSafetyBanner(
                safety, {year}, model.deletionSafetyStore().deletionSafetyCurrent());
            EXPECT_EQ(banner.verdict == ScanResultsRules::BannerFacts::Verdict::safe, partialCount(uuid, year) == 0);
        }
    }
    model.operations().setFilterAccountPrefixes({});

    // The headline names each reason with its number and each its own way
    // out, for several years; nothing is "not scanned".
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return heroNote(*overview).contains(QStringLiteral("159 封只在服务器上，Mail 还没有下载")); },
        Fixtures::jobsAnswerWithinMs))
        << heroNote(*overview).toStdString();
    const QString note = heroNote(*overview);
    // Six years held, as the two accounts' sheets list them: zhang's 2019 to
    // 2021 and undated mail, alex's 2020 and 2022.
    for (const QString& piece :
         {QStringLiteral("另有 2 个邮箱的 6 个年份还不能清理"), QStringLiteral("3 封只下载了一部分，附件还在服务器上"),
          QStringLiteral("3 封没有日期，按日期筛选的智能邮箱选不到它们"), bothWaysOut,
          QStringLiteral("删除其他年份时会留在 Mail 里")})
        EXPECT_TRUE(note.contains(piece)) << piece.toStdString() << "\n" << note.toStdString();
    EXPECT_FALSE(note.contains(QStringLiteral("还没有扫描过"))) << note.toStdString();
    EXPECT_FALSE(note.contains(QStringLiteral("这一年"))) << note.toStdString();

    // Each account's sheet: every held year's line says why and what to do;
    // the guide is offered only for the years nothing holds.
    for (const QString& uuid : {zhang, alex}) {
        const ArchivedOverview::Group group = *groupOf(overviewStore, uuid);
        SCOPED_TRACE(group.title.toStdString());
        OverviewAccountSheet* sheet = openAccountSheet(*overview, group.key);
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return sheetYearLines(*sheet).value(group.key + QStringLiteral("#2021")).status
                    == ArchivedOverview::title(ArchivedOverview::RowStatus::cleanable)
                    || !sheetYearLines(*sheet).value(group.key + QStringLiteral("#2021")).hold.isEmpty();
            },
            Fixtures::jobsAnswerWithinMs));
        const QHash<QString, SheetYearLine> lines = sheetYearLines(*sheet);
        for (int year : years) {
            SCOPED_TRACE(year);
            const SheetYearLine line = lines.value(group.key + u'#' + QString::number(year));
            const int serverOnly = serverOnlyCount(uuid, year);
            const int partial = partialCount(uuid, year);
            if (serverOnly == 0 && partial == 0) {
                EXPECT_TRUE(line.hold.isEmpty()) << line.hold.toStdString();
                EXPECT_EQ(line.status, ArchivedOverview::title(ArchivedOverview::RowStatus::cleanable));
                continue;
            }
            // The chip names the mail that holds the year as every other text names it.
            EXPECT_EQ(line.status, serverOnly >= 1 ? QStringLiteral("只在服务器上") : QStringLiteral("只下载了一部分"));
            if (partial == 0) {
                EXPECT_EQ(line.hold, QStringLiteral("%1 封只在服务器上，Mail 还没有下载").arg(serverOnly));
                EXPECT_EQ(line.wayOut, serverOnlyWayOut);
            } else if (serverOnly == 0) {
                EXPECT_EQ(line.hold, QStringLiteral("%1 封只下载了一部分，附件还在服务器上").arg(partial));
                EXPECT_EQ(line.wayOut, partialWayOut);
            } else {
                EXPECT_EQ(line.hold,
                          QStringLiteral("%1 封只在服务器上，Mail 还没有下载；%2 封只下载了一部分，附件还在服务器上")
                              .arg(serverOnly)
                              .arg(partial));
                EXPECT_TRUE(line.wayOut.contains(QStringLiteral("打开只下载了一部分的邮件")))
                    << line.wayOut.toStdString();
            }
        }
        // A year held by messages downloaded in part names them: subject,
        // sender, date and mailbox of each, read from the index.
        for (int year : years) {
            if (partialCount(uuid, year) == 0)
                continue;
            SCOPED_TRACE(year);
            ASSERT_NO_FATAL_FAILURE(clickPartialListButton(*sheet, group.key + u'#' + QString::number(year)));
            auto* listing
                = sheet->sheets().hasSheet() ? sheet->sheets().sheet()->findChild<PartialMessagesSheet*>() : nullptr;
            ASSERT_NE(listing, nullptr);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return model.overviewStore().partialMessages().state == PartialMessageListing::State::read; },
                Fixtures::jobsAnswerWithinMs));
            QStringList expected;
            for (const Fixtures::KitMessage& m : mailOf(uuid).partial)
                if (m.date.date().year() == year)
                    expected << m.subject;
            QStringList shown;
            for (int row = 0; row < listing->rows().rowCount(); ++row)
                shown << listing->rows().index(row, 0).data().toString();
            expected.sort();
            shown.sort();
            EXPECT_EQ(shown, expected);
            const QModelIndex first = listing->rows().index(0, 0);
            EXPECT_TRUE(first.data(PartialMessagesModel::SubtitleRole).toString().contains(QStringLiteral("收件箱")))
                << first.data(PartialMessagesModel::SubtitleRole).toString().toStdString();
            EXPECT_NE(first.data(PartialMessagesModel::DateRole).toString(), QStringLiteral("日期未知"));
            sheet->sheets().close();
        }
        if (uuid == zhang) {
            const SheetYearLine junkOnly = lines.value(group.key + u'#' + QString::number(junkOnlyYear));
            EXPECT_EQ(junkOnly.status, ArchivedOverview::title(ArchivedOverview::RowStatus::cleanable));
            EXPECT_TRUE(junkOnly.hold.isEmpty()) << junkOnly.hold.toStdString();
            const SheetYearLine undated = lines.value(group.key + QStringLiteral("#0"));
            EXPECT_EQ(undated.status, ArchivedOverview::title(ArchivedOverview::RowStatus::undated));
            EXPECT_EQ(undated.hold, QStringLiteral("3 封没有日期，按日期筛选的智能邮箱选不到它们"));
            EXPECT_EQ(undated.wayOut, undatedWayOut);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return guideButton(*sheet) != nullptr; }, Fixtures::jobsAnswerWithinMs));
        QTest::mouseClick(guideButton(*sheet), Qt::LeftButton);
        auto* guide
            = sheet->sheets().hasSheet() ? sheet->sheets().sheet()->findChild<SmartMailboxGuideView*>() : nullptr;
        ASSERT_NE(guide, nullptr);
        QStringList offered;
        for (int year : figures.cleanableYears.value(group.key))
            offered << QString::number(year);
        EXPECT_EQ(guide->findChild<QLabel*>(QStringLiteral("guideYears"))->text(), offered.join(QStringLiteral(" · ")));
        // Each guide names every year of its sheet that it leaves out and
        // that holds mail: Alex's 2020 between 2019 and 2021, and the held
        // years before or after the years it takes, of either account.
        QStringList heldShown;
        for (int year : years)
            if (!offered.contains(QString::number(year)) && lines.contains(group.key + u'#' + QString::number(year))
                && serverOnlyCount(uuid, year) + partialCount(uuid, year) >= 1)
                heldShown << QString::number(year);
        ASSERT_FALSE(heldShown.isEmpty());
        if (uuid == alex) {
            EXPECT_TRUE(heldShown.contains(QStringLiteral("2020")));
        }
        auto* leftOut = guide->findChild<QLabel*>(QStringLiteral("guideLeftOut"));
        ASSERT_NE(leftOut, nullptr);
        EXPECT_TRUE(
            leftOut->text().startsWith(heldShown.join(QStringLiteral("、")) + QStringLiteral(" 年不在范围内：")))
            << leftOut->text().toStdString();
        sheet->sheets().close();
        overview->sheets().close();
    }

    // The mail client downloads the mail it kept on the server; scanned and
    // archived, the years that held only such mail can be cleaned, and those
    // with mail downloaded in part stay held by it alone, each with its way out.
    Fixtures::downloadServerOnlyMail(store, zhangMail);
    Fixtures::downloadServerOnlyMail(store, alexMail);
    ASSERT_NO_FATAL_FAILURE(scan(content, model));
    const qsizetype before = model.libraryStore().archivedEntries().size();
    ASSERT_NO_FATAL_FAILURE(archiveEverything(content, model, before + 3 * 3 + 150));
    overview = checkTheOverview(content, model);
    ASSERT_NE(overview, nullptr);
    for (const QString& uuid : {zhang, alex}) {
        const ArchivedOverview::Group group = *groupOf(overviewStore, uuid);
        SCOPED_TRACE(group.title.toStdString());
        for (int year : years)
            EXPECT_EQ(overviewStore.figures().yearHolds.value(group.key + u'#' + QString::number(year)),
                      ArchivedOverview::YearHold {.partial = partialCount(uuid, year)})
                << year;
        OverviewAccountSheet* sheet = openAccountSheet(*overview, group.key);
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return guideButton(*sheet) != nullptr; }, Fixtures::jobsAnswerWithinMs));
        const QHash<QString, SheetYearLine> lines = sheetYearLines(*sheet);
        const int heldYear = uuid == zhang ? 2021 : 2022;
        const SheetYearLine held = lines.value(group.key + u'#' + QString::number(heldYear));
        // Zhang's year is held by exactly one message.
        EXPECT_EQ(held.hold, QStringLiteral("%1 封只下载了一部分，附件还在服务器上").arg(uuid == zhang ? 1 : 2));
        EXPECT_EQ(held.wayOut, partialWayOut);
        sheet->sheets().close();
        overview->sheets().close();
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return heroNote(*overview).contains(QStringLiteral("3 封只下载了一部分，附件还在服务器上")); },
        Fixtures::jobsAnswerWithinMs))
        << heroNote(*overview).toStdString();
    EXPECT_FALSE(heroNote(*overview).contains(QStringLiteral("只在服务器上"))) << heroNote(*overview).toStdString();

    // Opened in the mail client, the messages downloaded in part come down
    // whole; scanned and archived again (their whole copies), every year can
    // be cleaned and the guide takes them all. The undated mail alone stays
    // held.
    Fixtures::downloadPartialMail(store, zhangMail);
    Fixtures::downloadPartialMail(store, alexMail);
    ASSERT_NO_FATAL_FAILURE(scan(content, model));
    const qsizetype beforeWhole = model.libraryStore().archivedEntries().size();
    ASSERT_NO_FATAL_FAILURE(archiveEverything(content, model, beforeWhole + 1 + 2));
    overview = checkTheOverview(content, model);
    ASSERT_NE(overview, nullptr);
    for (const QString& uuid : {zhang, alex}) {
        const ArchivedOverview::Group group = *groupOf(overviewStore, uuid);
        SCOPED_TRACE(group.title.toStdString());
        QList<int> all = years;
        if (uuid == zhang)
            all << junkOnlyYear;
        EXPECT_EQ(overviewStore.figures().cleanableYears.value(group.key), all);
        for (int year : all)
            EXPECT_FALSE(overviewStore.figures().yearHolds.contains(group.key + u'#' + QString::number(year)));
        OverviewAccountSheet* sheet = openAccountSheet(*overview, group.key);
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return guideButton(*sheet) != nullptr; }, Fixtures::jobsAnswerWithinMs));
        const QHash<QString, SheetYearLine> lines = sheetYearLines(*sheet);
        for (int year : all)
            EXPECT_TRUE(lines.value(group.key + u'#' + QString::number(year)).hold.isEmpty())
                << year << lines.value(group.key + u'#' + QString::number(year)).hold.toStdString();
        QTest::mouseClick(guideButton(*sheet), Qt::LeftButton);
        auto* guide
            = sheet->sheets().hasSheet() ? sheet->sheets().sheet()->findChild<SmartMailboxGuideView*>() : nullptr;
        ASSERT_NE(guide, nullptr);
        EXPECT_EQ(guide->findChild<QLabel*>(QStringLiteral("guideYears"))->text(),
                  uuid == zhang ? QStringLiteral("2019 · 2020 · 2021 · 2022 · 2023")
                                : QStringLiteral("2019 · 2020 · 2021 · 2022"));
        EXPECT_EQ(guide->findChild<QLabel*>(QStringLiteral("guideLeftOut")), nullptr);
        sheet->sheets().close();
        overview->sheets().close();
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return heroNote(*overview).contains(QStringLiteral("另有 1 个年份还不能清理：3 封没有日期")); },
        Fixtures::jobsAnswerWithinMs))
        << heroNote(*overview).toStdString();
    EXPECT_FALSE(heroNote(*overview).contains(QStringLiteral("服务器"))) << heroNote(*overview).toStdString();
}

// Every original archived from this store is confirmed in the mail client:
// mail without a subject, junk mail and the rows without a usable date
// (archived under no year) included.
TEST_F(CleanUpRoad, EveryArchivedOriginalIsConfirmedWithSubjectlessJunkAndUndatedMail)
{
    MainWindow window(environment);
    ArchivedOverviewView* overview = nullptr;
    ASSERT_NO_FATAL_FAILURE(archiveEverythingAndCheck(window, overview));
    CorvaneViewModel& model = window.content()->viewModel();
    int subjectless = 0;
    int junk = 0;
    int undated = 0;
    for (const ArchivedEntry& entry : model.libraryStore().archivedEntries()) {
        SCOPED_TRACE(entry.record.subject.toStdString());
        const bool dated = entry.record.date && entry.record.date->isValid();
        EXPECT_EQ(model.presenceStore().status(entry), ArchivedOriginalPresenceStatus::present);
        subjectless += entry.record.subject.isEmpty() || entry.record.subject == QStringLiteral("无主题") ? 1 : 0;
        junk += entry.record.mailbox == QStringLiteral("Junk") ? 1 : 0;
        undated += dated ? 0 : 1;
    }
    EXPECT_EQ(subjectless, 2 * int(years.size()));
    EXPECT_EQ(junk, 2 * int(years.size()) + 1); // zhang's year of junk mail only
    EXPECT_EQ(undated, 3);
    EXPECT_EQ(model.overviewStore().figures().presence.unknown, 0);
    EXPECT_EQ(model.overviewStore().figures().presence.missing, 0);
}

} // namespace
