// The whole application as a user meets it, through the real window: start,
// scan, tick two years, archive them, find a message in the library by a
// Chinese word and read it with its attachments, check the overview and the
// clean-up guide, quit, and start again from the caches. Assertions are on the
// models, the widgets' contents and the files written, never on pixels.
#include "ui/kit/SheetHost.h"
#include "ui/kit/StatusViews.h"
#include "ui/library/ArchiveLibraryView.h"
#include "ui/library/ArchivedBodyPreview.h"
#include "ui/library/AttachmentListFooter.h"
#include "ui/library/HighlightedPlainText.h"
#include "ui/library/LibraryListPane.h"
#include "ui/mainwindow/ContentView.h"
#include "state/CorvaneViewModel.h"
#include "ui/mainwindow/OrganizePage.h"
#include "ui/overview/ArchivedOverviewView.h"
#include "ui/overview/OverviewAccountSheet.h"
#include "ui/overview/SmartMailboxGuideView.h"
#include "ui/shell/MainWindow.h"

#include "overview/OverviewSheetRows.h"
#include "mailstore/ScanPipeline.h"
#include "mailstore/ScanStream.h"
#include "platform/Preferences.h"
#include "records/CorvaneFormatters.h"
#include "state/library/LibraryListModel.h"
#include "state/overview/OverviewSheetModel.h"
#include "state/overview/SmartMailboxGuide.h"
#include "state/runs/OrganizeTreeModel.h"
#include "support/MailStoreBuilder.h"
#include "support/ScopedAppSupport.h"
#include "support/JobWaits.h"
#include "app/WindowInput.h"

#include <QDirIterator>
#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

const QString zhang = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
const QString alex = QStringLiteral("8C1D7A2B-6E5F-4B3A-9D8C-7E6F5A4B3C2D");
const QString chen = QStringLiteral("D4E5F6A7-B8C9-4D0E-8F1A-2B3C4D5E6F70");

// One message of the fixture in short form, which kitMessage() turns into a full one. The lists
// below fill it by position, so a new field belongs at the end, with a default, or the existing
// entries shift.
struct Mail {
    QString subject;
    int year;
    QString body;
    bool withPicture = false;
    std::optional<Fixtures::KitAddress> from;
    QList<Fixtures::KitAttachment> files;
};

// Builds a kit message dated 09:30 UTC on the given day of March. The month and hour keep the year
// steady: a local time zone can move the date by a day at most, never out of the year the tests
// group by. The day has to stay within 1 to 31, or the date is invalid.
Fixtures::KitMessage kitMessage(const Mail& mail, const QString& to, int day)
{
    Fixtures::KitMessage m;
    m.subject = mail.subject;
    m.date = QDateTime(QDate(mail.year, 3, day), QTime(9, 30), Qt::UTC);
    m.to = {{QString(), to}};
    m.body = mail.body;
    // Without a sender of its own, the message keeps whatever sender the kit gives by default.
    // Only a test that checks the shown sender needs to set one.
    if (mail.from)
        m.from = *mail.from;
    if (mail.withPicture) {
        Fixtures::KitAttachment picture;
        picture.name = QStringLiteral("收据.png");
        picture.contentType = QStringLiteral("image/png");
        // A 1 × 1 PNG.
        picture.content = QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
        // This assignment replaces the whole list, so it has to come before the += below. The
        // picture is followed by an attachment left entirely at the kit's defaults.
        m.attachments = {picture, Fixtures::KitAttachment{}};
    }
    // The message's own files are appended in the order they are listed. The test of the
    // attachment footer relies on that order when it compares the tile names as a list.
    m.attachments += mail.files;
    return m;
}

// The message bytes an .emlx file holds: after its first line (the byte
// count) and before the property list that follows them.
QByteArray emlxPayload(const QString& path)
{
    // Returns an empty array when the file cannot be opened, has no line break, does not begin
    // with a number or is shorter than it claims. For example, "5\nHello<plist" has its line break
    // at 1 and a count of 5, so the result is the five bytes from position 2, "Hello".
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    const qsizetype newline = all.indexOf('\n');
    if (newline < 0)
        return {};
    bool ok = false;
    // The count line may be padded with spaces, hence trimmed() before the number is read. ok
    // separates a real count from text that merely converts to 0.
    const qsizetype length = all.left(newline).trimmed().toLongLong(&ok);
    // mid() would quietly return fewer bytes when the count runs past the end of the file, and a
    // cut message would then pass for a whole one.
    if (!ok || newline + 1 + length > all.size())
        return {};
    return all.mid(newline + 1, length);
}

// Keeps the order of the entries. The restart check compares two of these lists, so it notices a
// changed sort order as well as a changed content.
QStringList idsOf(const QList<ArchivedEntry>& entries)
{
    QStringList ids;
    for (const ArchivedEntry& entry : entries)
        ids << entry.id();
    return ids;
}

// Clicks the library's row of the message with this subject, as a user does.
bool clickLibraryRow(ArchiveLibraryView& library, const QString& subject)
{
    // The list is found by its object name, so renaming the widget makes this helper return false
    // rather than fail to compile. The callers assert on the result.
    auto* view = library.findChild<QAbstractItemView*>(QStringLiteral("libraryList"));
    if (!view)
        return false;
    LibraryListModel& list = library.listModel();
    // Rows for which the model has no entry are passed over. The first row with the subject wins,
    // which is unambiguous only because the subjects in the fixture are all different.
    for (int row = 0; row < list.rowCount(); ++row) {
        const ArchivedEntry* entry = list.entryAt(row);
        if (entry && entry->record.subject == subject) {
            const QModelIndex index = list.index(row, 0);
            // The row has to be scrolled into view before its rectangle is asked for: visualRect()
            // answers in viewport coordinates, and the centre of a row outside the view would send
            // the click where no row is drawn.
            view->scrollTo(index);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
            return true;
        }
    }
    return false;
}

