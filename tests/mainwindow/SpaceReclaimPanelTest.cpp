// The space panel over the scan side's figures: it shows while there are
// figures, opens the sheet of the account clicked, and sends the sheet's pick on.
#include "mainwindow/PageStores.h"
#include "state/scan/SpaceSendersModel.h"
#include "ui/kit/WindowCloseButton.h"
#include "ui/mainwindow/SpaceAccountDetailView.h"
#include "ui/mainwindow/SpaceReclaimPanel.h"
#include "ui/mainwindow/SpaceReclaimView.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

// A shown window with the panel in it, over real stores. The order of the members matters: they
// are destroyed from last to first, so the window takes the panel down while the stores it refers
// to and the list its callback writes to still exist.
struct PanelWorld {
    // The panel shows the scan side and asks the operations for the sender's local mail.
    PageTests::PageStores stores;
    // One entry for each call of the panel's callback, so its size tells how often mail was sent
    // on, not just what was sent.
    QList<QSet<QString>> sent;
    QWidget window;
    SpaceReclaimPanel* panel = nullptr;

    PanelWorld()
    {
        stores.settle();
        auto* layout = new QVBoxLayout(&window);
        panel = new SpaceReclaimPanel(
            stores.scan, stores.operations, [this](const QSet<QString>& ids) { sent.append(ids); }, &window);
        layout->addWidget(panel);
        layout->addStretch(1);
        window.resize(900, 700);
        window.show();
        // Clicks and focus need a window that is really on screen. A fatal check cannot be used in
        // a constructor, so a failure here is recorded and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The path doubles as the message's id: the sets the panel sends on are compared with these
    // same strings.
    QString path(const QString& name) const { return stores.home.path() + "/m/" + name; }
    MailMessageRecord inAccount(const QString& name, const QString& account, const QString& sender, qint64 size)
    {
        MailMessageRecord r = StateTests::record(path(name), name, StateTests::utc(2024, 1, 1));
        r.accountIdentifier = account;
        r.sender = sender;
        r.messageSize = size;
        return r;
    }
    // WORK holds 9,000 bytes from two senders and HOME holds 500 from one, which is where the
    // totals and row counts in the tests come from. The flush makes the panel take the new figures
    // in before a test looks for its rows.
    void seed()
    {
        publish({inAccount("w1.emlx", "imap://WORK", "Anna <anna@example.com>", 4000),
                 inAccount("w2.emlx", "imap://WORK", "Anna <anna@example.com>", 3000),
                 inAccount("w3.emlx", "imap://WORK", "Bob <bob@example.com>", 2000),
                 inAccount("h1.emlx", "imap://HOME", "Carl <carl@example.com>", 500)});
        panel->flushUpdates();
    }
    // A scan's list, as the scan publishes it.
    void publish(const QList<MailMessageRecord>& messages)
    {
        stores.scan.run().publishList(messages, std::nullopt);
        // A failure here leaves this helper only; the test that called it carries on.
        ASSERT_TRUE(stores.settle());
    }
    // Cards share one object name, so the account is told apart by the prefix stored as a property
    // on the card. Gives null when the account has no card, which callers can use to test for it.
    QAbstractButton* row(const QString& prefix) const
    {
        for (QWidget* card : panel->findChildren<QWidget*>(QStringLiteral("spaceAccountCard")))
            if (card->property("accountPrefix").toString() == prefix)
                return card->findChild<QAbstractButton*>(QStringLiteral("spaceAccountRow"));
        return nullptr;
    }
    // Needs an open sheet, as the list is taken from it unchecked. The clicks go to the viewport,
    // because that is the widget that receives the mouse in an item view and the one visualRect
    // measures in.
    void tickAll()
    {
        QListView* list = panel->detailSheet()->senderList();
        for (int i = 0; i < list->model()->rowCount(); ++i)
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualRect(list->model()->index(i, 0)).center());
    }
};

} // namespace

