#include "ui/kit/AlertSheet.h"
#include "ui/kit/RowPaint.h"
#include "ui/kit/SheetHost.h"
#include "ui/overview/ArchiveAddressCollectionSheet.h"
#include "ui/overview/ArchivedOverviewView.h"
#include "ui/overview/OverviewAccountSheet.h"
#include "ui/overview/OverviewSheetDelegate.h"
#include "ui/overview/PartialMessagesSheet.h"
#include "ui/overview/SmartMailboxGuideView.h"

#include "mainwindow/PageStores.h"
#include "overview/OverviewSheetRows.h"
#include "platform/Workspace.h"
#include "state/overview/OverviewSheetModel.h"
#include "state/overview/PartialMessagesModel.h"
#include "support/JobWaits.h"
#include "support/MailStoreBuilder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QSemaphore>
#include <QLabel>
#include <QRegularExpression>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <atomic>

namespace {

QString S(const char* text)
{
    return QString::fromUtf8(text);
}

// An archived message of the work account whose copy is under `root`.
ArchivedEntry entry(const char* id, int year, const QString& root = S("/archive"))
{
    ArchivedEntry e;
    e.record.id = S(id);
    e.record.accountName = S("Work");
    e.record.accountIdentifier = S("imap://W");
    e.record.mailbox = S("INBOX");
    e.record.subject = S(id);
    e.record.sender = S("Boss <boss@example.com>");
    e.record.date = QDateTime(QDate(year, 6, 1), QTime(12, 0), Qt::UTC);
    e.record.sizeBytes = 1000;
    e.record.emlRelativePath = S(id) + S(".eml");
    e.locationRootPath = root;
    return e;
}

// The mail client's index as the presence check asks it: every original is
// there; while `hold` is set a check waits for release().
class ScriptedIndex final : public OriginalPresence::Source {
public:
    std::atomic<bool> hold{false};
    QSemaphore gate;