// The status chip of each year row of an open account sheet, by year key.
QHash<QString, QString> yearStatusTexts(const OverviewAccountSheet& sheet)
{
    // Reduces each line to its status, so a whole sheet can be compared with an expected map in
    // one step. A year too many or too few then fails the comparison just as a wrong status does.
    QHash<QString, QString> texts;
    const QHash<QString, SheetYearLine> lines = sheetYearLines(sheet);
    for (auto line = lines.cbegin(); line != lines.cend(); ++line)
        texts.insert(line.key(), line->status);
    return texts;
}

// Builds a mail store with three accounts in a temporary home and points an application
// environment at it. Each test gets a new fixture, but the windows opened within one test share
// the preferences, the application folder and the read counter, which is what makes a restart
// testable. The environment holds a pointer to the preferences, so a window must not outlive the
// fixture.
class WholeApplication : public ::testing::Test {
protected:
    // Runs after the fixture's constructor and before the test body, so a derived fixture has to
    // set todaysLayout in its constructor to have any effect here. A failed ASSERT in this method
    // keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(destination.isValid());
        Fixtures::MailStoreBuilder builder(home.path());
        if (todaysLayout)
            builder.withoutMessageIdHeaderColumn();
        // These entries describe the accounts as the system knows them; the mail of each one is
        // added separately below under the same identifier. Both halves have to agree on the
        // identifier and on the address.
        builder.systemAccount({.identifier = zhang, .username = QStringLiteral("zhang.wei@example.cn"), .description = QStringLiteral("IMAP")})
            .systemAccount({.identifier = alex, .username = QStringLiteral("alex.chen@example.com"), .description = QStringLiteral("IMAP")})
            .systemAccount({.identifier = chen, .username = QStringLiteral("chen.jing@corp.example.net"), .description = QStringLiteral("Exchange")});
        const QString zhangAddress = QStringLiteral("zhang.wei@example.cn");
        // The builder remembers where it is: message() takes no account or mailbox, so the
        // messages that follow go to the mailbox named last. The order of these calls decides
        // where the mail ends up.
        builder.account(zhang, {.emailAddress = zhangAddress}).mailbox(QStringLiteral("INBOX"));
        // One counter runs through all the accounts, so no two messages share a day of the month.
        // The lists use days 1 to 10, and the two extra messages of today's layout use 11 and 12,
        // well inside March.
        int day = 1;
        for (const Mail& mail : zhangInbox)
            builder.message(kitMessage(mail, zhangAddress, day++));
        builder.mailbox(QStringLiteral("工作"));
        for (const Mail& mail : zhangWork)
            builder.message(kitMessage(mail, zhangAddress, day++));
        const QString alexAddress = QStringLiteral("alex.chen@example.com");
        builder.account(alex, {.emailAddress = alexAddress}).mailbox(QStringLiteral("INBOX"));
        for (const Mail& mail : alexInbox)
            builder.message(kitMessage(mail, alexAddress, day++));
        const QString chenAddress = QStringLiteral("chen.jing@corp.example.net");
        // This is the one account with a scheme of its own, and its mailbox is spelt "Inbox"
        // instead of "INBOX". The store therefore isn't uniform, and code that assumes one scheme
        // or one spelling shows up in the scan.
        builder.account(chen, {.scheme = QStringLiteral("ews"), .emailAddress = chenAddress}).mailbox(QStringLiteral("Inbox"));
        for (const Mail& mail : chenInbox)
            builder.message(kitMessage(mail, chenAddress, day++));
        // Both extra messages belong to the chen account and to 2022, so they disturb neither the
        // zhang account's 2021, which the clean-up test archives, nor the sum of the four lists,
        // which only the test without this layout compares with the scan.
        if (todaysLayout) {
            // A partial file, and an index row whose file is gone.
            Fixtures::KitMessage partial = kitMessage({QStringLiteral("Slides"), 2022, QStringLiteral("Slides attached.")},
                                                      chenAddress, day++);
            partial.attachments = {Fixtures::KitAttachment{.onDisk = true}};
            partial.file = Fixtures::KitFileForm::partial;
            Fixtures::KitMessage gone = kitMessage({QStringLiteral("Lost file"), 2022, QStringLiteral("Gone.")},
                                                   chenAddress, day++);
            gone.file = Fixtures::KitFileForm::none;
            builder.message(partial).message(gone);
        }
        // The result keeps the paths of the message files and of the envelope index. Tests use
        // them to read the source bytes and, later, to delete rows as a mail client would.
        store = builder.build();

