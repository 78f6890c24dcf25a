/*
 * Drives the list model of scanned messages through real stores and checks what a view would see:
 * row order, role texts and the signals sent. The first test goes from an empty list through
 * publishing, archiving, sorting and searching, with a settle after each change before the rows
 * are read. The second stores a message preview and checks that it reaches the reader without
 * disturbing the rows. A fatal model tester watches the list throughout, so a breach of the item
 * model contract ends the run even where no expectation looks.
 */
#include "tests/state/StateTestSupport.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "state/scan/ScanMessageListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using StateTests::ScanSideFixture;
using StateTests::settle;
using StateTests::StateFixture;
using StateTests::utc;

namespace {

// Reads the rows through the public subject role, as a view would, so a comparison of the result
// covers row order and count at once.
QStringList subjects(const QAbstractItemModel& model)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list.append(model.index(row, 0).data(ScanMessageListModel::subjectRole).toString());
    return list;
}

} // namespace

TEST(ScanMessageListModel, ListsTheVisibleMessagesAndFollowsTheirChanges)
{
    StateFixture fixture;
    auto model = fixture.make();
    settle(*model);
    // Built on a store that is still empty, so the tester sees the first rows arrive as a change
    // to a live model.
    ScanMessageListModel list(model->scanListStore(), model->archivedJoin());
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(list.rowCount(), 0);

    const QString dir = fixture.home.path() + QStringLiteral("/m");
    MailMessageRecord old = StateTests::record(dir + "/1.emlx", "旧邮件", utc(2019, 5, 1));
    // Two blank attachment records are enough, since only their number is checked.
    old.attachments = {MailAttachmentRecord{}, MailAttachmentRecord{}};
    old.messageIdentifier = QStringLiteral("old@example.com");
    MailMessageRecord recent = StateTests::record(dir + "/2.emlx", "新邮件", utc(2024, 5, 1));
    // Handed over oldest first; the expected order is newest first, so the list has to sort and
    // cannot just echo its input.
    model->setMessages({old, recent});
    settle(*model);
    ASSERT_EQ(subjects(list), QStringList({"新邮件", "旧邮件"}));
    const QModelIndex second = list.index(1);
    EXPECT_EQ(second.data(ScanMessageListModel::idRole).toString(), old.id);
    EXPECT_EQ(second.data(ScanMessageListModel::attachmentCountRole).toString(), QStringLiteral("2"));
    // Without attachments the role gives an empty text, not "0".
    EXPECT_EQ(list.index(0).data(ScanMessageListModel::attachmentCountRole).toString(), QString());
    EXPECT_EQ(second.data(ScanMessageListModel::mailboxRole).toString(), QStringLiteral("收件箱"));
    EXPECT_EQ(second.data(ScanMessageListModel::sizeRole).toString(), QStringLiteral("1 KB"));
    EXPECT_FALSE(second.data(ScanMessageListModel::archivedRole).toBool());
    EXPECT_EQ(list.rowOf(old.id), 1);
    // An id that is not listed gives -1, the value a caller must test for before it uses the row.
    EXPECT_EQ(list.rowOf(QStringLiteral("/nowhere")), -1);

    // Archiving a message refreshes the rows, without a reset.
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    // Created after the list was filled, so the spies count only what archiving causes.
    QSignalSpy changes(&list, &QAbstractItemModel::dataChanged);
    ArchivedEntry entry;
    // The entry takes its id from stableID and its identifier from the old message, which ties it
    // to row 1 and not to the recent one.
    entry.record.id = MailEmailArchiver::stableID(old);
    entry.record.messageIdentifier = old.messageIdentifier;
    entry.record.emlRelativePath = QStringLiteral("a/1.eml");
    entry.locationRootPath = QStringLiteral("/archive");
    model->libraryStore().setArchivedEntries({entry});
    model->libraryStore().setArchivedEmailBaseIDs({entry.record.id});
    settle(*model);
    EXPECT_TRUE(list.index(1).data(ScanMessageListModel::archivedRole).toBool());
    EXPECT_EQ(resets.count(), 0);
    // At least one, because the number of dataChanged signals is left open; only the missing reset
    // is exact.
    EXPECT_GE(changes.count(), 1);

    // Another order is another list; a search narrows it.
    model->scanListStore().setSortAscending(true);
    settle(*model);
    EXPECT_EQ(subjects(list), QStringList({"旧邮件", "新邮件"}));
    model->scanListStore().setSearchText(QStringLiteral("新"));
    settle(*model);
    // The ascending order is still set here, but only one subject contains the searched character.
    EXPECT_EQ(subjects(list), QStringList({"新邮件"}));
    model->scanListStore().setSearchText(QStringLiteral("没有这封"));
    settle(*model);
    EXPECT_EQ(list.rowCount(), 0);
}

// A preview read is kept beside the list: the rows stay, the list view keeps its place.
TEST(ScanMessageListModel, APreviewReadBesideTheListKeepsTheRowsWithoutAReset)
{
    ScanSideFixture fixture;
    const auto scan = fixture.start();
    settle(*scan);
    const QString dir = fixture.home.path() + QStringLiteral("/m");
    const MailMessageRecord one = StateTests::record(dir + "/1.emlx", "一", utc(2024, 1, 1));
    scan->run().publishList({one, StateTests::record(dir + "/2.emlx", "二", utc(2024, 1, 2))}, std::nullopt);
    settle(*scan);
    // Nothing archived: the rows need no library.
    ArchivedJoin join;
    // The join is declared before the list and so is destroyed after it.
    ScanMessageListModel list(scan->list(), join);
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    ASSERT_TRUE(scan->previews().storePreview(one.id, QStringLiteral("正文")));
    // Checked with no settle in between, so it covers what storing the preview does by itself. A
    // reset here would cost a view its scroll position and selection.
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(list.rowCount(), 2);
    EXPECT_EQ(scan->previews().previewOf(list.message(list.rowOf(one.id))), QStringLiteral("正文"));
    // The selected message is shown with it.
    scan->list().setSelectedMessageID(one.id);
    // The preview is read from the selected record itself here, while the check above asks the
    // preview store for it.
    EXPECT_EQ(scan->list().selectedMessage()->preview, QStringLiteral("正文"));
    settle(*scan);
}
