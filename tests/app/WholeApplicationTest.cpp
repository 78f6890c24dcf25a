// The whole application as a user meets it, through the real window: start,
// scan, tick two years, archive them, read the result, and start again from
// the caches. Assertions are on the models and on the files written, never on
// pixels.
#include "ui/kit/SheetHost.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/OrganizePage.h"
#include "ui/shell/MainWindow.h"

#include "mailstore/ScanPipeline.h"
#include "mailstore/ScanStream.h"
#include "platform/Preferences.h"
#include "state/runs/OrganizeTreeModel.h"
#include "support/MailStoreBuilder.h"
#include "support/ScopedAppSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

const QString zhang = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
const QString alex = QStringLiteral("8C1D7A2B-6E5F-4B3A-9D8C-7E6F5A4B3C2D");
const QString chen = QStringLiteral("D4E5F6A7-B8C9-4D0E-8F1A-2B3C4D5E6F70");

struct Mail {
    QString subject;
    int year;
    QString body;
    bool withPicture = false;
};

Fixtures::KitMessage kitMessage(const Mail& mail, const QString& to, int day)
{
    Fixtures::KitMessage m;
    m.subject = mail.subject;
    m.date = QDateTime(QDate(mail.year, 3, day), QTime(9, 30), Qt::UTC);
    m.to = {{QString(), to}};
    m.body = mail.body;
    if (mail.withPicture) {
        Fixtures::KitAttachment picture;
        picture.name = QStringLiteral("收据.png");
        picture.contentType = QStringLiteral("image/png");
        // A 1 × 1 PNG.
        picture.content = QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
        m.attachments = {picture, Fixtures::KitAttachment{}};
    }
    return m;
}

// The message bytes an .emlx file holds: after its first line (the byte
// count) and before the property list that follows them.
QByteArray emlxPayload(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    const qsizetype newline = all.indexOf('\n');
    if (newline < 0)
        return {};
    bool ok = false;
    const qsizetype length = all.left(newline).trimmed().toLongLong(&ok);
    if (!ok || newline + 1 + length > all.size())
        return {};
    return all.mid(newline + 1, length);
}

class WholeApplication : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(destination.isValid());
        Fixtures::MailStoreBuilder builder(home.path());
        builder.systemAccount({.identifier = zhang, .username = QStringLiteral("zhang.wei@example.cn"), .description = QStringLiteral("IMAP")})
            .systemAccount({.identifier = alex, .username = QStringLiteral("alex.chen@example.com"), .description = QStringLiteral("IMAP")})
            .systemAccount({.identifier = chen, .username = QStringLiteral("chen.jing@corp.example.net"), .description = QStringLiteral("Exchange")});
        const QString zhangAddress = QStringLiteral("zhang.wei@example.cn");
        builder.account(zhang, {.emailAddress = zhangAddress}).mailbox(QStringLiteral("INBOX"));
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
        builder.account(chen, {.scheme = QStringLiteral("ews"), .emailAddress = chenAddress}).mailbox(QStringLiteral("Inbox"));
        for (const Mail& mail : chenInbox)
            builder.message(kitMessage(mail, chenAddress, day++));
        store = builder.build();

        environment.homeDirectory = home.path();
        environment.applicationSupportDirectory = appSupport.path();
        environment.preferences = &preferences;
        preferences.setValue(QLatin1String(CorvaneViewModel::transferDestinationKey), destination.path());
        // Counts every read of the mail store, so a start from the caches can
        // be told from a scan.
        auto reads = storeReads;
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
        {QStringLiteral("三月发票"), 2021, QStringLiteral("您好，附件是三月的发票，请查收。\n\n-- \n张伟\n财务部"), true},
        {QStringLiteral("Re: 年会通知"), 2021,
         QStringLiteral("好的，我会参加。\n\n> 年会定于下周五晚上举行。\n> 请回复是否参加。\n")},
        {QStringLiteral("Quarterly invoice"), 2022, QStringLiteral("The invoice (发票) for Q1 is attached.\n")},
        {QStringLiteral("团队照片"), 2022, QStringLiteral("上周活动的照片。"), true},
        {QStringLiteral("报销说明"), 2020, QStringLiteral("报销时请附上发票原件。")},
    };
    const QList<Mail> zhangWork{
        {QStringLiteral("项目排期"), 2021, QStringLiteral("新的排期见附件。发票抬头已更新。")},
        {QStringLiteral("Old plan"), 2019, QStringLiteral("Plans from long ago.")},
    };
    const QList<Mail> alexInbox{
        {QStringLiteral("Receipt"), 2021, QStringLiteral("Thanks for your order.")},
        {QStringLiteral("Weekly notes"), 2022, QStringLiteral("Notes of the week.")},
    };
    const QList<Mail> chenInbox{
        {QStringLiteral("Weekly sync"), 2020, QStringLiteral("Agenda for the weekly sync.")},
    };

    QTemporaryDir home;
    QTemporaryDir destination;
    Fixtures::ScopedAppSupport appSupport;
    Platform::InMemoryPreferences preferences;
    CorvaneEnvironment environment;
    Fixtures::BuiltMailStore store;
    std::shared_ptr<std::atomic<int>> storeReads = std::make_shared<std::atomic<int>>(0);
};