    Answer presentByMessageID(const QString&, const QList<MailDataScanner::MessageIDPresenceTarget>&,
                              MailDataScanner::IndexRowLedger&, const Tasks::Control&) override
    {
        return std::optional<QSet<QString>>();
    }
    bool canReadIndex(const QString&) override { return true; }
    Answer presentByContent(const QString&, const QList<MailDataScanner::ContentPresenceTarget>& targets,
                            MailDataScanner::IndexRowLedger&, const Tasks::Control&) override
    {
        if (hold)
            gate.acquire();
        QSet<QString> keys;
        for (const MailDataScanner::ContentPresenceTarget& target : targets)
            keys.insert(target.key);
        return std::optional(keys);
    }
    void release() { gate.release(); }
};

AccountYearStatGroup stats(QList<std::pair<int, int>> years, const QString& accountPrefix = S("imap://W"))
{
    AccountYearStatGroup group;
    group.accountPrefix = accountPrefix;
    for (const auto& [year, count] : years) {
        YearStat stat;
        stat.year = year;
        stat.messageCount = count;
        group.years.append(stat);
    }
    return group;
}

class ArchivedOverviewPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stores.home.isValid());
        work.urlPrefix = S("imap://W");
        work.emailAddress = S("work@example.com");
        work.scheme = S("imap");
    }

    // The scan's figures are ready (a scan's list of one message, its
    // candidates counted) and the presence store holds a check of `entries`
    // against the index.
    void checkAgainstTheIndex(const QList<ArchivedEntry>& entries)
    {
        const QString message = stores.home.path() + S("/m/one.emlx");
        stores.scan.run().publishList({StateTests::record(message, "one", StateTests::utc(2019, 1, 1))}, std::nullopt);
        stores.runs.showCandidateCount(1);
        ASSERT_TRUE(stores.settle());
        ASSERT_TRUE(stores.operations.hasScanDisplayData());
        ASSERT_TRUE(stores.scan.safety().deleteSafetyStatsReady());
        PresenceStore& presence = stores.presence;
        presence.setSource(index);
        presence.setArchivedEntries(entries, OriginalPresence::signature(entries));
        presence.refreshIfNeeded(true);
        ASSERT_TRUE(stores.settle());
        ASSERT_FALSE(stores.presence.statusesByEntryID().isEmpty());
    }

    // The stores the page is built with.
    OverviewStores overviewStores()
    {
        return {stores.overview, stores.presence,   stores.library, stores.scan,
                stores.runs,     stores.operations, stores.mailRoot};
    }

    // The entries' copies are in their location, and their originals in the index.
    void archiveAndCheck(const QList<ArchivedEntry>& entries)
    {
        for (const ArchivedEntry& e : entries) {
            QFile copy(copies.path() + u'/' + e.record.emlRelativePath);
            ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
            copy.write("Subject: x\r\n\r\nx\r\n");
        }
        ASSERT_NO_FATAL_FAILURE(checkAgainstTheIndex(entries));
    }

    // 2018 and 2020 archived and safe; 2019 still holds unarchived mail.
    void stageGapYears(const QHash<QString, QString>& rules = {})
    {
        const QList<ArchivedEntry> entries {entry("a", 2018, copies.path()), entry("b", 2019, copies.path()),
                                            entry("c", 2020, copies.path())};
        ASSERT_NO_FATAL_FAILURE(archiveAndCheck(entries));
        OverviewStore& store = stores.overview;
        store.setGroupInputs({LibrarySnapshots::make({entries}), {work}, rules});
        ArchivedOverview::StatusInputs inputs;
        for (const ArchivedEntry& e : entries)
            inputs.presenceByEntryID.insert(e.id(), ArchivedOriginalPresenceStatus::present);
        inputs.mailAccountYearStats = {stats({{2018, 1}, {2019, 4}, {2020, 1}})};
        inputs.unbackedAccountYearStats = {stats({{2019, 3}})};
        store.setStatusInputs(inputs);
        ASSERT_TRUE(stores.settle());
    }

    void showPage()
    {
        page = std::make_unique<ArchivedOverviewView>(overviewStores());
        page->resize(1100, 760);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        ASSERT_TRUE(stores.settle());
    }

    // The gap years with 2019 also held by mail not on this machine in full
    // (of it `partial` downloaded in part), or, without `unarchived`, by
    // that mail alone; the page shown and the work account's sheet open on it.
    struct HeldYear {
        OverviewAccountSheet* sheet = nullptr;
        QTreeView* list = nullptr;
        OverviewSheetDelegate* delegate = nullptr;
        QModelIndex held;
    };
    HeldYear openHeldYear(qint64 undownloaded, qint64 partial, bool unarchived)
    {
        stageGapYears();
        ArchivedOverview::StatusInputs inputs = stores.overview.statusInputs();
        if (!unarchived)
            inputs.unbackedAccountYearStats = {};
        inputs.undownloadedYearCountsByAccount.insert(S("imap://W"), {{2019, undownloaded}});
        inputs.partialYearCountsByAccount.insert(S("imap://W"), {{2019, partial}});
        stores.overview.setStatusInputs(inputs);
        EXPECT_TRUE(stores.settle());
        showPage();
        HeldYear year;
        year.sheet = openWorkSheet();
        if (!year.sheet)
            return {};
        year.list = year.sheet->findChild<QTreeView*>(QStringLiteral("overviewYearList"));
        if (year.list)
            year.delegate = qobject_cast<OverviewSheetDelegate*>(year.list->itemDelegate());
        year.held = year.sheet->rows().yearIndex(S("mail-account:work#2019"));
        return year;
    }

    OverviewAccountSheet* openWorkSheet()
    {
        auto* row = page->findChild<QPushButton*>(QStringLiteral("overviewAccountRow"));
        if (!row)
            return nullptr;
        QTest::mouseClick(row, Qt::LeftButton);
        QApplication::processEvents();
        return qobject_cast<OverviewAccountSheet*>(page->sheets().sheet()
                                                       ? page->sheets().sheet()->findChild<OverviewAccountSheet*>()
                                                       : nullptr);
    }

    // The page shows the overview store's figures and the presence check;
    // the scan and runs stores say whether the figures stand yet.
    PageTests::PageStores stores;
    QTemporaryDir copies;
    std::shared_ptr<ScriptedIndex> index = std::make_shared<ScriptedIndex>();
    MailDataScanner::MailAccount work;
    std::unique_ptr<ArchivedOverviewView> page;
};

TEST_F(ArchivedOverviewPage, WithoutArchivedMailItShowsTheEmptyStateAndRecheckWaits)
{
    ASSERT_NO_FATAL_FAILURE(showPage());
    auto* empty = page->findChild<QWidget*>(QStringLiteral("overviewEmptyState"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("overviewRecheckButton"))->isEnabled());
}

// The page shows the store's last computation as soon as it is made, and
// keeps showing it while a new one runs.
TEST_F(ArchivedOverviewPage, ThePageShowsTheLastComputationAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(stageGapYears());
    ArchivedOverviewView fresh(overviewStores());
    EXPECT_EQ(fresh.findChildren<QPushButton*>(QStringLiteral("overviewAccountRow")).size(), 1)
        << "no event processed, no job run";

    // New entries: the store computes again; until it is done the page keeps
    // the previous groups.
    OverviewStore& store = stores.overview;
    store.setGroupInputs({LibrarySnapshots::make({{entry("a", 2018), entry("d", 2017)}}), {work}, {}});
    QApplication::sendPostedEvents();
    EXPECT_EQ(fresh.findChildren<QPushButton*>(QStringLiteral("overviewAccountRow")).size(), 1);
    ASSERT_TRUE(stores.settle());
    EXPECT_EQ(store.groups().first().count, 2);
    EXPECT_EQ(fresh.findChildren<QPushButton*>(QStringLiteral("overviewAccountRow")).size(), 1);
}

