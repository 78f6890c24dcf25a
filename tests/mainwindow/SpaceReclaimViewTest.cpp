// The space panel and an account's space sheet, offscreen.
#include "state/scan/SpaceSendersModel.h"
#include "support/ScopedMailApplication.h"
#include "ui/kit/Icons.h"
#include "ui/kit/WindowCloseButton.h"
#include "ui/mainwindow/SpaceAccountDetailView.h"
#include "ui/mainwindow/SpaceReclaimView.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

SpaceAccountUsage account(const char* prefix, qint64 localBytes, qint64 cloudBytes = 0, bool imap = false,
                          int cloudCount = 0)
{
    SpaceAccountUsage row;
    row.accountPrefix = QString::fromUtf8(prefix);
    row.accountName = QStringLiteral("%1@example.com").arg(row.accountPrefix);
    row.localBytes = localBytes;
    row.cloudOnlyBytes = cloudBytes;
    row.isIMAP = imap;
    row.cloudOnlyCount = cloudCount;
    return row;
}

// findChildren follows the object tree, not the screen, so the cards are sorted by their y. That
// order means something only once the view has been shown and laid out; a caller that only needs
// the count can skip showing it.
QList<QWidget*> cards(const QWidget& view)
{
    QList<QWidget*> found;
    for (QWidget* card : view.findChildren<QWidget*>(QStringLiteral("spaceAccountCard")))
        found.append(card);
    std::sort(found.begin(), found.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return found;
}

using MailApplicationHere = Fixtures::ScopedMailApplication;

// Searches the whole subtree, hidden labels included, and drops empty texts. Text that a widget or
// delegate paints itself is not found this way.
QStringList textsOf(const QWidget* widget)
{
    QStringList texts;
    for (QLabel* label : widget->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts.append(label->text());
    return texts;
}

// A card without the accountPrefix property yields an empty string rather than being skipped, so
// it still breaks a comparison with the expected list.
QStringList prefixesOf(const QList<QWidget*>& shown)
{
    QStringList prefixes;
    for (QWidget* card : shown)
        prefixes.append(card->property("accountPrefix").toString());
    return prefixes;
}

} // namespace

TEST(SpaceReclaimView, OneCardPerAccountWithBytesInTheGivenOrder)
{
    SpaceReclaimView view;
    view.resize(800, 600);
    // "none" has bytes neither here nor on the server and gets no card, while "server" gets one
    // for its 400 server bytes alone. "server" also stands before "small" with fewer local bytes,
    // so a view that sorted by local size would fail.
    view.setUsage({account("big", 9000), account("none", 0), account("server", 0, 400, true, 2), account("small", 10)},
                  9010);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(prefixesOf(cards(view)), (QStringList{"big", "server", "small"}));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("spaceReclaimTotal"))->text(), QStringLiteral("9 KB"));

    // No event loop runs between this call and the checks, so the old cards must have left the
    // view's children by the time setUsage returns. Cards merely waiting for a deferred delete
    // would still be found.
    view.setUsage({}, 0);
    EXPECT_TRUE(cards(view).isEmpty());
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("spaceReclaimTotal"))->text(), QStringLiteral("0 KB"));
}