TEST(SpaceReclaimPanel, ShowsOnlyWhileTheStateHasFigures)
{
    PanelWorld world;
    world.panel->flushUpdates();
    EXPECT_FALSE(world.panel->isVisible());
    world.seed();
    EXPECT_TRUE(world.panel->isVisible());
    EXPECT_EQ(world.panel->view()->usage(), world.stores.scan.space().usage());
    // The sum over both accounts: 4000 + 3000 + 2000 + 500.
    EXPECT_EQ(world.panel->view()->totalLocalBytes(), 9500);
    // An empty list takes the figures away again, so the panel has to hide after having been
    // shown, not merely start hidden.
    world.publish({});
    world.panel->flushUpdates();
    EXPECT_FALSE(world.panel->isVisible());
}

TEST(SpaceReclaimPanel, TheSheetOpensForTheAccountClicked)
{
    PanelWorld world;
    world.seed();
    ASSERT_NE(world.row("imap://HOME"), nullptr);
    QTest::mouseClick(world.row("imap://HOME"), Qt::LeftButton);
    ASSERT_TRUE(world.panel->spaceDetailAccount().has_value());
    EXPECT_EQ(world.panel->spaceDetailAccount()->accountPrefix, QStringLiteral("imap://HOME"));
    ASSERT_NE(world.panel->detailSheet(), nullptr);
    EXPECT_TRUE(world.panel->detailSheet()->isVisible());
    EXPECT_EQ(world.panel->detailSheet()->account().accountPrefix, QStringLiteral("imap://HOME"));
    EXPECT_EQ(world.panel->detailSheet()->sendersModel()->rowCount(), 1);

    // Closed, then the other account: a new sheet, nothing ticked.
    world.tickAll();
    QTest::mouseClick(world.panel->detailSheet()->findChild<WindowCloseButton*>(), Qt::LeftButton);
    EXPECT_FALSE(world.panel->spaceDetailAccount().has_value());
    // Lets events left over from closing the first sheet run before the next one is opened.
    QCoreApplication::processEvents();
    QTest::mouseClick(world.row("imap://WORK"), Qt::LeftButton);
    ASSERT_NE(world.panel->detailSheet(), nullptr);
    EXPECT_EQ(world.panel->detailSheet()->account().accountPrefix, QStringLiteral("imap://WORK"));
    EXPECT_EQ(world.panel->detailSheet()->sendersModel()->rowCount(), 2);
    EXPECT_TRUE(world.panel->detailSheet()->selected().isEmpty());
    EXPECT_TRUE(world.sent.isEmpty());
}

TEST(SpaceReclaimPanel, BackupClosesTheSheetAndSendsTheSendersMail)
{
    PanelWorld world;
    world.seed();
    QTest::mouseClick(world.row("imap://WORK"), Qt::LeftButton);
    ASSERT_NE(world.panel->detailSheet(), nullptr);
    world.tickAll();
    // The click may delete the sheet, and this pointer then turns null. That is why the check
    // below accepts either no sheet or a hidden one.
    QPointer<SpaceAccountDetailView> sheet = world.panel->detailSheet();
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("spaceBackupButton")), Qt::LeftButton);
    EXPECT_FALSE(world.panel->spaceDetailAccount().has_value());
    EXPECT_FALSE(sheet && sheet->isVisible());
    ASSERT_EQ(world.sent.size(), 1);
    // Both of WORK's senders were ticked, so all three of its messages go in one call and HOME's
    // message stays out.
    EXPECT_EQ(world.sent.first(), (QSet<QString>{world.path("w1.emlx"), world.path("w2.emlx"), world.path("w3.emlx")}));
}