TEST_F(ArchivedOverviewPage, ACleanableYearLeadsToTheGuidesStepsWithOneConditionPerRun)
{
    ASSERT_NO_FATAL_FAILURE(stageGapYears());
    ASSERT_NO_FATAL_FAILURE(showPage());
    OverviewAccountSheet* sheet = openWorkSheet();
    ASSERT_TRUE(sheet);
    auto* guideButton = sheet->findChild<QPushButton*>(QStringLiteral("overviewOpenGuide"));
    ASSERT_TRUE(guideButton);
    QTest::mouseClick(guideButton, Qt::LeftButton);
    QApplication::processEvents();
    QWidget* guide = sheet->sheets().sheet();
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->findChild<QLabel*>(QStringLiteral("guideYears"))->text(), S("2018 · 2020"));
    QStringList details;
    for (QLabel* label : guide->findChildren<QLabel*>(QStringLiteral("guideStepDetail")))
        details << label->text();
    ASSERT_EQ(details.size(), 5);
    EXPECT_TRUE(details.at(2).contains(S("在 2018 年 1 月 1 日之后、在 2019 年 1 月 1 日之前")));
    EXPECT_TRUE(details.at(2).contains(S("在 2020 年 1 月 1 日之后、在 2021 年 1 月 1 日之前")));
    EXPECT_FALSE(details.join(u'\n').contains(S("在 2018 年 1 月 1 日之后、在 2021 年")));
    // 2019 is left out for what holds it: its mail not archived.
    EXPECT_EQ(guide->findChild<QLabel*>(QStringLiteral("guideLeftOut"))->text(),
              S("2019 年不在范围内：这一年还有没归档的邮件，不要在 Mail 里删除它们。"));
    // The false promise about server-only mail is gone.
    for (QLabel* label : guide->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(S("云端未下载的邮件不会被圈进来")));
    // Its Chinese sentences, and the sheet's offer of it, take full-width
    // punctuation.
    const QRegularExpression halfWidth(S(R"([\p{Han}」。][,:;()?]|[,:;()?][\p{Han}「])"));
    QStringList texts {guide->windowTitle(), guide->accessibleName()};
    for (QWidget* shown : {static_cast<QWidget*>(sheet), guide})
        for (QLabel* label : shown->findChildren<QLabel*>())
            texts << label->text();
    for (const QString& text : std::as_const(texts))
        EXPECT_FALSE(text.contains(halfWidth)) << text.toStdString();

    // Closing the guide leaves the account sheet open.
    QTest::mouseClick(guide->findChild<QAbstractButton*>(QStringLiteral("guideClose")), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(sheet->sheets().hasSheet());
    EXPECT_TRUE(page->sheets().hasSheet());
}

// The guide's "打开 Mail" opens the mail client where there is one; where
// there is none it stays in its place, disabled, and says why, as "在 Mail
// 中打开" does.
TEST(SmartMailboxGuidePage, OpenMailIsDisabledWithItsReasonWhereThereIsNoMailClient)
{
    struct Case {
        const char* name;
        bool mailApplication;
    };
    struct SystemWorkspaceOnExit {
        ~SystemWorkspaceOnExit() { Platform::setWorkspace(nullptr); }
    } restore;
    for (const Case c : {Case {"no mail client", false}, Case {"the mail client at hand", true}}) {
        SCOPED_TRACE(c.name);
        auto workspace = std::make_unique<Platform::RecordingWorkspace>();
        workspace->mailApplication = c.mailApplication;
        Platform::setWorkspace(std::move(workspace));
        SmartMailboxGuideView guide(S("work@example.com"), {2021}, {{2021, {}}});
        guide.resize(560, 600);
        guide.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&guide));
        auto* open = guide.findChild<QPushButton*>(QStringLiteral("guideOpenMail"));
        ASSERT_TRUE(open);
        auto* reason = guide.findChild<QLabel*>(QStringLiteral("guideOpenMailReason"));
        EXPECT_EQ(open->isEnabled(), c.mailApplication);
        if (c.mailApplication) {
            EXPECT_EQ(reason, nullptr);
            EXPECT_TRUE(open->toolTip().isEmpty());
        } else {
            ASSERT_TRUE(reason);
            EXPECT_TRUE(reason->isVisible());
            EXPECT_TRUE(reason->text().startsWith(S("这台电脑上没有 Apple Mail"))) << reason->text().toStdString();
            EXPECT_EQ(open->toolTip(), reason->text());
            // A click on the disabled button opens nothing, not even an alert.
            QTest::mouseClick(open, Qt::LeftButton);
            QApplication::processEvents();
            EXPECT_EQ(guide.findChild<QWidget*>(QStringLiteral("mailApplicationUnavailableAlert")), nullptr);
        }
        // Where the mail client is not at hand the room the guide frees is
        // the Mac's, not this machine's.
        QStringList texts {guide.findChild<QLabel*>(QStringLiteral("guideIntro"))->text()};
        for (QLabel* label : guide.findChildren<QLabel*>(QStringLiteral("guideStepDetail")))
            texts << label->text();
        ASSERT_EQ(texts.size(), 6);
        EXPECT_EQ(texts.join(u'\n').contains(S("本机空间")), c.mailApplication) << texts.join(u'\n').toStdString();
        EXPECT_EQ(texts.join(u'\n').contains(S("Mac 上的空间")), !c.mailApplication);
    }
}