TEST(SpaceReclaimView, OnlyIMAPAccountsWithServerOnlyMailShowTheSplit)
{
    // The wording depends on whether the mail client is on this machine, and the texts expected
    // below are those for a Mac. Declared before the view, it is in force while the view is built
    // and outlives it.
    const MailApplicationHere onTheMac(true);
    SpaceReclaimView view;
    view.resize(800, 600);
    // The split depends on the account being IMAP and on the count of server-only messages, not on
    // their bytes: "pop" has 200 bytes and 3 messages there but no split, "imap-zero-bytes" has
    // one message of 0 bytes and is split. The total 5000900 is the sum of the local bytes alone.
    view.setUsage({account("imap-split", 5000000, 3000000, true, 4), account("imap-all-here", 400, 0, true, 0),
                   account("pop", 300, 200, false, 3), account("imap-zero-bytes", 200, 0, true, 1)},
                  5000900);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QList<QWidget*> shown = cards(view);
    // Fatal on purpose: the loop indexes split by card position, and a fifth card would read past
    // its four entries.
    ASSERT_EQ(shown.size(), 4);
    const bool split[] = {true, false, false, true};
    for (qsizetype i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(shown[i]->property("accountPrefix").toString().toStdString());
        EXPECT_EQ(shown[i]->findChild<QWidget*>(QStringLiteral("spaceServerSplit")) != nullptr, split[i]);
    }
    const QStringList texts = textsOf(shown[0]->findChild<QWidget*>(QStringLiteral("spaceServerSplit")));
    for (const char* text : {"本机已下载 5 MB", "只归档、只释放这部分", "只在服务器上 3 MB", "不占本机 · 不处理"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text << " in " << texts.join('|').toStdString();
}

TEST(SpaceReclaimView, AClickAnywhereOnAnAccountRowOpensThatAccountOnce)
{
    SpaceReclaimView view;
    view.resize(800, 600);
    const SpaceAccountUsage work = account("work", 500, 300, true, 4);
    view.setUsage({account("home", 900), work}, 1400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // A spy counts only what is emitted after it is made, so it has to exist before the first
    // click.
    QSignalSpy opened(&view, &SpaceReclaimView::accountOpened);
    const QWidget* card = cards(view).at(1);
    auto* row = card->findChild<QAbstractButton*>(QStringLiteral("spaceAccountRow"));
    ASSERT_NE(row, nullptr);
    // The empty space between the name and the size belongs to the row too.
    const QWidget* size = row->findChild<QLabel*>(QStringLiteral("spaceAccountSize"));
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(size->geometry().left() - 12, row->height() / 2));
    ASSERT_EQ(opened.count(), 1);
    // The signal carries the whole usage, not just a prefix, and every field that its equality
    // compares must arrive unchanged.
    EXPECT_EQ(opened.first().first().value<SpaceAccountUsage>(), work);
    QTest::mouseClick(row, Qt::LeftButton, {}, size->geometry().center());
    EXPECT_EQ(opened.count(), 2);
    // The split is not part of the button.
    auto* split = card->findChild<QWidget*>(QStringLiteral("spaceServerSplit"));
    QTest::mouseClick(split, Qt::LeftButton, {}, split->rect().center());
    EXPECT_EQ(opened.count(), 2);
}

namespace {

// The senders' bytes add up to 5020 while the account holds 3520, so a subtitle that summed the
// senders would read 5 KB instead of the expected 4 KB. With false the account is not IMAP and has
// nothing on the server.
SpaceAccountUsage withSenders(bool imapWithServerMail)
{
    SpaceAccountUsage row = imapWithServerMail ? account("work", 3520, 100, true, 2) : account("work", 3520);
    row.topSenders = {{"a@x", "Anna", 3, 3000}, {"b@x", "Bob", 2, 2000}, {"c@x", "Carl", 1, 20}};
    return row;
}

// Shows a detail view whose lookup of message ids is scripted and records each key it is asked
// for. The lookup captures this and writes to looked, so looked is declared before view: it is
// constructed first and destroyed last.
struct Sheet {
    QStringList looked;
    SpaceAccountDetailView view;
    explicit Sheet(const SpaceAccountUsage& usage = withSenders(true), bool allArchived = false)
        : view(
            usage,
            [this](const QString& key) {
                looked.append(key);
                // Both senders own "/m/2", so ticking the two gives four ids but only three
                // different ones. Other keys get an empty list.
                if (key == QLatin1String("a@x"))
                    return QStringList {"/m/1", "/m/2"};
                if (key == QLatin1String("b@x"))
                    return QStringList {"/m/2", "/m/3"};
                return QStringList {};
            },
            allArchived)
    {
        view.resize(480, 560);
        view.show();
        // A constructor cannot use the fatal ASSERT macros, so a window that fails to appear is
        // recorded and the test carries on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    QString summary() const { return view.findChild<QLabel*>(QStringLiteral("spaceSelectionSummary"))->text(); }
    // Null when the sheet was built with allArchived, as there is no such button then; otherwise
    // the button exists even while disabled.
    QPushButton* backup() const { return view.findChild<QPushButton*>(QStringLiteral("spaceBackupButton")); }
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the
    // list. A negative x means the middle of the row; any other x is counted from the viewport's
    // left edge, and y is the row's middle in both cases.
    void clickRow(int row, int x = -1)
    {
        QListView* list = view.senderList();
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          QPoint(x < 0 ? rect.center().x() : x, rect.center().y()));
    }
};

} // namespace

TEST(SpaceAccountDetailView, OpensWithNothingTicked)
{
    const MailApplicationHere onTheMac(true);
    Sheet sheet;
    EXPECT_EQ(sheet.summary(), QStringLiteral("未选择"));
    EXPECT_FALSE(sheet.backup()->isEnabled());
    EXPECT_EQ(sheet.view.senderList()->model()->rowCount(), 3);
    EXPECT_EQ(sheet.view.findChild<QLabel*>(QStringLiteral("spaceDetailSubtitle"))->text(),
              QStringLiteral("4 KB · 本机可备份"));
}

// An account whose mail on this machine is all archived already: the sheet
// says so and offers no archiving; its senders are listed for their room.
TEST(SpaceAccountDetailView, AnAccountWithEverythingArchivedOffersNothingToArchive)
{
    for (const bool onMac : {true, false}) {
        SCOPED_TRACE(onMac);
        const MailApplicationHere mailApplication(onMac);
        Sheet sheet(withSenders(true), true);
        EXPECT_EQ(sheet.view.findChild<QLabel*>(QStringLiteral("spaceDetailSubtitle"))->text(),
                  QStringLiteral("4 KB · 都已归档"));
        auto* note = sheet.view.findChild<QLabel*>(QStringLiteral("spaceAllArchivedNote"));
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->text(), QStringLiteral("这些邮件都已归档，没有要备份的。"));
        EXPECT_EQ(sheet.backup(), nullptr);
        // Searching by label as well catches a backup button that is offered under another object
        // name.
        for (const QPushButton* button : sheet.view.findChildren<QPushButton*>())
            EXPECT_NE(button->text(), QStringLiteral("备份选中"));
        EXPECT_EQ(sheet.view.senderList()->model()->rowCount(), 3);
        // Mouse and keyboard are tried on different rows. On the same row a click and a space
        // could tick and untick it, leaving the selection empty although ticking worked.
        sheet.clickRow(0, 4);
        // The space key acts on the current row, so that row has to be set first.
        sheet.view.senderList()->setCurrentIndex(sheet.view.senderList()->model()->index(1, 0));
        QTest::keyClick(sheet.view.senderList(), Qt::Key_Space);
        EXPECT_TRUE(sheet.view.selected().isEmpty());
        EXPECT_TRUE(sheet.looked.isEmpty());
    }
}

TEST(SpaceAccountDetailView, TheNoticeIsShownOnlyForIMAPAccountsWithServerOnlyMail)
{
    for (const bool imap : {true, false}) {
        SCOPED_TRACE(imap);
        Sheet sheet(withSenders(imap));
        EXPECT_EQ(sheet.view.findChild<QWidget*>(QStringLiteral("spaceDetailNotice")) != nullptr, imap);
    }
}

TEST(SpaceAccountDetailView, TicksFollowClicksOnTheRows)
{
    Sheet sheet;
    struct Step {
        int row;
        const char* summary;
        bool enabled;
    };
    // The steps run on one sheet and build on each other: 3000 bytes, then 3000 + 2000 = 5000,
    // then 2000 once the first sender is unticked, then nothing, which disables the button again.
    const Step steps[] = {
        {0, "已选 1 个发件人 · 3 KB", true},
        {1, "已选 2 个发件人 · 5 KB", true},
        {0, "已选 1 个发件人 · 2 KB", true},
        {1, "未选择", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.summary);
        // Far left, before the name: the whole row takes the click.
        sheet.clickRow(step.row, 4);
        EXPECT_EQ(sheet.summary(), QString::fromUtf8(step.summary));
        EXPECT_EQ(sheet.backup()->isEnabled(), step.enabled);
    }
}

TEST(SpaceAccountDetailView, BackupHandsOverTheTickedSendersIdsOnce)
{
    Sheet sheet;
    QSignalSpy backup(&sheet.view, &SpaceAccountDetailView::backupRequested);
    sheet.clickRow(0);
    sheet.clickRow(1);
    EXPECT_TRUE(sheet.looked.isEmpty()); // looked up only when pressed
    QTest::mouseClick(sheet.backup(), Qt::LeftButton);
    ASSERT_EQ(backup.count(), 1);
    // Anna's ids 1 and 2 and Bob's 2 and 3 merge into a set of three. Looked up are just the two
    // ticked senders, one call each; Carl is not asked for.
    EXPECT_EQ(backup.first().first().value<QSet<QString>>(), (QSet<QString>{"/m/1", "/m/2", "/m/3"}));
    EXPECT_EQ(sheet.looked.size(), 2);
    // The sheet leaves closing to its owner and keeps its ticks.
    EXPECT_EQ(sheet.view.selected().size(), 2);
}

TEST(SpaceAccountDetailView, TheCloseButtonAsksToClose)
{
    Sheet sheet;
    QSignalSpy close(&sheet.view, &SpaceAccountDetailView::closeRequested);
    QTest::mouseClick(sheet.view.findChild<WindowCloseButton*>(), Qt::LeftButton);
    EXPECT_EQ(close.count(), 1);
}

// Unlike the sheet with everything archived, this one still has its backup button, disabled
// because no row exists to tick.
TEST(SpaceAccountDetailView, AnAccountWithoutSendersListsNothing)
{
    Sheet sheet(account("empty", 0));
    EXPECT_EQ(sheet.view.senderList()->model()->rowCount(), 0);
    EXPECT_FALSE(sheet.backup()->isEnabled());
}

// The list is kept by hand: a symbol newly drawn by the view is covered only once its name is
// added here.
TEST(SpaceReclaimView, EverySymbolItDrawsIsInTheIconTable)
{
    for (const char* symbol : {"chevron.right", "laptop", "lock.icloud", "info.circle", "checkmark.square.fill",
                               "square", "archivebox"}) {
        SCOPED_TRACE(symbol);
        EXPECT_TRUE(Icons::isKnownSymbol(QString::fromLatin1(symbol)));
    }
}

// The panel names where the mail client keeps its mail: this Mac there;
// elsewhere the store is a copy of a Mac's, and the room is the Mac's, not
// this computer's.
TEST(SpaceReclaimView, TheHeadingAndTheCardsSayWhereTheMailIs)
{
    struct Case {
        bool onMac;
        const char* heading;
        QStringList card;
    };
    const Case cases[] = {
        {true, "Apple Mail 占用这台 Mac", {"本机 5 MB", "本机已下载 5 MB", "只在服务器上 3 MB", "不占本机 · 不处理"}},
        {false,
         "Mac 上的 Apple Mail 占用",
         {"Mac 上 5 MB", "Mac 上已下载 5 MB", "只在服务器上 3 MB", "不占 Mac 上的空间 · 不处理"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onMac);
        // Made anew in each pass and before the view, so that heading and cards are built under
        // this case's setting; the view is destroyed first when the pass ends.
        const MailApplicationHere mailApplication(c.onMac);
        SpaceReclaimView view;
        view.resize(800, 600);
        view.setUsage({account("imap-split", 5000000, 3000000, true, 4)}, 5000000);
        // The view is never shown here: its labels are filled in by the time setUsage returns, and
        // a single card needs no layout to be put in order.
        auto* heading = view.findChild<QLabel*>(QStringLiteral("spaceReclaimHeading"));
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(heading->text(), QString::fromUtf8(c.heading));
        ASSERT_EQ(cards(view).size(), 1);
        const QStringList texts = textsOf(cards(view).first());
        for (const QString& text : c.card)
            EXPECT_TRUE(texts.contains(text)) << text.toStdString() << " in " << texts.join('|').toStdString();
        // Two wordings are barred in both cases, from the heading as well as the card: the other
        // phrase for server-only mail, and "this computer" for where the mail is.
        for (const QString& text : texts + QStringList {heading->text()}) {
            EXPECT_FALSE(text.contains(QStringLiteral("仅在服务器"))) << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("这台电脑"))) << text.toStdString();
        }
    }
}