        environment.homeDirectory = home.path();
        environment.applicationSupportDirectory = appSupport.path();
        environment.preferences = &preferences;
        // With the destination set beforehand, no test has to go through choosing a folder, and
        // every copy can be looked for under one known path.
        preferences.setValue(QLatin1String(PreferenceKeys::transferDestination), destination.path());
        // Counts every read of the mail store, so a start from the caches can
        // be told from a scan.
        auto reads = storeReads;
        // The lambda owns a share of the counter and does not capture the fixture, so the count
        // stays valid for as long as some copy of the scanner exists. The counter is atomic so
        // that it may be raised from a worker thread. The scan itself is the real one.
        environment.scanner = [reads](const MailDataScanner::ScanParameters& parameters) {
            ++*reads;
            return MailDataScanner::scanBatches(parameters);
        };
    }

    // Ticks the year rows of one account on the archiving page's tree.
    static bool tickYear(OrganizeTreeModel& tree, const QString& yearKey)
    {
        for (int a = 0; a < tree.rowCount(); ++a) {
            const QModelIndex account = tree.index(a, 0);
            for (int y = 0; y < tree.rowCount(account); ++y) {
                const QModelIndex year = tree.index(y, 0, account);
                if (year.data(OrganizeTreeModel::keyRole).toString() == yearKey)
                    return tree.setData(year, Qt::Checked, Qt::CheckStateRole);
            }
        }
        return false;
    }

    // The payloads of the source messages of zhang's years 2021 and 2022.
    QList<QByteArray> sourcesOfTickedYears() const
    {
        // A message counts when its path holds the zhang identifier and its text holds " 2021 " or
        // " 2022 ", the way a Date header writes the year. The year is looked for in the whole
        // payload, so a message from another year in this account must not carry such a number
        // between spaces in its body, or the count of five breaks.
        QList<QByteArray> sources;
        for (auto it = store.messageFiles.cbegin(); it != store.messageFiles.cend(); ++it) {
            const QByteArray payload = emlxPayload(it.value());
            if (!payload.isEmpty() && it.value().contains(zhang)
                && (payload.contains("\nDate: ") && (payload.contains(" 2021 ") || payload.contains(" 2022 "))))
                sources.append(payload);
        }
        return sources;
    }

    // Zhang's mail, in two folders over four years; the years 2021 and 2022
    // are the ones archived. "发票" stands in three archived messages and in one
    // that is not archived.
    const QList<Mail> zhangInbox{
        {QStringLiteral("三月发票"), 2021,
         QStringLiteral("您好，附件是三月的发票，请查收。\n\n> 请把三月的发票和收据发给我。\n> 谢谢！\n"), false,
         Fixtures::KitAddress{QStringLiteral("李娜"), QStringLiteral("li.na@example.cn")},
         {Fixtures::KitAttachment{.name = QStringLiteral("三月发票.pdf")},
          Fixtures::KitAttachment{.name = QStringLiteral("明细.xlsx"),
                                  .content = QByteArrayLiteral("PK\x03\x04 sample sheet"),
                                  .contentType = QStringLiteral(
                                      "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")}}},
        {QStringLiteral("Re: 年会通知"), 2021,
         QStringLiteral("好的，我会参加。\n\n> 年会定于下周五晚上举行。\n> 请回复是否参加。\n")},
        {QStringLiteral("Quarterly invoice"), 2022, QStringLiteral("The invoice (发票) for Q1 is attached.\n")},
        {QStringLiteral("团队照片"), 2022, QStringLiteral("上周活动的照片。"), true},
        {QStringLiteral("报销说明"), 2020, QStringLiteral("报销时请附上发票原件。")},
    };
    // The second folder of the same account. Its 2021 message has to be gathered together with the
    // inbox when that year is ticked: 2 from the inbox and 1 from here make 3. Its 2019 message
    // has to stay behind.
    const QList<Mail> zhangWork{
        {QStringLiteral("项目排期"), 2021, QStringLiteral("新的排期见附件。发票抬头已更新。")},
        {QStringLiteral("Old plan"), 2019, QStringLiteral("Plans from long ago.")},
    };
    // These messages fall in the very years that get archived, but in another account. If a tick
    // spilled over to other accounts, the selection would come to seven instead of five.
    const QList<Mail> alexInbox{
        {QStringLiteral("Receipt"), 2021, QStringLiteral("Thanks for your order.")},
        {QStringLiteral("Weekly notes"), 2022, QStringLiteral("Notes of the week.")},
    };
    const QList<Mail> chenInbox{
        {QStringLiteral("Weekly sync"), 2020, QStringLiteral("Agenda for the weekly sync.")},
    };

    // The index as current mail stores keep it: no Message-ID text, so the
    // scan keys every message by content; a partial file and a row whose file
    // is gone beside the others.
    bool todaysLayout = false;
    // The folders are removed when the fixture is destroyed. That happens after the test body has
    // ended, so the windows, which are local to it, are gone by then.
    QTemporaryDir home;
    QTemporaryDir destination;
    Fixtures::ScopedAppSupport appSupport;
    // Declared before the environment that points to it, and so destroyed after it. It lives in
    // memory only: settings last from one window to the next within a test, but not from one test
    // to another.
    Platform::InMemoryPreferences preferences;
    CorvaneEnvironment environment;
    Fixtures::BuiltMailStore store;
    std::shared_ptr<std::atomic<int>> storeReads = std::make_shared<std::atomic<int>>(0);
};