// The guide names the years it leaves out that the sheet shows beside it,
// before or after the years it takes as well as between them, each with what
// holds it.
TEST_F(ArchivedOverviewPage, TheGuideNamesTheShownYearsItLeavesOutAfterItsLastYear)
{
    ASSERT_NO_FATAL_FAILURE(stageGapYears());
    // 2020 also holds mail only on the server: 2018 alone is cleanable.
    ArchivedOverview::StatusInputs inputs = stores.overview.statusInputs();
    inputs.undownloadedYearCountsByAccount.insert(S("imap://W"), {{2020, 47}});
    stores.overview.setStatusInputs(inputs);
    ASSERT_TRUE(stores.settle());
    ASSERT_NO_FATAL_FAILURE(showPage());
    OverviewAccountSheet* sheet = openWorkSheet();
    ASSERT_TRUE(sheet);
    sheet->openGuide();
    QApplication::processEvents();
    QWidget* guide = sheet->sheets().sheet();
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->findChild<QLabel*>(QStringLiteral("guideYears"))->text(), S("2018"));
    auto* leftOut = guide->findChild<QLabel*>(QStringLiteral("guideLeftOut"));
    ASSERT_TRUE(leftOut);
    EXPECT_EQ(leftOut->text(),
              S("2019、2020 年不在范围内：2019 年还有没归档的邮件；2020 "
                "年还有只在服务器上的邮件，不要在 Mail 里删除这些年份的邮件。"));
}

// The sheet's rows are a list over the sheet's model: a click on a year opens
// its folders with their originals, another closes it, and the sheet opened
// again keeps what the user opened.
TEST_F(ArchivedOverviewPage, AClickOnAYearRowOpensItsFoldersAndTheirOriginals)
{
    ASSERT_NO_FATAL_FAILURE(stageGapYears());
    ASSERT_NO_FATAL_FAILURE(showPage());
    OverviewAccountSheet* sheet = openWorkSheet();
    ASSERT_TRUE(sheet);
    auto* list = sheet->findChild<QTreeView*>(QStringLiteral("overviewYearList"));
    ASSERT_TRUE(list);
    const OverviewSheetModel& rows = sheet->rows();
    EXPECT_EQ(list->model(), &rows);
    ASSERT_EQ(rows.rowCount(), 3);
    const QModelIndex y2020 = rows.yearIndex(S("mail-account:work#2020"));
    ASSERT_EQ(y2020.row(), 0);
    EXPECT_EQ(y2020.data(OverviewSheetModel::StatusTitleRole).toString(), S("可清理"));
    EXPECT_FALSE(list->isExpanded(y2020));

    const auto clickRow = [&](const QModelIndex& index) {
        list->scrollTo(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
        QApplication::processEvents();
    };
    clickRow(y2020);
    ASSERT_TRUE(list->isExpanded(y2020));
    const QModelIndex inbox = rows.index(0, 0, y2020);
    EXPECT_EQ(inbox.data().toString(), S("收件箱"));
    EXPECT_TRUE(list->isExpanded(inbox));
    ASSERT_EQ(rows.rowCount(inbox), 1);
    const QModelIndex original = rows.index(0, 0, inbox);
    EXPECT_FALSE(list->visualRect(original).isEmpty()) << "the original shows under its folder";
    EXPECT_EQ(rows.entryAt(original)->record.id, S("c"));
    // A click on a folder or an original opens or closes nothing.
    clickRow(inbox);
    EXPECT_TRUE(list->isExpanded(inbox));
    EXPECT_TRUE(list->isExpanded(y2020));

    // Closed with the sheet and opened again: the year stays open.
    page->sheets().close();
    QApplication::processEvents();
    sheet = openWorkSheet();
    ASSERT_TRUE(sheet);
    list = sheet->findChild<QTreeView*>(QStringLiteral("overviewYearList"));
    const QModelIndex again = sheet->rows().yearIndex(S("mail-account:work#2020"));
    EXPECT_TRUE(list->isExpanded(again));
    clickRow(again);
    EXPECT_FALSE(list->isExpanded(again));
}

TEST_F(ArchivedOverviewPage, AUserGroupGetsAReasonInsteadOfTheGuide)
{
    ASSERT_NO_FATAL_FAILURE(stageGapYears({{S("mail-account:work"), S("家")}}));
    ASSERT_NO_FATAL_FAILURE(showPage());
    OverviewAccountSheet* sheet = openWorkSheet();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->findChild<QPushButton*>(QStringLiteral("overviewOpenGuide")));
    EXPECT_TRUE(sheet->findChild<QLabel*>(QStringLiteral("overviewGuideRefusal")));
}