TEST(SpaceReclaimPanel, EscapeClosesTheSheetFromWhicheverControlHasTheFocus)
{
    PanelWorld world;
    world.seed();
    for (const char* focused : {"senders", "close button"}) {
        SCOPED_TRACE(focused);
        QTest::mouseClick(world.row("imap://WORK"), Qt::LeftButton);
        QPointer<SpaceAccountDetailView> sheet = world.panel->detailSheet();
        ASSERT_NE(sheet, nullptr);
        // The two controls have different types, and the conditional needs one common type, hence
        // the casts.
        QWidget* target = qstrcmp(focused, "senders") == 0
                              ? static_cast<QWidget*>(sheet->senderList())
                              : static_cast<QWidget*>(sheet->findChild<WindowCloseButton*>());
        ASSERT_NE(target, nullptr);
        // The key is sent to the control itself, so the sheet closes only if Escape gets from
        // there to whatever handles it.
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_FALSE(world.panel->spaceDetailAccount().has_value());
        EXPECT_FALSE(sheet && sheet->isVisible());
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(world.sent.isEmpty());
}

// An account whose mail on this machine the library archives already: its
// sheet says so and offers no archiving; another account's still does.
TEST(SpaceReclaimPanel, TheSheetOfAnAccountArchivedWholeOffersNothingToArchive)
{
    PanelWorld world;
    world.seed();
    // Covers WORK's three messages in full and leaves HOME's h1.emlx out, which gives one account
    // of each kind.
    world.stores.scan.safety().setArchived(
        ArchivedAnswers::make({world.path("w1.emlx"), world.path("w2.emlx"), world.path("w3.emlx")}));
    ASSERT_TRUE(world.stores.settle());
    // The answers must be up to date before a sheet is opened; otherwise the checks below would
    // test a sheet built on unknown counts.
    ASSERT_TRUE(world.stores.scan.safety().deletionSafetyCurrent());
    struct Case {
        const char* account;
        bool offered;
    };
    const Case cases[] = {{"imap://WORK", false}, {"imap://HOME", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        QTest::mouseClick(world.row(QString::fromUtf8(c.account)), Qt::LeftButton);
        QPointer<SpaceAccountDetailView> sheet = world.panel->detailSheet();
        ASSERT_NE(sheet, nullptr);
        // Button and note exclude each other: the button exists exactly when archiving is offered,
        // the note exactly when it is not.
        EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("spaceBackupButton")) != nullptr, c.offered);
        EXPECT_EQ(sheet->findChild<QWidget*>(QStringLiteral("spaceAllArchivedNote")) == nullptr, c.offered);
        EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("spaceDetailSubtitle"))
                      ->text()
                      .endsWith(QStringLiteral("都已归档")),
                  !c.offered);
        world.panel->closeAccount();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(world.sent.isEmpty());
}

// Mail of an account downloaded only in part is never listed, so never
// archived from here: with every message downloaded in full archived, the
// sheet does not call the account's mail all archived, and names the rest.
TEST(SpaceReclaimPanel, TheSheetOfAnAccountArchivedWholeNamesItsMailDownloadedInPart)
{
    PanelWorld world;
    world.seed();
    world.stores.scan.safety().setArchived(
        ArchivedAnswers::make({world.path("w1.emlx"), world.path("w2.emlx"), world.path("w3.emlx")}));
    // Counts by account and year. The second set gives the number in the note: 40 + 19 = 59. The
    // first adds up to 111, which must not be the figure shown.
    world.stores.scan.safety().setIndexUndownloadedCounts({{QStringLiteral("imap://WORK"), {{2019, 50}, {2024, 61}}}},
                                                          {{QStringLiteral("imap://WORK"), {{2019, 40}, {2024, 19}}}});
    ASSERT_TRUE(world.stores.settle());
    ASSERT_TRUE(world.stores.scan.safety().deletionSafetyCurrent());
    QTest::mouseClick(world.row(QStringLiteral("imap://WORK")), Qt::LeftButton);
    QPointer<SpaceAccountDetailView> sheet = world.panel->detailSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("spaceBackupButton")), nullptr);
    const QString subtitle = sheet->findChild<QLabel*>(QStringLiteral("spaceDetailSubtitle"))->text();
    // The shorter "都已归档" would also match this ending, so the whole phrase with its separator is
    // compared to make sure the limited wording is used.
    EXPECT_TRUE(subtitle.endsWith(QStringLiteral("· 下载完整的都已归档"))) << subtitle.toStdString();
    auto* note = sheet->findChild<QLabel*>(QStringLiteral("spaceAllArchivedNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().contains(QStringLiteral("另有 59 封只下载了一部分，附件还在服务器上，没有归档")))
        << note->text().toStdString();
}
