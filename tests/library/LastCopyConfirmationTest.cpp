// The delete confirmation of a library of two locations, as the window asks
// it: another location's record counts as a copy only where its file is there
// now and holds this copy's very bytes, the files are read off the window's
// thread, and a location whose drive does not answer holds no copy and is
// named.
#include "mainwindow/PageStores.h"
#include "records/CopyDigest.h"
#include "state/presence/LastCopyCheck.h"
#include "state/presence/PresenceStore.h"
#include "support/HungFolder.h"
#include "support/JobWaits.h"
#include "ui/kit/AlertSheet.h"
#include "ui/library/LibraryConfirmations.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QByteArray kCopy
    = "From: Ann <ann@example.com>\r\nSubject: plan\r\nMessage-ID: <plan@x>\r\n\r\nHere is the plan.\r\n";
// As long as the copy, and not the copy.
const QByteArray kOther
    = "From: Ann <ann@example.com>\r\nSubject: plan\r\nMessage-ID: <plan@x>\r\n\r\nHere is the PLAN.\r\n";

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// One message archived into two locations the same way: one id, the same
// index row, the same digest kept.
ArchivedEmailRecord record(bool keptDigest, bool identity)
{
    ArchivedEmailRecord r;
    r.id = QStringLiteral("mid:plan@x");
    r.messageIdentifier = QStringLiteral("<plan@x>");
    r.subject = QStringLiteral("plan");
    r.sender = QStringLiteral("Ann <ann@example.com>");
    r.recipients = QStringLiteral("me@example.com");
    r.date = QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
    r.mailbox = QStringLiteral("INBOX");
    r.sizeBytes = kCopy.size();
    r.emlRelativePath = QStringLiteral("2024/ann/plan.eml");
    r.archivedAt = QDateTime(QDate(2024, 6, 1), QTime(8, 0), Qt::UTC);
    r.sourceCopyCount = 1;
    r.sourceCopiesIdentical = true;
    if (keptDigest)
        r.copyDigest = CopyDigest::of(kCopy);
    if (identity) {
        MailIndexIdentity id;
        id.store = QStringLiteral("store-1");
        id.messageID = 4242;
        id.sender = QStringLiteral("ann@example.com");
        id.subject = QStringLiteral("plan");
        id.date = r.date->toSecsSinceEpoch();
        id.size = 512;
        r.indexIdentity = SharedIndexIdentity(std::move(id));
    }
    return r;
}

struct TwoLocations {
    QTemporaryDir folder;
    QString here = folder.path() + QStringLiteral("/usb");
    QString there = folder.path() + QStringLiteral("/cloud");
    PageTests::PageStores stores;
    QWidget window;
    ArchivedEntry mine;
    ArchivedEntry theirs;

    TwoLocations(bool keptDigest = true, bool identity = true)
    {
        mine = ArchivedEntry {record(keptDigest, identity), here};
        theirs = ArchivedEntry {record(keptDigest, identity), there};
        writeFile(here + u'/' + mine.record.emlRelativePath, kCopy);
        writeFile(there + u'/' + theirs.record.emlRelativePath, kCopy);
        stores.library.setArchivedEntries({mine, theirs});
        stores.destinations.setArchiveLocations(
            {location(here, QStringLiteral("移动硬盘")), location(there, QStringLiteral("云盘归档"))});
        window.resize(700, 500);
        window.show();
    }
    ~TwoLocations()
    {
        // Checks still reading end before the folders go.
        StateTests::settleUntil([&] { return stores.runningJobCount() == 0; });
    }
    static ArchiveLocation location(const QString& root, const QString& name)
    {
        ArchiveLocation l;
        l.rootPath = root;
        l.displayName = name;
        l.isConnected = true;
        return l;
    }
    QString theirPath() const { return there + u'/' + theirs.record.emlRelativePath; }

    AlertSheet* ask()
    {
        return LibraryConfirmations::confirmDelete(&window, stores.library, stores.destinations, stores.presence, mine,
                                                   {});
    }
};

QPushButton* confirmButton(AlertSheet* box)
{
    return box->content()->findChild<QPushButton*>(QStringLiteral("confirmButton"));
}

bool decided(AlertSheet* box)
{
    return StateTests::settleUntil([box] { return box->property("lastCopy").isValid(); });
}

} // namespace