// A year of a group that gathers two accounts, each holding a message
// downloaded in part: the year's listing names the messages of both.
TEST_F(ArchivedOverviewPage, TheListingOfAYearOfSeveralAccountsNamesTheMessagesOfEach)
{
    const QString uuids[] = {S("7C7C7C7C-0000-4000-8000-00000000000A"), S("7C7C7C7C-0000-4000-8000-00000000000B")};
    const QString names[] = {S("Work"), S("Home")};
    const QString subjects[] = {S("工作里只下载了一部分"), S("家里只下载了一部分")};
    Fixtures::MailStoreBuilder builder(stores.home.path());
    QList<ArchivedEntry> entries;
    QList<MailDataScanner::MailAccount> accounts;
    ArchivedOverview::StatusInputs inputs;
    for (int i = 0; i < 2; ++i) {
        const QString prefix = S("imap://") + uuids[i];
        Fixtures::KitMessage partial;
        partial.subject = subjects[i];
        partial.date = QDateTime(QDate(2019, 3, 1 + i), QTime(12, 0), Qt::UTC);
        partial.messageIdHash = 100 + i;
        partial.file = Fixtures::KitFileForm::partial;
        builder.account(uuids[i]).mailbox(S("INBOX")).message(partial);
        ArchivedEntry archived = entry(i == 0 ? "work-2019" : "home-2019", 2019, copies.path());
        archived.record.accountName = names[i];
        archived.record.accountIdentifier = prefix;
        entries << archived;
        MailDataScanner::MailAccount account;
        account.urlPrefix = prefix;
        account.emailAddress = names[i].toLower() + S("@example.com");
        account.scheme = S("imap");
        accounts << account;
        inputs.presenceByEntryID.insert(archived.id(), ArchivedOriginalPresenceStatus::present);
        inputs.mailAccountYearStats << stats({{2019, 2}}, prefix);
        inputs.unbackedAccountYearStats << stats({{2019, 1}}, prefix);
        inputs.undownloadedYearCountsByAccount.insert(prefix, {{2019, 1}});
        inputs.partialYearCountsByAccount.insert(prefix, {{2019, 1}});
    }
    builder.build();
    ASSERT_NO_FATAL_FAILURE(archiveAndCheck(entries));
    OverviewStore& store = stores.overview;
    store.setMailRootPath(stores.mailRoot);
    store.setGroupInputs({LibrarySnapshots::make({entries}),
                          accounts,
                          {{S("mail-account:work"), S("家")}, {S("mail-account:home"), S("家")}}});
    store.setStatusInputs(inputs);
    ASSERT_TRUE(stores.settle());
    ASSERT_NO_FATAL_FAILURE(showPage());
    OverviewAccountSheet* sheet = openWorkSheet();
    ASSERT_TRUE(sheet);

    ASSERT_NO_FATAL_FAILURE(clickPartialListButton(*sheet, S("usergroup:家#2019")));
    auto* listing = sheet->sheets().hasSheet() ? sheet->sheets().sheet()->findChild<PartialMessagesSheet*>() : nullptr;
    ASSERT_TRUE(listing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.partialMessages().state == PartialMessageListing::State::read; },
                                Fixtures::jobsAnswerWithinMs));
    QStringList shown;
    for (int row = 0; row < listing->rows().rowCount(); ++row)
        shown << listing->rows().index(row, 0).data().toString();
    shown.sort();
    QStringList expected(std::begin(subjects), std::end(subjects));
    expected.sort();
    EXPECT_EQ(shown, expected);
}