// The first window lives in an inner block, so it is fully destroyed before the second one is
// made, and the second can draw only on the stored caches and preferences. Whatever the restart is
// compared with is declared outside that block.
TEST_F(WholeApplication, ScanArchiveFindReadCheckTheOverviewAndStartAgainFromTheCaches)
{
    // 5 + 2 + 2 + 1 = 10 messages. Taking the sum from the lists keeps it right when a message is
    // added, whereas the fives further down are written out and have to be adjusted by hand.
    const qsizetype storeSize = zhangInbox.size() + zhangWork.size() + alexInbox.size() + chenInbox.size();
    // Read before anything is archived, so the later comparison is with the store as it was built
    // and not as a run may have left it.
    const QList<QByteArray> sources = sourcesOfTickedYears();
    ASSERT_EQ(sources.size(), 5);
    // Filled in while the first window is open and read again after the restart.
    qsizetype archivedCount = 0;
    QStringList libraryIDs;
    const QSet<QString> archivedSubjects{QStringLiteral("三月发票"), QStringLiteral("Re: 年会通知"),
                                         QStringLiteral("Quarterly invoice"), QStringLiteral("团队照片"),
                                         QStringLiteral("项目排期")};
    // The message 报销说明 holds the word too but is from 2020 and is not archived. It appearing among
    // the hits would mean the search had reached beyond the archive.
    const QSet<QString> invoiceSubjects{QStringLiteral("三月发票"), QStringLiteral("Quarterly invoice"),
                                        QStringLiteral("项目排期")};
    {
        MainWindow window(environment);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ContentView& content = *window.content();
        CorvaneViewModel& model = content.viewModel();

        // Start: the store is readable, so no full-disk-access state; the
        // accounts are read.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.scanRunStore().availableAccounts().size() == 3; },
                                    Fixtures::jobsAnswerWithinMs));
        EXPECT_FALSE(model.scanRunStore().needsFullDiskAccess());

        // Scan every account.
        content.startScanFromSidebar();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.scanRunStore().state() == MailScanState::finished(); },
                                    Fixtures::jobsAnswerWithinMs));
        // A finished scan can still leave jobs running behind it. Waiting until none is left keeps
        // the counts below from being read halfway through.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));
        ASSERT_EQ(model.scanListStore().messages().size(), storeSize);
        // Shows that the counter is really attached to the scanner. Without this, "no further
        // reads" after the restart would also hold for a counter that never moved.
        EXPECT_GE(storeReads->load(), 1);

        // Tick zhang's 2021 and 2022 on the archiving page and confirm.
        content.openOrganizeHome();
        auto* page = content.findChild<OrganizePage*>();
        ASSERT_NE(page, nullptr);
        OrganizeTreeModel* tree = page->treeModel();
        // The tree is built in the background. Rows ticked before it is complete could be
        // replaced, so both the end of the build and the three accounts are waited for.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBuildingTree() && tree->rowCount() == 3; },
                                    Fixtures::jobsAnswerWithinMs));
        const QString account = QStringLiteral("imap://") + zhang;
        ASSERT_TRUE(tickYear(*tree, account + QStringLiteral("#2021")));
        ASSERT_TRUE(tickYear(*tree, account + QStringLiteral("#2022")));
        // Three messages from 2021, across two folders, and two from 2022.
        ASSERT_EQ(tree->selectedMessageIDs().size(), 5);
        auto* primary = page->findChild<QPushButton*>(QStringLiteral("organizePrimaryButton"));
        ASSERT_NE(primary, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return primary->isEnabled(); }, Fixtures::jobsAnswerWithinMs));
        QTest::mouseClick(primary, Qt::LeftButton);
        // The sheet is looked up right after the click without a wait, so the page has to open it
        // within the handling of the click. Only its start button becomes ready later.
        QWidget* sheet = content.archiveSheetHost().sheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->windowTitle(), QStringLiteral("确认归档"));
        auto* start = sheet->findChild<QPushButton*>(QStringLiteral("archiveButton"));
        ASSERT_NE(start, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, Fixtures::jobsAnswerWithinMs));
        QTest::mouseClick(start, Qt::LeftButton);

        // Run to the end: the sheet closes by itself, the library holds the five.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !content.archiveSheetHost().hasSheet(); }, Fixtures::jobsAnswerWithinMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.libraryStore().archivedEntries().size() == 5; },
                                    Fixtures::jobsAnswerWithinMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));
        archivedCount = model.libraryStore().archivedEntries().size();

        // The result: five archived, nothing failed, and the page says so.
        ASSERT_TRUE(model.runsStore().lastRunEnd().has_value());
        ASSERT_TRUE(model.runsStore().lastRunEnd()->result.has_value());
        const EmailArchiveRunResult& result = *model.runsStore().lastRunEnd()->result;
        EXPECT_EQ(result.archivedCount, 5);
        EXPECT_EQ(result.failedCount, 0);
        EXPECT_FALSE(result.wasCancelled);
        EXPECT_FALSE(model.runsStore().lastRunEnd()->failure.has_value());
        auto* banner = page->findChild<StatusViews::Banner*>(QStringLiteral("organizeRunBanner"));
        ASSERT_NE(banner, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return banner->isVisible(); }, Fixtures::jobsAnswerWithinMs));
        // Only the beginning of the title is compared, which leaves the rest of the wording free
        // to change.
        EXPECT_TRUE(banner->titleLabel()->text().startsWith(QStringLiteral("已归档 5 封"))) << banner->titleLabel()->text().toStdString();

        // Every archived copy is byte-equal to its source message.
        QList<QByteArray> copies;
        // The copies are looked for recursively, so the test does not depend on how the archive
        // arranges its subfolders.
        for (QDirIterator it(destination.path(), {QStringLiteral("*.eml")}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();) {
            QFile file(it.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            copies.append(file.readAll());
        }
        ASSERT_EQ(copies.size(), sources.size());
        QList<QByteArray> sortedSources = sources;
        // The folder walk and the store's table of files have orders unrelated to each other.
        // Sorting both lists compares contents alone, and unlike a set it still counts two equal
        // messages as two.
        std::sort(copies.begin(), copies.end());
        std::sort(sortedSources.begin(), sortedSources.end());
        EXPECT_EQ(copies, sortedSources);

        // The location's index lists exactly the archived records, each
        // naming its copy inside the location.
        QFile index(destination.path() + QStringLiteral("/archive-index.json"));
        ASSERT_TRUE(index.open(QIODevice::ReadOnly));
        // A damaged or missing document yields an empty array at some step of this chain without
        // an error. The check of the number of records below is what catches it.
        const QJsonArray records = QJsonDocument::fromJson(index.readAll()).object().value(QStringLiteral("records")).toArray();
        QSet<QString> archivedIDs;
        for (const ArchivedEntry& entry : model.libraryStore().archivedEntries())
            archivedIDs.insert(entry.record.id);
        QSet<QString> indexedIDs;
        for (const QJsonValue& record : records) {
            indexedIDs.insert(record.toObject().value(QStringLiteral("id")).toString());
            const QString relative = record.toObject().value(QStringLiteral("emlRelativePath")).toString();
            const QFileInfo copy(destination.path() + QLatin1Char('/') + relative);
            EXPECT_TRUE(copy.isFile() && !copy.isSymLink() && relative.endsWith(QLatin1String(".eml"))) << relative.toStdString();
            // Canonical paths resolve links and "..", so a copy that really lies elsewhere is
            // noticed. The added slash matters: without it, a neighbour such as "/tmp/ab/x.eml"
            // would count as lying inside "/tmp/a".
            EXPECT_TRUE(copy.canonicalFilePath().startsWith(QDir(destination.path()).canonicalPath() + QLatin1Char('/')));
        }
        // The number and the set are both needed. The set on its own would hide a record listed
        // twice, and the number on its own would accept a wrong record.
        EXPECT_EQ(records.size(), 5);
        EXPECT_EQ(indexedIDs, archivedIDs);

        // The location's search database holds every archived message with its body text.
        QString searchDatabase;
        for (QDirIterator it(appSupport.path(), {QStringLiteral("search-*.sqlite")}, QDir::Files,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            searchDatabase = it.next();
        ASSERT_FALSE(searchDatabase.isEmpty());
        QHash<QString, QString> bodies;
        sqlite3* db = nullptr;
        // Opened read-only beside the running window, so the check cannot alter the database that
        // the application goes on using.
        ASSERT_EQ(sqlite3_open_v2(searchDatabase.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* rows = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT record_id, body FROM email_fts", -1, &rows, nullptr), SQLITE_OK);
        // SQLite keeps the text of a column only until the next step, so both values are copied
        // into strings before the loop goes on.
        while (sqlite3_step(rows) == SQLITE_ROW)
            bodies.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0))),
                          QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(rows, 1))));
        // The statement has to be finalized first, since a connection with an open statement
        // refuses to close.
        sqlite3_finalize(rows);
        sqlite3_close(db);
        EXPECT_EQ(QSet<QString>(bodies.keyBegin(), bodies.keyEnd()), archivedIDs);
        for (const ArchivedEntry& entry : model.libraryStore().archivedEntries()) {
            if (entry.record.subject == QStringLiteral("三月发票")) {
                EXPECT_TRUE(bodies.value(entry.record.id).contains(QStringLiteral("附件是三月的发票")))
                    << bodies.value(entry.record.id).toStdString();
            }
        }

        // "发票" (two characters) finds exactly the archived messages that hold it.
        std::optional<QSet<QString>> found;
        // The answer comes through a callback that writes to a local variable, so it has to arrive
        // before this block is left. The optional tells "no answer yet" from "answered with no
        // hits", which an empty set could not.
        model.libraryStore().searchArchive(QStringLiteral("发票"), [&](QSet<QString> ids) { found = std::move(ids); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return found.has_value(); }, Fixtures::jobsAnswerWithinMs));
        QSet<QString> subjects;
        for (const ArchivedEntry& entry : model.libraryStore().archivedEntries()) {
            if (found->contains(entry.record.id))
                subjects.insert(entry.record.subject);
        }
        EXPECT_EQ(subjects, invoiceSubjects);

        // The library page lists exactly the archived messages.
        content.openArchiveLibrary();
        auto* library = content.findChild<ArchiveLibraryView*>();
        ASSERT_NE(library, nullptr);
        ASSERT_TRUE(library->isVisible());
        LibraryListModel& list = library->listModel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list.visibleEntryList().size() == 5; }, Fixtures::jobsAnswerWithinMs));
        EXPECT_EQ(subjectsOf(list.visibleEntryList()), archivedSubjects);
        EXPECT_EQ(list.rowCount(), 5);
        // Kept in display order, to be compared with the list after the restart.
        libraryIDs = idsOf(list.visibleEntryList());

        // "发票" typed into its search field: after the typing pause, the list
        // holds exactly the messages that contain it.
        auto* field = library->findChild<QLineEdit*>(QStringLiteral("librarySearchField"));
        ASSERT_NE(field, nullptr);
        typeCommitted(field, QStringLiteral("发票"));
        EXPECT_EQ(field->text(), QStringLiteral("发票"));
        // The field shows the text at once, but the list follows only after the pause. Waiting for
        // both the query and the three rows avoids judging a list that still belongs to the
        // earlier query.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return list.debouncedQuery() == QStringLiteral("发票") && list.visibleEntryList().size() == 3; },
            Fixtures::jobsAnswerWithinMs));
        EXPECT_EQ(subjectsOf(list.visibleEntryList()), invoiceSubjects);
        EXPECT_EQ(list.rowCount(), 3);

        // Open one: its header, its body with the hits marked, its attachments.
        ASSERT_TRUE(clickLibraryRow(*library, QStringLiteral("三月发票")));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return library->shownEntry() && library->shownEntry()->record.subject == QStringLiteral("三月发票");
            },
            Fixtures::jobsAnswerWithinMs));
        auto* subject = library->findChild<QLabel*>(QStringLiteral("detailSubject"));
        auto* sender = library->findChild<QLabel*>(QStringLiteral("detailSender"));
        ASSERT_NE(subject, nullptr);
        ASSERT_NE(sender, nullptr);
        EXPECT_EQ(subject->text(), QStringLiteral("三月发票"));
        EXPECT_TRUE(sender->text().contains(QStringLiteral("李娜"))) << sender->text().toStdString();
        EXPECT_TRUE(sender->toolTip().contains(QStringLiteral("li.na@example.cn"))) << sender->toolTip().toStdString();
        auto* preview = library->findChild<ArchivedBodyPreview*>();
        ASSERT_NE(preview, nullptr);
        // Reads the widget anew at every call, because the text arrives later and changes when the
        // quotes fold or unfold.
        const auto shownText = [&] { return preview->textView()->toPlainText(); };
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return preview->shown() == ArchivedBodyPreview::Shown::text
                    && shownText().contains(QStringLiteral("附件是三月的发票"));
            },
            Fixtures::jobsAnswerWithinMs))
            << shownText().toStdString();
        // While a search is in force the quoted history stays open, so its hit is seen too.
        EXPECT_TRUE(shownText().contains(QStringLiteral("请把三月的发票和收据发给我")));
        // One hit is in the sender's own sentence and the other in the quoted line. The subject
        // and the file name 三月发票.pdf contain the word as well, but they are shown outside this
        // text view.
        EXPECT_EQ(preview->textView()->hitCount(), 2);
        AttachmentListFooter* footer = preview->attachmentFooter();
        ASSERT_NE(footer, nullptr);
        EXPECT_TRUE(footer->isVisible());
        QStringList tileNames;
        for (const ArchivedAttachmentTile* tile : footer->tiles())
            tileNames << tile->fileName();
        EXPECT_EQ(tileNames, (QStringList{QStringLiteral("三月发票.pdf"), QStringLiteral("明细.xlsx")}));

        // Without the search, the same message reads with its quotes folded
        // behind a bar that unfolds them.
        auto* clear = library->findChild<QPushButton*>(QStringLiteral("librarySearchClear"));
        ASSERT_NE(clear, nullptr);
        QTest::mouseClick(clear, Qt::LeftButton);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return list.debouncedQuery().isEmpty() && list.visibleEntryList().size() == 5; },
                            Fixtures::jobsAnswerWithinMs));
        // Clearing the search brings back the full list, and the selection may or may not survive
        // that. The row is clicked only if the message is no longer the one shown.
        if (!library->shownEntry() || library->shownEntry()->record.subject != QStringLiteral("三月发票")) {
            ASSERT_TRUE(clickLibraryRow(*library, QStringLiteral("三月发票")));
        }
        // The third condition makes this a real wait: the unfolded text from the search contains
        // the first sentence too, so without it the loop would end before the quotes had folded.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return preview->shown() == ArchivedBodyPreview::Shown::text
                    && shownText().contains(QStringLiteral("附件是三月的发票"))
                    && !shownText().contains(QStringLiteral("请把三月的发票和收据发给我"));
            },
            Fixtures::jobsAnswerWithinMs))
            << shownText().toStdString();
        EXPECT_FALSE(preview->quotedExpanded());
        auto* quoteToggle = preview->findChild<QPushButton*>(QStringLiteral("quoteToggle"));
        ASSERT_NE(quoteToggle, nullptr);
        ASSERT_TRUE(quoteToggle->isVisible());
        // Unfolding is expected to take effect within the click itself, as the text is checked
        // next with no wait in between.
        QTest::mouseClick(quoteToggle, Qt::LeftButton);
        EXPECT_TRUE(shownText().contains(QStringLiteral("请把三月的发票和收据发给我"))) << shownText().toStdString();

        // The overview: one account, its two archived years cleanable, no other year.
        content.openArchivedOverview();
        auto* overview = content.findChild<ArchivedOverviewView*>();
        ASSERT_NE(overview, nullptr);
        ASSERT_TRUE(overview->isVisible());
        // Its verdicts come from checking the originals in the mail client,
        // which only the page's button starts.
        auto* recheck = overview->findChild<QPushButton*>(QStringLiteral("overviewRecheckButton"));
        ASSERT_NE(recheck, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return recheck->isEnabled(); }, Fixtures::jobsAnswerWithinMs));
        QTest::mouseClick(recheck, Qt::LeftButton);
        OverviewStore& overviewStore = model.overviewStore();
        // Accounts whose list of years is empty are left out, so the size of the result is the
        // number of accounts that have something to clean up.
        const auto cleanableYears = [&] {
            QHash<QString, QList<int>> years;
            for (auto it = overviewStore.figures().cleanableYears.cbegin(); it != overviewStore.figures().cleanableYears.cend(); ++it) {
                if (!it.value().isEmpty())
                    years.insert(it.key(), it.value());
            }
            return years;
        };
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // The order of these conditions matters: first() may be called only once the list
                // is known to hold a group.
                return !overviewStore.computing() && overviewStore.groups().size() == 1
                    && cleanableYears().value(overviewStore.groups().first().key) == QList<int> {2021, 2022};
            },
            Fixtures::jobsAnswerWithinMs));
        // A copy, since the store may compute its groups again while the sheets below are open.
        const ArchivedOverview::Group group = overviewStore.groups().first();
        EXPECT_EQ(cleanableYears().size(), 1);
        QList<int> groupYears;
        for (const ArchivedOverview::YearGroup& year : group.years)
            groupYears << year.year;
        // The years of a group run from newest to oldest, while the cleanable years above run from
        // oldest to newest. Each list is compared in its own order.
        EXPECT_EQ(groupYears, (QList<int>{2022, 2021}));
        EXPECT_EQ(group.count, 5);

        // On the page: the account's row opens its sheet, whose years both say so.
        const QList<QPushButton*> accountRows = overview->findChildren<QPushButton*>(QStringLiteral("overviewAccountRow"));
        ASSERT_EQ(accountRows.size(), 1);
        EXPECT_EQ(accountRows.first()->property("groupKey").toString(), group.key);
        QTest::mouseClick(accountRows.first(), Qt::LeftButton);
        ASSERT_TRUE(overview->sheets().hasSheet());
        auto* accountSheet = overview->sheets().sheet()->findChild<OverviewAccountSheet*>();
        ASSERT_NE(accountSheet, nullptr);
        const QString cleanable = ArchivedOverview::title(ArchivedOverview::RowStatus::cleanable);
        const QHash<QString, QString> expectedStatuses{{group.key + QStringLiteral("#2021"), cleanable},
                                                       {group.key + QStringLiteral("#2022"), cleanable}};
        // The complete map is compared, so a row for 2020 or 2019, which were not archived, would
        // keep this wait from succeeding.
        ASSERT_TRUE(QTest::qWaitFor([&] { return yearStatusTexts(*accountSheet) == expectedStatuses; },
                                    Fixtures::jobsAnswerWithinMs))
            << QStringList(yearStatusTexts(*accountSheet).values()).join(u',').toStdString();

        // The guide's conditions cover exactly the archived years: one run, 2021 to 2022.
        QPushButton* openGuide = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // The button is looked up on every pass, as it may appear or be replaced only
                // after the figures have reached the sheet.
                openGuide = accountSheet->findChild<QPushButton*>(QStringLiteral("overviewOpenGuide"));
                return openGuide && openGuide->isVisible();
            },
            Fixtures::jobsAnswerWithinMs));
        QTest::mouseClick(openGuide, Qt::LeftButton);
        ASSERT_TRUE(accountSheet->sheets().hasSheet());
        auto* guide = accountSheet->sheets().sheet()->findChild<SmartMailboxGuideView*>();
        ASSERT_NE(guide, nullptr);
        auto* guideYears = guide->findChild<QLabel*>(QStringLiteral("guideYears"));
        ASSERT_NE(guideYears, nullptr);
        EXPECT_EQ(guideYears->text(), QStringLiteral("2021 · 2022"));
        EXPECT_EQ(guide->findChild<QWidget*>(QStringLiteral("guideLeftOut")), nullptr);
        // The name the guide should use is obtained from the same eligibility rule and then built
        // into the expected sentence. The address is checked separately, so a wrong name cannot
        // agree with itself unnoticed.
        const std::optional<QString> accountName = SmartMailboxGuide::eligibility(group, overviewStore.accounts()).accountName;
        ASSERT_TRUE(accountName.has_value());
        EXPECT_TRUE(accountName->contains(QStringLiteral("zhang.wei@example.cn"))) << accountName->toStdString();
        QStringList details;
        for (const QLabel* detail : guide->findChildren<QLabel*>(QStringLiteral("guideStepDetail")))
            details << detail->text();
        // The range ends before the first day of the year after the last one, so 2021 and 2022
        // become "after 1 January 2021, before 1 January 2023".
        const QString condition
            = QStringLiteral("「账号」是「%1」；并「收到日期」在 2021 年 1 月 1 日之后、在 2023 年 1 月 1 日之前。")
                  .arg(*accountName);
        EXPECT_EQ(details.count(condition), 1) << details.join(u'\n').toStdString();
        // A single step that mentions the date shows that the two adjoining years were joined into
        // one run and not given a condition each.
        EXPECT_EQ(details.filter(QStringLiteral("「收到日期」")).size(), 1) << details.join(u'\n').toStdString();
        // The guide lies on top of the account's sheet, so the inner one is closed before the
        // outer one.
        accountSheet->sheets().close();
        overview->sheets().close();

        // Quit through the menu's command.
        auto* quit = window.findChild<QAction*>(QStringLiteral("quitAction"));
        ASSERT_NE(quit, nullptr);
        // Triggering the action only hides the window here. The object itself is destroyed at the
        // end of the block, before the second window is made.
        quit->trigger();
        EXPECT_FALSE(window.isVisible());
    }

    // Start again: the same library from the caches, nothing read from the
    // mail store again.
    const int readsBefore = storeReads->load();
    // The same environment is used again, and with it the preferences and application folder the
    // first window wrote to. The scanner is still available, so staying off the store is the
    // application's own doing.
    MainWindow again(environment);
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    CorvaneViewModel& model = again.content()->viewModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.scanListStore().messages().size() == storeSize; },
                                Fixtures::jobsAnswerWithinMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.libraryStore().archivedEntries().size() == archivedCount; },
                                Fixtures::jobsAnswerWithinMs));
    // The reads may be compared only once no job is left, or a scan started in the background
    // could be counted too late to be noticed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));
    EXPECT_EQ(storeReads->load(), readsBefore);
    // The same start page and the same library list, in the same order.
    ContentView& content = *again.content();
    EXPECT_EQ(content.mainContentMode(), MainContentMode::archiveLibrary);
    auto* library = content.findChild<ArchiveLibraryView*>();
    ASSERT_NE(library, nullptr);
    // The test has not opened a page in this window, so a visible library is the result of the
    // start alone.
    EXPECT_TRUE(library->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->listModel().visibleEntryList().size() == 5; },
                                Fixtures::jobsAnswerWithinMs));
    // Compared as lists, this covers the order. The subjects are compared as a set and show that
    // the identifiers still lead to the right messages.
    EXPECT_EQ(idsOf(library->listModel().visibleEntryList()), libraryIDs);
    EXPECT_EQ(subjectsOf(library->listModel().visibleEntryList()), archivedSubjects);
    // The overview's verdicts come back from the last check without a new one.
    content.openArchivedOverview();
    const OverviewStore& overviewStore = model.overviewStore();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !overviewStore.computing() && overviewStore.groups().size() == 1
                && overviewStore.figures().cleanableYears.value(overviewStore.groups().first().key)
                == QList<int> {2021, 2022};
        },
        Fixtures::jobsAnswerWithinMs));
    // No check is under way although the cleanable years are there, and the button that starts one
    // has not been pressed in this window.
    EXPECT_FALSE(model.presenceStore().checking());
    EXPECT_EQ(storeReads->load(), readsBefore);
}

