// What this computer keeps of an archive location beside the location itself:
// the library's derived cache (senders and subjects) and the attachments
// opened from its copies. Forgetting the location removes them; deleting a
// copy removes what was opened from it.
#include "ArchiveStateSupport.h"
#include "StateTestSupport.h"

#include "platform/Paths.h"
#include "platform/Tasks.h"
#include "records/CorvaneAppSupport.h"
#include "state/join/ArchivedJoin.h"
#include "state/library/ArchivedAttachmentExtractor.h"
#include "state/library/LibraryIndex.h"
#include "state/library/LibraryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

const QDateTime created(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);

QByteArray withAttachment(const QByteArray& subject)
{
    return "From: a@example.com\r\nTo: b@example.com\r\nSubject: " + subject
        + "\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
          "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\nZmlyc3Q=\r\n--b--\r\n";
}

QByteArray derivedCacheBytes()
{
    QFile file(CorvaneAppSupport::fileURL(QString::fromLatin1(LibraryIndex::derivedCacheFileName), false));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Two locations of two copies each, every copy with one attachment, and a
// library store over both.
struct TwoLocations {
    ArchiveStateTests::Environment environment;
    QString cache = environment.folder(QStringLiteral("cache"));
    Platform::InMemoryPreferences preferences;
    QString home = environment.folder(QStringLiteral("家里"));
    QString usb = environment.folder(QStringLiteral("U 盘"));
    ArchivedJoin join;
    std::unique_ptr<LibraryStore> store;

    TwoLocations()
    {
        Platform::setUserCacheOverride(cache);
        write(home, {{"mid:h1", "Homeward subject"}, {"mid:h2", "Hearth subject"}});
        write(usb, {{"mid:u1", "Usbwise subject"}, {"mid:u2", "Unplugged subject"}});
        store = std::make_unique<LibraryStore>(
            LibraryStore::Setup {environment.home(), environment.home() + QStringLiteral("/Library/Mail"), &preferences,
                                 [] { return QDateTime(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC); }, &join});
        store->setKnownRoots({home, usb});
    }
    ~TwoLocations()
    {
        store.reset();
        Tasks::utilityPool().waitForDone();
        Platform::setUserCacheOverride({});
    }

    static void write(const QString& root, const QList<std::pair<const char*, const char*>>& copies)
    {
        QList<ArchivedEmailRecord> records;
        for (const auto& [id, subject] : copies) {
            ArchivedEmailRecord record = ArchiveStateTests::record(
                QString::fromLatin1(id), QStringLiteral("2024/%1.eml").arg(QString::fromLatin1(id).mid(4)));
            record.subject = QString::fromLatin1(subject);
            record.attachmentNames = {QStringLiteral("a.txt")};
            records << record;
            Fixtures::writeFile(root + u'/' + record.emlRelativePath, withAttachment(subject));
        }
        ArchiveStateTests::writeArchive(root, records, created, false);
    }

    // Everything the store started, the files written on the pools too.
    bool settle()
    {
        const bool settled = StateTests::settleStore(*store);
        Tasks::utilityPool().waitForDone();
        return settled && StateTests::settleStore(*store);
    }

    // The attachment of the entry, opened as the library opens it: its file
    // in the attachment cache.
    QString opened(const ArchivedEntry& entry) const
    {
        const auto prepared = ArchivedAttachmentExtractor::preparedAttachment(
            {QStringLiteral("a.txt"), 0, 0, entry.locationRootPath, entry.record.emlRelativePath});
        return prepared && prepared->filePath ? *prepared->filePath : QString();
    }

    std::optional<ArchivedEntry> entry(const QString& id) const
    {
        for (const ArchivedEntry& entry : store->archivedEntries()) {
            if (entry.record.id == id)
                return entry;
        }
        return std::nullopt;
    }
};

} // namespace