// What holds a year back and what to do about it are read in full: the lines
// wrap at the list's width and the row grows to hold them, also after the
// list gets narrower.
TEST_F(ArchivedOverviewPage, AHeldYearsLinesWrapInsteadOfBeingCutShort)
{
    // 2019 also holds mail only on the server and mail downloaded in part:
    // a way out long enough to need more than one line.
    const HeldYear year = openHeldYear(153, 3, true);
    ASSERT_TRUE(year.delegate);
    ASSERT_TRUE(year.held.isValid());
    QTreeView* list = year.list;
    OverviewSheetDelegate* delegate = year.delegate;
    const QModelIndex held = year.held;
    ASSERT_EQ(held.data(OverviewSheetModel::HoldRole).toString(),
              S("150 封只在服务器上，Mail 还没有下载；3 封只下载了一部分，附件还在服务器上；3 封还没有归档"));

    const auto readInFull = [&](int role, RowPaint::Text text, QFont::Weight weight, bool wraps) {
        const QRect row = list->visualRect(held);
        QStyleOptionViewItem option;
        option.rect = row;
        option.widget = list;
        const OverviewSheetDelegate::Parts parts = delegate->layoutRow(option, held);
        const QRect line = role == OverviewSheetModel::HoldRole ? parts.hold : parts.wayOut;
        const QString value = held.data(role).toString();
        const QFontMetrics metrics(RowPaint::font(text, weight));
        const QRect needed
            = metrics.boundingRect(QRect(0, 0, line.width(), 1 << 20), Qt::AlignLeft | Qt::TextWordWrap, value);
        if (wraps) {
            EXPECT_GT(needed.height(), metrics.height()) << "more than one line at this width: " << value.toStdString();
        }
        EXPECT_GE(line.height(), needed.height()) << value.toStdString();
        EXPECT_GE(line.width(), needed.width()) << value.toStdString();
        EXPECT_TRUE(row.contains(line)) << value.toStdString();
        EXPECT_LE(line.right(), list->viewport()->width());
    };
    readInFull(OverviewSheetModel::HoldWayOutRole, RowPaint::Text::caption, QFont::Normal, true);
    readInFull(OverviewSheetModel::HoldRole, RowPaint::Text::caption, QFont::Medium, false);

    // The list narrower (as when its scroll bar comes): the row is measured
    // again at the new width.
    const int wide = list->viewport()->width();
    list->setFixedWidth(560);
    QApplication::processEvents();
    QApplication::sendPostedEvents();
    ASSERT_LT(list->viewport()->width(), wide);
    readInFull(OverviewSheetModel::HoldWayOutRole, RowPaint::Text::caption, QFont::Normal, true);
    readInFull(OverviewSheetModel::HoldRole, RowPaint::Text::caption, QFont::Medium, true);
}

// A year held by mail downloaded in part: its chip names that mail, and is
// shown whole, as every status chip is.
TEST_F(ArchivedOverviewPage, TheHeldChipNamesTheMailThatHoldsTheYearInFull)
{
    const HeldYear year = openHeldYear(3, 3, false);
    ASSERT_TRUE(year.delegate);
    ASSERT_TRUE(year.held.isValid());
    const QModelIndex held = year.held;
    const QString chip = held.data(OverviewSheetModel::StatusTitleRole).toString();
    EXPECT_EQ(chip, S("只下载了一部分"));
    for (const QModelIndex& row : {held, year.sheet->rows().index(0, 0, held)}) {
        QStyleOptionViewItem option;
        option.rect = year.list->visualRect(row);
        option.widget = year.list;
        const QString title = row.data(OverviewSheetModel::StatusTitleRole).toString();
        EXPECT_EQ(title, chip);
        EXPECT_GE(
            year.delegate->layoutRow(option, row).status.width(),
            RowPaint::pillSize(title, !row.data(OverviewSheetModel::StatusSymbolRole).toString().isEmpty()).width());
    }
}