// The same fixture with the store built in the other layout. The inherited tests are not repeated
// for it; it serves the test below.
class WholeApplicationOnTodaysStore : public WholeApplication {
protected:
    // Set here because SetUp() reads the flag, and the test framework calls that right after
    // construction. Setting it in the test body would come too late.
    WholeApplicationOnTodaysStore() { todaysLayout = true; }
};

// The clean-up road on a store laid out as current ones are, with nothing
// staged: scan, archive every message of one account's year, check the
// originals from the overview, find the year cleanable with its size and the
// guide offered for that account and year; then the mail client deletes the
// year's originals and the year is no longer offered.
TEST_F(WholeApplicationOnTodaysStore, TheCleanUpRoadConfirmsOriginalsWithoutMessageIDs)
{
    MainWindow window(environment);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ContentView& content = *window.content();
    CorvaneViewModel& model = content.viewModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.scanRunStore().availableAccounts().size() == 3; },
                                Fixtures::jobsAnswerWithinMs));
    content.startScanFromSidebar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.scanRunStore().state() == MailScanState::finished(); },
                                Fixtures::jobsAnswerWithinMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));
    const QString account = QStringLiteral("imap://") + zhang;
    // The index rows of the 2021 messages are noted now, while the scan's records are at hand, so
    // that exactly these can be deleted near the end.
    QList<qint64> yearRows;
    for (const MailMessageRecord& message : model.scanListStore().messages())
        if (message.accountIdentifier == account && message.date && message.date->date().year() == 2021)
            yearRows << Fixtures::rowIdOfMessageFile(message.id);
    // 三月发票 and Re: 年会通知 from the inbox and 项目排期 from the other folder.
    ASSERT_EQ(yearRows.size(), 3);

    // Every message of zhang's 2021, ticked on the archiving page and archived.
    content.openOrganizeHome();
    auto* page = content.findChild<OrganizePage*>();
    ASSERT_NE(page, nullptr);
    OrganizeTreeModel* tree = page->treeModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBuildingTree() && tree->rowCount() == 3; },
                                Fixtures::jobsAnswerWithinMs));
    ASSERT_TRUE(tickYear(*tree, account + QStringLiteral("#2021")));
    ASSERT_EQ(tree->selectedMessageIDs().size(), 3);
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return !content.archiveSheetHost().hasSheet(); }, Fixtures::jobsAnswerWithinMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.libraryStore().archivedEntries().size() == 3; },
                                Fixtures::jobsAnswerWithinMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, Fixtures::jobsAnswerWithinMs));
    qint64 archivedBytes = 0;
    for (const ArchivedEntry& entry : model.libraryStore().archivedEntries()) {
        // Makes sure the premise holds: with no Message-ID in the records, the later check cannot
        // have matched the originals by one.
        EXPECT_FALSE(entry.record.messageIdentifier.has_value()) << entry.record.subject.toStdString();
        // The total is used twice below, for the freeable size in the store and for the headline
        // on the page. Both hold because all three originals are still present.
        archivedBytes += entry.record.sizeBytes;
    }

    // The overview's check confirms the originals by content.
    content.openArchivedOverview();
    auto* overview = content.findChild<ArchivedOverviewView*>();
    ASSERT_NE(overview, nullptr);
    auto* recheck = overview->findChild<QPushButton*>(QStringLiteral("overviewRecheckButton"));
    ASSERT_NE(recheck, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recheck->isEnabled(); }, Fixtures::jobsAnswerWithinMs));
    QTest::mouseClick(recheck, Qt::LeftButton);
    OverviewStore& overviewStore = model.overviewStore();
    // Three things have to come together: the check is over, the figures have taken in its
    // outcome, and no job is left. A figure read earlier could still rest on the state before the
    // check.
    const auto settled = [&] {
        return !model.presenceStore().checking() && overviewStore.figuresCurrent() && model.runningJobCount() == 0;
    };
    ASSERT_TRUE(QTest::qWaitFor(settled, Fixtures::jobsAnswerWithinMs));
    for (const ArchivedEntry& entry : model.libraryStore().archivedEntries())
        EXPECT_EQ(model.presenceStore().status(entry), ArchivedOriginalPresenceStatus::present)
            << entry.record.subject.toStdString();
    ASSERT_EQ(overviewStore.groups().size(), 1);
    const ArchivedOverview::Group group = overviewStore.groups().first();
    EXPECT_EQ(overviewStore.figures().cleanableYears.value(group.key), QList<int>{2021});
    EXPECT_EQ(overviewStore.figures().freeable.bytes, archivedBytes);
    // The page may draw its headline anew as figures arrive: look it up each time.
    const auto figureText = [&] {
        auto* figure = overview->findChild<QLabel*>(QStringLiteral("overviewHeroFigure"));
        return figure ? figure->text() : QString();
    };
    // The expected text comes from the application's own formatter, so this checks that the page
    // shows the right amount and not how an amount is written.
    ASSERT_TRUE(QTest::qWaitFor([&] { return figureText() == CorvaneFormatters::byteCount(archivedBytes); },
                                Fixtures::jobsAnswerWithinMs))
        << figureText().toStdString();

    // The account's sheet: 2021 "可清理", and the guide for that account and year.
    const QList<QPushButton*> accountRows = overview->findChildren<QPushButton*>(QStringLiteral("overviewAccountRow"));
    ASSERT_EQ(accountRows.size(), 1);
    QTest::mouseClick(accountRows.first(), Qt::LeftButton);
    ASSERT_TRUE(overview->sheets().hasSheet());
    auto* accountSheet = overview->sheets().sheet()->findChild<OverviewAccountSheet*>();
    ASSERT_NE(accountSheet, nullptr);
    const QString yearKey = group.key + QStringLiteral("#2021");
    const QString cleanable = ArchivedOverview::title(ArchivedOverview::RowStatus::cleanable);
    ASSERT_TRUE(QTest::qWaitFor([&] { return yearStatusTexts(*accountSheet).value(yearKey) == cleanable; },
                                Fixtures::jobsAnswerWithinMs))
        << yearStatusTexts(*accountSheet).value(yearKey).toStdString();
    // A hidden button counts as none. Visibility is asked relative to the account's sheet, so the
    // answer depends on the button and the widgets between the two, not on whether the sheet
    // itself is on screen.
    const auto guideButton = [&]() -> QPushButton* {
        auto* button = accountSheet->findChild<QPushButton*>(QStringLiteral("overviewOpenGuide"));
        return button && button->isVisibleTo(accountSheet) ? button : nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return guideButton() != nullptr; }, Fixtures::jobsAnswerWithinMs));
    QTest::mouseClick(guideButton(), Qt::LeftButton);
    ASSERT_TRUE(accountSheet->sheets().hasSheet());
    auto* guide = accountSheet->sheets().sheet()->findChild<SmartMailboxGuideView*>();
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->findChild<QLabel*>(QStringLiteral("guideYears"))->text(), QStringLiteral("2021"));
    const std::optional<QString> accountName = SmartMailboxGuide::eligibility(group, overviewStore.accounts()).accountName;
    ASSERT_TRUE(accountName.has_value());
    EXPECT_TRUE(accountName->contains(QStringLiteral("zhang.wei@example.cn"))) << accountName->toStdString();
    QStringList details;
    for (const QLabel* detail : guide->findChildren<QLabel*>(QStringLiteral("guideStepDetail")))
        details << detail->text();
    // For a single year the upper limit is the first day of the next one, here 1 January 2022.
    const QString condition
        = QStringLiteral("「账号」是「%1」；并「收到日期」在 2021 年 1 月 1 日之后、在 2022 年 1 月 1 日之前。")
              .arg(*accountName);
    EXPECT_EQ(details.count(condition), 1) << details.join(u'\n').toStdString();
    // Only the guide is closed. The account's sheet stays open on purpose, because its row for
    // 2021 is read again after the originals are gone.
    accountSheet->sheets().close();

    // The mail client deletes the year's originals: checked again, the year
    // is done and the guide no longer offers it.
    ASSERT_EQ(Fixtures::removeIndexedMessages(store.envelopeIndex, yearRows), 3);
    QTest::mouseClick(recheck, Qt::LeftButton);
    // Just after the click, settled() may still hold from the check before. Asking for the empty
    // list of years as well makes the wait last until the new outcome is in.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return settled() && overviewStore.figures().cleanableYears.value(group.key).isEmpty(); },
                        Fixtures::jobsAnswerWithinMs));
    for (const ArchivedEntry& entry : model.libraryStore().archivedEntries())
        EXPECT_EQ(model.presenceStore().status(entry), ArchivedOriginalPresenceStatus::missing)
            << entry.record.subject.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return yearStatusTexts(*accountSheet).value(yearKey) != cleanable; },
                                Fixtures::jobsAnswerWithinMs));
    // The wait above only sees that the status is no longer "cleanable". This names the state it
    // must have reached, so a year that fell back to some other status fails.
    EXPECT_EQ(yearStatusTexts(*accountSheet).value(yearKey),
              ArchivedOverview::title(ArchivedOverview::RowStatus::completed));
    EXPECT_EQ(guideButton(), nullptr);
    overview->sheets().close();
}

} // namespace