// The other location's record names the same message (one id, one index
// row, one digest kept); what decides is what its file holds now.
TEST(LastCopyConfirmation, AnotherLocationHoldsACopyOnlyWhereItsFileHoldsThisCopysBytesNow)
{
    struct Case {
        const char* name;
        bool keptDigest;
        bool identity;
        std::function<void(const QString& theirs)> damage;
        bool lastCopy;
    };
    const auto untouched = [](const QString&) {};
    const auto removed = [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); };
    const auto emptied = [](const QString& path) { writeFile(path, {}); };
    const auto cutShort = [](const QString& path) { writeFile(path, kCopy.chopped(1)); };
    const auto grown = [](const QString& path) { writeFile(path, kCopy + "\r\n"); };
    const auto rewritten = [](const QString& path) { writeFile(path, kOther); };
    const auto unreadable = [](const QString& path) {
        // CI runs as root: a folder at its name is what no read gets through.
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QDir().mkpath(path));
    };
    const Case cases[] = {
        {"there, the same bytes", true, true, untouched, false},
        {"there, the same bytes, records of an earlier version", false, false, untouched, false},
        {"there, the same bytes, digests not kept, one row", false, true, untouched, false},
        {"removed outside the app", true, true, removed, true},
        {"cut to 0 bytes", true, true, emptied, true},
        {"one byte shorter", true, true, cutShort, true},
        {"longer", true, true, grown, true},
        {"as long, other bytes", true, true, rewritten, true},
        {"as long, other bytes, digests not kept", false, true, rewritten, true},
        {"not a file that can be read", true, true, unreadable, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoLocations world(c.keptDigest, c.identity);
        c.damage(world.theirPath());
        AlertSheet* box = world.ask();
        ASSERT_TRUE(decided(box));
        EXPECT_EQ(box->property("lastCopy").toBool(), c.lastCopy);
        EXPECT_TRUE(confirmButton(box)->isEnabled());
        EXPECT_EQ(confirmButton(box)->text(), c.lastCopy ? QStringLiteral("永久删除") : QStringLiteral("删除"));
        EXPECT_EQ(box->informativeText().contains(QStringLiteral("不影响 Mail 中的原件")), !c.lastCopy)
            << box->informativeText().toStdString();
        box->reject();
    }
}

// This copy's own file changed since it was written: the kept digest is
// what it held, and another file that holds those bytes is a copy.
TEST(LastCopyConfirmation, ThisCopysDigestIsTheOneKeptWithItsRecord)
{
    TwoLocations world;
    writeFile(world.here + u'/' + world.mine.record.emlRelativePath, kOther);
    AlertSheet* box = world.ask();
    ASSERT_TRUE(decided(box));
    EXPECT_FALSE(box->property("lastCopy").toBool());
    box->reject();
}

// The other location's drive does not answer: the sheet is there at once,
// says it is checking, offers no deletion and has no verdict; past the
// deadline the location holds no copy, and the sheet names it. The window's
// thread asks that drive nothing.
TEST(LastCopyConfirmation, ALocationWhoseDriveDoesNotAnswerHoldsNoCopyAndIsNamed)
{
    TwoLocations world;
    // The drive is called not answering once it held the reads this long;
    // the verdict then comes at once, however busy the machine.
    constexpr int deadlineMs = 500;
    world.stores.presence.setLastCopyDeadline(std::chrono::milliseconds(deadlineMs));
    HungFolder drive(world.there);
    QElapsedTimer opened;
    opened.start();
    AlertSheet* box = world.ask();
    EXPECT_LT(opened.elapsed(), 1000);
    EXPECT_FALSE(box->property("lastCopy").isValid());
    EXPECT_FALSE(confirmButton(box)->isEnabled());
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("正在检查"))) << box->informativeText().toStdString();
    ASSERT_TRUE(drive.windowThreadQuestions().isEmpty()) << drive.windowThreadQuestions().join(u',').toStdString();
    ASSERT_TRUE(drive.waitUntilHeld(30000));
    // Past a moment the sheet names what it is reading.
    ASSERT_TRUE(StateTests::settleUntil([&] {
        return box->informativeText().contains(QStringLiteral("云盘归档")) || box->property("lastCopy").isValid();
    }));
    ASSERT_TRUE(StateTests::settleUntil([box] { return box->property("lastCopy").isValid(); }, 19 * deadlineMs));
    EXPECT_GE(opened.elapsed(), deadlineMs) << "the drive was called not answering before its deadline";
    EXPECT_TRUE(box->property("lastCopy").toBool());
    EXPECT_TRUE(confirmButton(box)->isEnabled());
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("「云盘归档」没有响应")))
        << box->informativeText().toStdString();
    EXPECT_TRUE(drive.windowThreadQuestions().isEmpty()) << drive.windowThreadQuestions().join(u',').toStdString();
    box->reject();
}

// The verdict from what the reads found, as a table: one matching copy is
// enough at once; otherwise every location must have answered or passed its
// deadline, and a copy that cannot be read itself is the last one.
TEST(LastCopyVerdict, ComesFromWhatEachLocationHoldsNow)
{
    using LastCopy::Looks;
    using State = Looks::Other::State;
    const QByteArray mine = "aa";
    const auto other = [](const char* name, State state, std::vector<std::optional<QByteArray>> copies = {}) {
        Looks::Other o;
        o.name = QString::fromUtf8(name);
        o.state = state;
        o.copies = std::move(copies);
        return o;
    };
    struct Case {
        const char* name;
        Looks looks;
        std::optional<LastCopy::Verdict> verdict;
    };
    const Case cases[] = {
        {"this copy still being read", {std::nullopt, {other("b", State::answered, {mine})}}, std::nullopt},
        {"a copy found while another location reads",
         {mine, {other("b", State::reading), other("c", State::answered, {QByteArray("zz"), mine})}},
         LastCopy::Verdict {false, {}}},
        {"a location still reading", {mine, {other("b", State::reading)}}, std::nullopt},
        {"no copy holds these bytes",
         {mine, {other("b", State::answered, {QByteArray("zz"), std::nullopt})}},
         LastCopy::Verdict {true, {}}},
        {"a location did not answer",
         {mine, {other("b", State::notAnswering), other("c", State::answered)}},
         LastCopy::Verdict {true, {QStringLiteral("b")}}},
        {"this copy cannot be read",
         {std::optional<QByteArray>(), {other("b", State::answered, {mine})}},
         LastCopy::Verdict {true, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LastCopy::verdictOf(c.looks), c.verdict);
    }
}