// A held year's presence chip names its originals still in the mail
// client, deleted there and not matched yet, and the mail only on the server
// and downloaded in part. At the sheet's narrowest the presence column is as
// wide as the widest chip, so "47 只在服务器上" is shown whole at its size,
// and a chip with still more to say shrinks its text rather than cut it; the
// columns still line up.
TEST_F(ArchivedOverviewPage, EveryPresenceChipShowsItsWholeText)
{
    struct Case {
        const char* name;
        qint64 partial;
        const char* chip;
        double scale; // the least the text may shrink to
    };
    const Case cases[] = {
        {"mail only on the server", 0, "1 在 Mail · 12 已删 · 3 待确认 · 47 只在服务器上·删会丢", 1.0},
        {"and mail downloaded in part", 3,
         "1 在 Mail · 12 已删 · 3 待确认 · 47 只在服务器上·删会丢 · 3 只下载了一部分·删会丢",
         OverviewSheetDelegate::presenceMinimumScale},
    };
    QList<ArchivedEntry> entries {entry("2001", 2001, copies.path()), entry("2003", 2003, copies.path())};
    for (int i = 0; i < 16; ++i)
        entries << entry((QByteArray("held") + QByteArray::number(i)).constData(), 2002, copies.path());
    ASSERT_NO_FATAL_FAILURE(archiveAndCheck(entries));
    stores.overview.setGroupInputs({LibrarySnapshots::make({entries}), {work}, {}});
    ASSERT_NO_FATAL_FAILURE(showPage());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchivedOverview::StatusInputs inputs;
        // 2001, 2003 and one original of 2002 still there; twelve deleted, three not matched.
        for (qsizetype i = 0; i < entries.size(); ++i)
            inputs.presenceByEntryID.insert(entries.at(i).id(),
                                            i < 3        ? ArchivedOriginalPresenceStatus::present
                                                : i < 15 ? ArchivedOriginalPresenceStatus::missing
                                                         : ArchivedOriginalPresenceStatus::unknown);
        inputs.mailAccountYearStats = {stats({{2001, 1}, {2002, 16}, {2003, 1}})};
        inputs.undownloadedYearCountsByAccount.insert(S("imap://W"), {{2002, 47 + c.partial}});
        inputs.partialYearCountsByAccount.insert(S("imap://W"), {{2002, c.partial}});
        stores.overview.setStatusInputs(inputs);
        ASSERT_TRUE(stores.settle());
        OverviewAccountSheet* sheet = openWorkSheet();
        ASSERT_TRUE(sheet);
        auto* list = sheet->findChild<QTreeView*>(QStringLiteral("overviewYearList"));
        ASSERT_TRUE(list);
        auto* delegate = qobject_cast<OverviewSheetDelegate*>(list->itemDelegate());
        ASSERT_TRUE(delegate);
        list->expandAll();
        QApplication::processEvents();
        const OverviewSheetModel& rows = sheet->rows();
        const QModelIndex held = rows.yearIndex(S("mail-account:work#2002"));
        ASSERT_TRUE(held.isValid());
        ASSERT_EQ(held.data(OverviewSheetModel::PresenceTextRole).toString(), S(c.chip));
        int checked = 0;
        for (int y = 0; y < rows.rowCount(); ++y) {
            const QModelIndex yearRow = rows.index(y, 0);
            QList<QModelIndex> shown {yearRow};
            for (int f = 0; f < rows.rowCount(yearRow); ++f)
                shown << rows.index(f, 0, yearRow);
            for (const QModelIndex& row : std::as_const(shown)) {
                SCOPED_TRACE(row.data(Qt::DisplayRole).toString().toStdString());
                QStyleOptionViewItem option;
                option.rect = list->visualRect(row);
                option.widget = list;
                ASSERT_GT(option.rect.width(), 0);
                const QString text = row.data(OverviewSheetModel::PresenceTextRole).toString();
                const bool symbol = !row.data(OverviewSheetModel::PresenceSymbolRole).toString().isEmpty();
                const OverviewSheetDelegate::Parts parts = delegate->layoutRow(option, row);
                EXPECT_EQ(RowPaint::pillShownText(parts.presence, text, symbol, c.scale), text);
                EXPECT_GT(parts.presence.left(), parts.status.right());
                EXPECT_LT(parts.presence.right(), parts.size.left());
                EXPECT_GT(parts.title.width(), 0);
                ++checked;
            }
        }
        EXPECT_EQ(checked, 6);
        page->sheets().close();
        QApplication::processEvents();
    }
}

