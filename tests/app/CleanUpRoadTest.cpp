// The clean-up road on a store as long-used accounts leave it, through the
// real window: beside ordinary mail, mail without a subject, junk mail, rows
// without a usable date, and in most years mail the mail client never
// downloaded. Every year is archived; the overview holds back each year that
// still has mail only on the server, says why with its count and what to do;
// once the mail client has downloaded that mail and it is scanned and
// archived, the years are offered to the guide.
#include "ui/kit/SheetHost.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/OrganizePage.h"
#include "ui/overview/ArchivedOverviewView.h"
#include "ui/overview/OverviewAccountSheet.h"
#include "ui/overview/SmartMailboxGuideView.h"
#include "ui/shell/MainWindow.h"

#include "app/OverviewSheetRows.h"
#include "mailstore/ScanPipeline.h"
#include "platform/Preferences.h"
#include "state/CorvaneViewModel.h"
#include "state/overview/OverviewSheetModel.h"
#include "state/runs/OrganizeTreeModel.h"
#include "support/LongUsedMail.h"
#include "support/MailStoreBuilder.h"
#include "support/ScopedAppSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString zhang = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
const QString alex = QStringLiteral("8C1D7A2B-6E5F-4B3A-9D8C-7E6F5A4B3C2D");
const QString zhangAddress = QStringLiteral("zhang.wei@example.cn");
const QString alexAddress = QStringLiteral("alex.chen@example.com");
const QList<int> years {2019, 2020, 2021, 2022};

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
        // Three of zhang's four years keep mail only on the server.
        zhangMail = Fixtures::addLongUsedMail(builder,
                                              {.address = zhangAddress,
                                               .years = years,
                                               .serverOnlyYears = {2019, 2020, 2021},
                                               .serverOnlyPerYear = 3,
                                               .firstServerOnlyRowId = 900000});
        builder.account(alex, {.emailAddress = alexAddress}).mailbox(QStringLiteral("INBOX"));
        for (int year : years)
            builder.message(ordinary(alexAddress, QStringLiteral("Receipt %1").arg(year), year, 5));
        // One of alex's years: every downloaded message will be archived, 150 are only on the server.
        alexMail = Fixtures::addLongUsedMail(builder,
                                             {.address = alexAddress,
                                              .years = years,
                                              .serverOnlyYears = {2020},
                                              .serverOnlyPerYear = 150,
                                              .firstServerOnlyRowId = 950000,
                                              .undatedRows = false});
        store = builder.build();

        environment.homeDirectory = home.path();
        environment.applicationSupportDirectory = appSupport.path();
        environment.preferences = &preferences;
        preferences.setValue(QLatin1String(PreferenceKeys::transferDestination), destination.path());
    }

    int serverOnlyCount(const QString& accountPrefix, int year) const
    {
        if (accountPrefix == QStringLiteral("imap://") + zhang)
            return zhangMail.serverOnlyByYear.value(year);
        if (accountPrefix == QStringLiteral("imap://") + alex)
            return alexMail.serverOnlyByYear.value(year);
        return 0;
    }

    // Scans every account, as the sidebar's button does.
    static void scan(ContentView& content, CorvaneViewModel& model)
    {
        content.startScanFromSidebar();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.scanRunStore().state() == MailScanState::finished(); }, 60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, 30000));
    }

    // Ticks every year of every account on the archiving page and archives
    // them; the library then holds at least `atLeast` entries.
    static void archiveEverything(ContentView& content, CorvaneViewModel& model, qsizetype atLeast)
    {
        content.openOrganizeHome();
        auto* page = content.findChild<OrganizePage*>();
        ASSERT_NE(page, nullptr);
        OrganizeTreeModel* tree = page->treeModel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBuildingTree() && tree->rowCount() == 2; }, 20000));
        if (!tree->allSelected())
            tree->toggleSelectAll();
        ASSERT_TRUE(tree->allSelected());
        ASSERT_FALSE(tree->selectedMessageIDs().isEmpty());
        auto* primary = page->findChild<QPushButton*>(QStringLiteral("organizePrimaryButton"));
        ASSERT_NE(primary, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return primary->isEnabled(); }, 5000));
        QTest::mouseClick(primary, Qt::LeftButton);
        QWidget* sheet = content.archiveSheetHost().sheet();
        ASSERT_NE(sheet, nullptr);
        auto* start = sheet->findChild<QPushButton*>(QStringLiteral("archiveButton"));
        ASSERT_NE(start, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, 5000));
        QTest::mouseClick(start, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !content.archiveSheetHost().hasSheet(); }, 60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.libraryStore().archivedEntries().size() >= atLeast; }, 30000))
            << model.libraryStore().archivedEntries().size();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, 60000));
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
        if (!recheck || !QTest::qWaitFor([&] { return recheck->isEnabled(); }, 20000))
            return nullptr;
        QTest::mouseClick(recheck, Qt::LeftButton);
        const bool settled = QTest::qWaitFor(
            [&] {
                return !model.presenceStore().checking() && model.overviewStore().figuresCurrent()
                    && model.runningJobCount() == 0;
            },
            60000);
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.scanRunStore().availableAccounts().size() == 2; }, 20000));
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
    // only on the server, with that number; every other year cleanable.
    qint64 serverOnlyShown = 0;
    for (const QString& uuid : {zhang, alex}) {
        const ArchivedOverview::Group* group = groupOf(overviewStore, uuid);
        ASSERT_NE(group, nullptr) << uuid.toStdString();
        QList<int> expectedCleanable;
        for (int year : years) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(group->title).arg(year).toStdString());
            const QString yearKey = group->key + u'#' + QString::number(year);
            const int serverOnly = serverOnlyCount(QStringLiteral("imap://") + uuid, year);
            EXPECT_EQ(figures.yearHolds.value(yearKey).serverOnly, serverOnly);
            if (serverOnly == 0)
                expectedCleanable << year;
            serverOnlyShown += figures.yearHolds.value(yearKey).serverOnly;
        }
        EXPECT_EQ(figures.cleanableYears.value(group->key), expectedCleanable) << group->title.toStdString();
    }
    EXPECT_EQ(serverOnlyShown, 3 * 3 + 150);

    // The headline names the mail on the server with its number and the
    // way out, not mail that is "not archived or pending".
    auto* note = overview->findChild<QLabel*>(QStringLiteral("overviewHeroNote"));
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* shown = overview->findChild<QLabel*>(QStringLiteral("overviewHeroNote"));
            return shown && shown->text().contains(QStringLiteral("159 封只在服务器上，还没有下载到这台电脑"));
        },
        10000))
        << overview->findChild<QLabel*>(QStringLiteral("overviewHeroNote"))->text().toStdString();
    EXPECT_TRUE(overview->findChild<QLabel*>(QStringLiteral("overviewHeroNote"))
                    ->text()
                    .contains(QStringLiteral("先让 Mail 把它们下载到这台电脑，再重新扫描、归档")));

    // Each account's sheet: every held year's line says why and what to do;
    // the guide is offered only for the years nothing holds.
    for (const QString& uuid : {zhang, alex}) {
        const ArchivedOverview::Group group = *groupOf(overviewStore, uuid);
        SCOPED_TRACE(group.title.toStdString());
        OverviewAccountSheet* sheet = openAccountSheet(*overview, group.key);
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return sheetYearLines(*sheet).value(group.key + QStringLiteral("#2022")).status
                    == ArchivedOverview::title(ArchivedOverview::RowStatus::cleanable);
            },
            20000));
        const QHash<QString, SheetYearLine> lines = sheetYearLines(*sheet);
        for (int year : years) {
            SCOPED_TRACE(year);
            const SheetYearLine line = lines.value(group.key + u'#' + QString::number(year));
            const int serverOnly = serverOnlyCount(QStringLiteral("imap://") + uuid, year);
            if (serverOnly == 0) {
                EXPECT_TRUE(line.hold.isEmpty()) << line.hold.toStdString();
                continue;
            }
            EXPECT_EQ(line.status, ArchivedOverview::title(ArchivedOverview::RowStatus::serverUnbacked));
            EXPECT_EQ(line.hold, QStringLiteral("%1 封只在服务器上，还没有下载到这台电脑").arg(serverOnly));
            EXPECT_EQ(line.wayOut,
                      QStringLiteral("先让 Mail 把它们下载到这台电脑，再重新扫描、归档，这一年就可以清理了。"));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return guideButton(*sheet) != nullptr; }, 10000));
        QTest::mouseClick(guideButton(*sheet), Qt::LeftButton);
        auto* guide
            = sheet->sheets().hasSheet() ? sheet->sheets().sheet()->findChild<SmartMailboxGuideView*>() : nullptr;
        ASSERT_NE(guide, nullptr);
        QStringList offered;
        for (int year : figures.cleanableYears.value(group.key))
            offered << QString::number(year);
        EXPECT_EQ(guide->findChild<QLabel*>(QStringLiteral("guideYears"))->text(), offered.join(QStringLiteral(" · ")));
        // Alex's guide leaves 2020 out between 2019 and 2021, which holds mail.
        auto* leftOut = guide->findChild<QLabel*>(QStringLiteral("guideLeftOut"));
        if (uuid == alex) {
            ASSERT_NE(leftOut, nullptr);
            EXPECT_TRUE(leftOut->text().startsWith(QStringLiteral("2020 年不在范围内")))
                << leftOut->text().toStdString();
        } else {
            EXPECT_EQ(leftOut, nullptr);
        }
        sheet->sheets().close();
        overview->sheets().close();
    }

    // The mail client downloads the mail it kept on the server; scanned and
    // archived, every year can be cleaned and the guide takes them all.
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
        EXPECT_EQ(overviewStore.figures().cleanableYears.value(group.key), years);
        for (int year : years)
            EXPECT_FALSE(overviewStore.figures().yearHolds.contains(group.key + u'#' + QString::number(year)));
        OverviewAccountSheet* sheet = openAccountSheet(*overview, group.key);
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return guideButton(*sheet) != nullptr; }, 20000));
        const QHash<QString, SheetYearLine> lines = sheetYearLines(*sheet);
        for (int year : years)
            EXPECT_TRUE(lines.value(group.key + u'#' + QString::number(year)).hold.isEmpty())
                << year << lines.value(group.key + u'#' + QString::number(year)).hold.toStdString();
        QTest::mouseClick(guideButton(*sheet), Qt::LeftButton);
        auto* guide
            = sheet->sheets().hasSheet() ? sheet->sheets().sheet()->findChild<SmartMailboxGuideView*>() : nullptr;
        ASSERT_NE(guide, nullptr);
        EXPECT_EQ(guide->findChild<QLabel*>(QStringLiteral("guideYears"))->text(),
                  QStringLiteral("2019 · 2020 · 2021 · 2022"));
        EXPECT_EQ(guide->findChild<QLabel*>(QStringLiteral("guideLeftOut")), nullptr);
        sheet->sheets().close();
        overview->sheets().close();
    }
    auto* shownNote = overview->findChild<QLabel*>(QStringLiteral("overviewHeroNote"));
    ASSERT_NE(shownNote, nullptr);
    EXPECT_FALSE(shownNote->text().contains(QStringLiteral("服务器"))) << shownNote->text().toStdString();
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
    EXPECT_EQ(junk, 2 * int(years.size()));
    EXPECT_EQ(undated, 3);
    EXPECT_EQ(model.overviewStore().figures().presence.unknown, 0);
    EXPECT_EQ(model.overviewStore().figures().presence.missing, 0);
}

} // namespace