TEST(LibraryLocalCaches, ForgettingALocationRemovesItsDerivedCacheAndItsOpenedAttachments)
{
    TwoLocations world;
    world.store->loadEmailArchiveIndex(true);
    ASSERT_TRUE(world.settle());
    ASSERT_EQ(world.store->archivedEntries().size(), 4);
    ASSERT_TRUE(derivedCacheBytes().contains("homeward subject") || derivedCacheBytes().contains("Homeward subject"))
        << "the derived cache names the subjects";
    QHash<QString, QString> files;
    for (const char* id : {"mid:h1", "mid:h2", "mid:u1", "mid:u2"}) {
        const std::optional<ArchivedEntry> entry = world.entry(QString::fromLatin1(id));
        ASSERT_TRUE(entry) << id;
        files.insert(QString::fromLatin1(id), world.opened(*entry));
        ASSERT_TRUE(QFileInfo::exists(files.value(QString::fromLatin1(id)))) << id;
    }

    // The drive goes and is forgotten: its subjects and its opened
    // attachments go with it; the other location's stay.
    ASSERT_TRUE(QDir(world.usb).removeRecursively());
    world.store->setKnownRoots({world.home});
    world.store->forgetLocation(world.usb);
    ASSERT_TRUE(world.settle());
    ASSERT_EQ(world.store->archivedEntries().size(), 2);
    const QByteArray afterUsb = derivedCacheBytes();
    EXPECT_FALSE(afterUsb.contains("sbwise") || afterUsb.contains("nplugged")) << afterUsb.constData();
    EXPECT_FALSE(QFileInfo::exists(files.value(QStringLiteral("mid:u1"))));
    EXPECT_FALSE(QFileInfo::exists(files.value(QStringLiteral("mid:u2"))));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(files.value(QStringLiteral("mid:u1"))).path()));
    EXPECT_TRUE(QFileInfo::exists(files.value(QStringLiteral("mid:h1"))));
    EXPECT_TRUE(QFileInfo::exists(files.value(QStringLiteral("mid:h2"))));

    // The last location forgotten: nothing of it is left either, though an
    // empty library writes no derived cache of its own.
    world.store->setKnownRoots({});
    world.store->forgetLocation(world.home);
    ASSERT_TRUE(world.settle());
    ASSERT_TRUE(world.store->archivedEntries().isEmpty());
    const QByteArray afterHome = derivedCacheBytes();
    EXPECT_FALSE(afterHome.contains("omeward") || afterHome.contains("earth")) << afterHome.constData();
    EXPECT_FALSE(QFileInfo::exists(files.value(QStringLiteral("mid:h1"))));
    EXPECT_FALSE(QFileInfo::exists(files.value(QStringLiteral("mid:h2"))));
    EXPECT_TRUE(QDir(world.home).exists()) << "forgetting never touches the location";
    EXPECT_TRUE(QFile::exists(world.home + QStringLiteral("/2024/h1.eml")));
}

TEST(LibraryLocalCaches, DeletingACopyRemovesTheAttachmentsOpenedFromIt)
{
    TwoLocations world;
    world.store->loadEmailArchiveIndex(true);
    ASSERT_TRUE(world.settle());
    const std::optional<ArchivedEntry> deleted = world.entry(QStringLiteral("mid:h1"));
    const std::optional<ArchivedEntry> kept = world.entry(QStringLiteral("mid:h2"));
    ASSERT_TRUE(deleted && kept);
    const QString deletedFile = world.opened(*deleted);
    const QString keptFile = world.opened(*kept);
    ASSERT_TRUE(QFileInfo::exists(deletedFile));
    ASSERT_TRUE(QFileInfo::exists(keptFile));

    world.store->deleteArchivedEntry(*deleted);
    ASSERT_TRUE(world.settle());
    ASSERT_FALSE(world.entry(QStringLiteral("mid:h1")));
    EXPECT_FALSE(QFile::exists(world.home + QStringLiteral("/2024/h1.eml")));
    EXPECT_FALSE(QFileInfo::exists(deletedFile));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(deletedFile).path()));
    EXPECT_TRUE(QFileInfo::exists(keptFile));
}

// A write of the derived cache decided before a location was forgotten (its
// build still running) never lands after the forget removed the file; one
// decided after it does.
TEST(LibraryLocalCaches, ADerivedCacheWriteDecidedBeforeAForgetNeverLandsAfterIt)
{
    ArchiveStateTests::Environment environment;
    ArchiveLibraryIndex index;
    index.signature = QStringLiteral("derived-v4|1");
    const QString path = CorvaneAppSupport::fileURL(QString::fromLatin1(LibraryIndex::derivedCacheFileName), true);

    const quint64 before = LibraryIndex::derivedCacheTicket();
    const quint64 forget = LibraryIndex::derivedCacheTicket();
    LibraryIndex::saveDerivedCache(index, before);
    ASSERT_TRUE(QFile::exists(path));
    LibraryIndex::removeDerivedCache(forget);
    EXPECT_FALSE(QFile::exists(path));
    LibraryIndex::saveDerivedCache(index, before);
    EXPECT_FALSE(QFile::exists(path)) << "the earlier write came late";
    LibraryIndex::saveDerivedCache(index, LibraryIndex::derivedCacheTicket());
    EXPECT_TRUE(QFile::exists(path));
    // A removal decided before that write does not take it away.
    LibraryIndex::removeDerivedCache(forget);
    EXPECT_TRUE(QFile::exists(path));
}