// Saved as opened, the sheet changes nothing: the account keeps its own
// group, and with it the guide. Saved with a name and an address, both are
// rules of the state.
TEST_F(ArchivedOverviewPage, TheAddressCollectionSheetSavesThroughTheState)
{
    ASSERT_NO_FATAL_FAILURE(stageGapYears());
    ASSERT_NO_FATAL_FAILURE(showPage());
    OverviewAccountSheet* sheet = openWorkSheet();
    ASSERT_TRUE(sheet);
    const auto openCollection = [&] {
        QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("overviewEditAddresses")), Qt::LeftButton);
        QApplication::processEvents();
        return sheet->sheets().sheet() ? sheet->sheets().sheet()->findChild<ArchiveAddressCollectionSheet*>() : nullptr;
    };
    auto* collection = openCollection();
    ASSERT_TRUE(collection);
    QTest::mouseClick(collection->findChild<QPushButton*>(QStringLiteral("addressCollectionSave")), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(stores.settle());
    EXPECT_TRUE(stores.library.archiveAccountMergeRules().isEmpty());
    EXPECT_FALSE(sheet->sheets().hasSheet());

    collection = openCollection();
    ASSERT_TRUE(collection);
    auto* name = collection->findChild<QLineEdit*>(QStringLiteral("addressCollectionName"));
    name->setText(S("工作邮箱"));
    auto* address = collection->findChild<QLineEdit*>(QStringLiteral("addressCollectionAddress"));
    ASSERT_TRUE(address);
    address->setText(S(" Me@Example.com "));
    QTest::mouseClick(collection->findChild<QPushButton*>(QStringLiteral("addressCollectionSave")), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(stores.settle());
    const QHash<QString, QString>& rules = stores.library.archiveAccountMergeRules();
    EXPECT_EQ(rules.value(S("mail-account:work")), S("工作邮箱"));
    EXPECT_EQ(rules.value(S("email:me@example.com")), S("工作邮箱"));
    EXPECT_FALSE(sheet->sheets().hasSheet());
}

// The guide is offered from figures of the current check only: while a check
// runs the years say "检查中" and the footer offers nothing; when it is done
// the guide is back.
TEST_F(ArchivedOverviewPage, TheGuideWaitsForTheFiguresOfTheCurrentCheck)
{
    ASSERT_NO_FATAL_FAILURE(stageGapYears());
    ASSERT_NO_FATAL_FAILURE(showPage());
    OverviewAccountSheet* sheet = openWorkSheet();
    ASSERT_TRUE(sheet);
    const auto offered = [&] {
        auto* button = sheet->findChild<QPushButton*>(QStringLiteral("overviewOpenGuide"));
        return button && button->isVisibleTo(sheet);
    };
    ASSERT_TRUE(offered());

    index->hold = true;
    stores.presence.refreshIfNeeded(true);
    ASSERT_TRUE(stores.presence.checking());
    QApplication::processEvents();
    QApplication::sendPostedEvents();
    EXPECT_EQ(sheet->rows().yearIndex(S("mail-account:work#2020")).data(OverviewSheetModel::StatusTitleRole).toString(),
              S("检查中"));
    EXPECT_FALSE(offered());
    // Opened now, the guide would show years nobody vouches for.
    sheet->openGuide();
    EXPECT_FALSE(sheet->sheets().hasSheet());

    index->hold = false;
    index->release();
    ASSERT_TRUE(stores.settle());
    EXPECT_FALSE(stores.presence.checking());
}

} // namespace

namespace {

// The system's workspace comes back when the test ends, also on a failure.
struct SystemWorkspaceAfterwards {
    ~SystemWorkspaceAfterwards() { Platform::setWorkspace(nullptr); }
};

// The mail client's data, unreadable to this user.
class UnreadableIndex final : public OriginalPresence::Source {
public:
    Answer presentByMessageID(const QString&, const QList<MailDataScanner::MessageIDPresenceTarget>&,
                              MailDataScanner::IndexRowLedger&, const Tasks::Control&) override
    {
        return std::optional<QSet<QString>>();
    }
    bool canReadIndex(const QString&) override { return false; }
    Answer presentByContent(const QString&, const QList<MailDataScanner::ContentPresenceTarget>&,
                            MailDataScanner::IndexRowLedger&, const Tasks::Control&) override
    {
        return std::optional<QSet<QString>>();
    }
};

} // namespace

// Without access to the mail data the page offers "显示本 App"; where no file
// manager shows the application, the window says so and where it is, so the
// user can still add it to the access list by hand.
TEST_F(ArchivedOverviewPage, AnApplicationNoFileManagerShowsIsSaidWithItsPath)
{
    auto* workspace = new Platform::RecordingWorkspace;
    workspace->answer = false;
    Platform::setWorkspace(std::unique_ptr<Platform::Workspace>(workspace));
    const SystemWorkspaceAfterwards restore;
    ASSERT_NO_FATAL_FAILURE(stageGapYears());
    PresenceStore& presence = stores.presence;
    const QList<ArchivedEntry> entries {entry("a", 2018, copies.path())};
    presence.setSource(std::make_shared<UnreadableIndex>());
    presence.setArchivedEntries(entries, OriginalPresence::signature(entries) + S(" unreadable"));
    presence.refreshIfNeeded(true);
    ASSERT_TRUE(stores.settle());
    ASSERT_EQ(presence.failureMessage(), OriginalPresence::failureMessage(false));
    ASSERT_NO_FATAL_FAILURE(showPage());

    auto* reveal = page->findChild<QPushButton*>(QStringLiteral("overviewRevealApp"));
    ASSERT_NE(reveal, nullptr);
    ASSERT_TRUE(reveal->isVisible());
    QTest::mouseClick(reveal, Qt::LeftButton);
    AlertSheet* alert = nullptr;
    ASSERT_TRUE(StateTests::settleUntil([&] {
        alert = page->findChild<AlertSheet*>(QStringLiteral("revealAppErrorAlert"));
        return alert != nullptr;
    }));
    const QString app = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    EXPECT_EQ(workspace->revealed, QStringList {QCoreApplication::applicationFilePath()});
    EXPECT_EQ(alert->text(), Platform::namingFileManager(S("无法在 Finder 中显示本 App")));
    EXPECT_TRUE(alert->informativeText().endsWith(app)) << alert->informativeText().toStdString();
    alert->close();
}