TEST_F(WholeApplication, ScanArchiveTwoYearsAndStartAgainFromTheCaches)
{
    const qsizetype storeSize = zhangInbox.size() + zhangWork.size() + alexInbox.size() + chenInbox.size();
    const QList<QByteArray> sources = sourcesOfTickedYears();
    ASSERT_EQ(sources.size(), 5);
    qsizetype archivedCount = 0;
    {
        MainWindow window(environment);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ContentView& content = *window.content();
        CorvaneViewModel& model = content.viewModel();

        // Start: the store is readable, so no full-disk-access state; the
        // accounts are read.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.availableAccounts().size() == 3; }, 20000));
        EXPECT_FALSE(model.needsFullDiskAccess());

        // Scan every account.
        content.startScanFromSidebar();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.state() == MailScanState::finished(); }, 60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, 20000));
        ASSERT_EQ(model.messages().size(), storeSize);
        EXPECT_GE(storeReads->load(), 1);

        // Tick zhang's 2021 and 2022 on the archiving page and confirm.
        content.openOrganizeHome();
        auto* page = content.findChild<OrganizePage*>();
        ASSERT_NE(page, nullptr);
        OrganizeTreeModel* tree = page->treeModel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBuildingTree() && tree->rowCount() == 3; }, 20000));
        const QString account = QStringLiteral("imap://") + zhang;
        ASSERT_TRUE(tickYear(*tree, account + QStringLiteral("#2021")));
        ASSERT_TRUE(tickYear(*tree, account + QStringLiteral("#2022")));
        ASSERT_EQ(tree->selectedMessageIDs().size(), 5);
        auto* primary = page->findChild<QPushButton*>(QStringLiteral("organizePrimaryButton"));
        ASSERT_NE(primary, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return primary->isEnabled(); }, 5000));
        QTest::mouseClick(primary, Qt::LeftButton);
        QWidget* sheet = content.archiveSheetHost().sheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->windowTitle(), QStringLiteral("确认归档"));
        auto* start = sheet->findChild<QPushButton*>(QStringLiteral("archiveButton"));
        ASSERT_NE(start, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, 5000));
        QTest::mouseClick(start, Qt::LeftButton);

        // Run to the end: the sheet closes by itself, the library holds the five.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !content.archiveSheetHost().hasSheet(); }, 60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.archivedEntries().size() == 5; }, 30000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, 60000));
        archivedCount = model.archivedEntries().size();

        // Every archived copy is byte-equal to its source message.
        QList<QByteArray> copies;
        for (QDirIterator it(destination.path(), {QStringLiteral("*.eml")}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();) {
            QFile file(it.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            copies.append(file.readAll());
        }
        ASSERT_EQ(copies.size(), sources.size());
        for (const QByteArray& copy : copies)
            EXPECT_TRUE(sources.contains(copy));
        // The location's index names every copy; the search database exists.
        QFile index(destination.path() + QStringLiteral("/archive-index.json"));
        ASSERT_TRUE(index.open(QIODevice::ReadOnly));
        const QByteArray indexText = index.readAll();
        for (const ArchivedEntry& entry : model.archivedEntries())
            EXPECT_TRUE(indexText.contains(entry.record.emlRelativePath.toUtf8())) << entry.record.emlRelativePath.toStdString();
        bool searchDatabase = false;
        for (QDirIterator it(appSupport.path(), {QStringLiteral("search-*.sqlite")}, QDir::Files,
                             QDirIterator::Subdirectories);
             it.hasNext(); it.next())
            searchDatabase = true;
        EXPECT_TRUE(searchDatabase);

        // "发票" (two characters) finds exactly the archived messages that hold it.
        std::optional<QSet<QString>> found;
        model.searchArchive(QStringLiteral("发票"), [&](QSet<QString> ids) { found = std::move(ids); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return found.has_value(); }, 20000));
        QSet<QString> subjects;
        for (const ArchivedEntry& entry : model.archivedEntries()) {
            if (found->contains(entry.record.id))
                subjects.insert(entry.record.subject);
        }
        EXPECT_EQ(subjects, (QSet<QString>{QStringLiteral("三月发票"), QStringLiteral("Quarterly invoice"),
                                           QStringLiteral("项目排期")}));
        window.close();
    }

    // Start again: the same library from the caches, nothing read from the
    // mail store again.
    const int readsBefore = storeReads->load();
    MainWindow again(environment);
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    CorvaneViewModel& model = again.content()->viewModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.messages().size() == storeSize; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.archivedEntries().size() == archivedCount; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.runningJobCount() == 0; }, 60000));
    EXPECT_EQ(storeReads->load(), readsBefore);
}

} // namespace
