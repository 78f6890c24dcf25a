#include "records/CorvaneStores.h"

#include "platform/LargeBuffers.h"

#include "records/CorvaneModelsJson.h"
#include "records/JsonCoding.h"
#include "records/PrettyJson.h"
#include "records/ScanCacheFormat.h"
#include "support/ScopedAppSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

MailMessageRecord message(const QString& path, qint64 size)
{
    MailMessageRecord record;
    record.id = path;
    record.fileURL = path;
    record.subject = QStringLiteral("季度报告");
    record.sender = QStringLiteral("张三 <zhang@example.com>");
    record.recipients = QStringLiteral("li@example.com");
    record.date = QDateTime::fromSecsSinceEpoch(1709618820, Qt::UTC);
    record.mailbox = QStringLiteral("INBOX");
    record.messageSize = size;
    record.preview = QStringLiteral("你好");
    return record;
}

MailScanSummary summary()
{
    MailScanSummary result;
    result.scannedMessages = 2;
    result.matchedMessages = 2;
    result.bytes = 3000;
    result.accountNames = {QStringLiteral("zhang@example.com")};
    return result;
}

YearStat year(int value, int count, qint64 bytes)
{
    YearStat stat;
    stat.year = value;
    stat.messageCount = count;
    stat.messageBytes = bytes;
    return stat;
}

MailDataScanner::MailAccount account(const QString& uuid, const QString& address)
{
    MailDataScanner::MailAccount result;
    result.urlPrefix = QStringLiteral("imap://") + uuid;
    result.emailAddress = address;
    result.folders = {{QStringLiteral("Projects"), 12}};
    result.scheme = QStringLiteral("imap");
    return result;
}

// The compact JSON the store writes: equal texts mean equal records, with
// dates compared at the whole seconds the files keep.
template <typename T>
QByteArray json(const T& record)
{
    return JsonCoding::encode(record);
}

class CacheStores : public ::testing::Test {
protected:
    QString pathOf(const char* name) const { return appSupport.appFolder() + QLatin1Char('/') + QLatin1String(name); }

    void writeFile(const char* name, const QByteArray& bytes) const
    {
        ASSERT_TRUE(QDir().mkpath(appSupport.appFolder()));
        QFile file(pathOf(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray readFile(const char* name) const
    {
        QFile file(pathOf(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    Fixtures::ScopedAppSupport appSupport;
    QTemporaryDir mail;
};

TEST_F(CacheStores, AFirstStartLoadsNothingAndCreatesNothing)
{
    EXPECT_FALSE(MailScanCacheStore::load().has_value());
    EXPECT_FALSE(MailHomeSnapshotStore::load().has_value());
    EXPECT_FALSE(ArchiveLibrarySnapshotStore::load().has_value());
    EXPECT_FALSE(MailAccountCacheStore::load(QStringLiteral("/Users/a/Library/Mail")).has_value());
    EXPECT_FALSE(ArchivedOriginalPresenceCacheStore::load(QStringLiteral("sig")).has_value());
    EXPECT_EQ(ArchiveLibrarySnapshotStore::snapshotPathForDiagnostics(), pathOf("archive-library-snapshot.json"));
    EXPECT_FALSE(QFileInfo::exists(appSupport.path()));
}

TEST_F(CacheStores, ScanCacheRoundTripsAndWritesTheHomeSnapshot)
{
    const QString present = mail.path() + QStringLiteral("/1.emlx");
    QFile file(present);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QList<MailMessageRecord> messages = {message(present, 1000), message(mail.path() + QStringLiteral("/gone.emlx"), 2000)};
    const QList<YearStat> years = {year(2024, 1, 1000), year(2023, 2, 2500)};
    AccountYearStatGroup group;
    group.accountPrefix = QStringLiteral("imap://A");
    group.accountName = QStringLiteral("zhang@example.com");
    group.years = years;

    MailScanCacheStore::save(messages, summary(), std::nullopt, years, QList<AccountYearStatGroup>{group});

    const std::optional<MailScanCache> cache = MailScanCacheStore::load();
    ASSERT_TRUE(cache.has_value());
    EXPECT_EQ(cache->messages, messages);
    EXPECT_EQ(json(cache->summary), json(summary()));
    // Without an id set, exactly the messages whose files exist are listed.
    EXPECT_EQ(cache->locallyAvailableMessageIDs, QStringList{present});
    EXPECT_EQ(cache->scannedAt.time().msec(), 0);
    EXPECT_LE(qAbs(cache->scannedAt.secsTo(QDateTime::currentDateTimeUtc())), 5);

    const std::optional<MailHomeSnapshot> home = MailHomeSnapshotStore::load();
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(home->scannedAt, cache->scannedAt);
    EXPECT_EQ(home->localMessageCount, 3);
    EXPECT_EQ(home->localMessageBytes, 3500);
    EXPECT_EQ(json(home->localAccountYearStats), json(QList<AccountYearStatGroup>{group}));
}

TEST_F(CacheStores, ScanCacheKeepsAGivenIdSetAndAnOlderHomeSnapshot)
{
    const QByteArray olderSnapshot = "{\"kept\":true}";
    writeFile("home-scan-snapshot.json", olderSnapshot);
    const QSet<QString> given = {QStringLiteral("/nowhere/2.emlx")};

    MailScanCacheStore::save({message(QStringLiteral("/nowhere/2.emlx"), 10)}, summary(), given,
                             QList<YearStat>{year(2024, 1, 10)}, std::nullopt);

    const std::optional<MailScanCache> cache = MailScanCacheStore::load();
    ASSERT_TRUE(cache.has_value());
    EXPECT_EQ(cache->locallyAvailableMessageIDs, QStringList{QStringLiteral("/nowhere/2.emlx")});
    EXPECT_TRUE(cache->localYearStats.has_value());
    EXPECT_FALSE(cache->localAccountYearStats.has_value());
    EXPECT_EQ(readFile("home-scan-snapshot.json"), olderSnapshot);
}

TEST_F(CacheStores, AFailingHomeSnapshotDoesNotFailTheScanCache)
{
    ASSERT_TRUE(QDir().mkpath(pathOf("home-scan-snapshot.json")));
    EXPECT_NO_THROW(MailScanCacheStore::save({}, summary(), QSet<QString>{}, QList<YearStat>{}, QList<AccountYearStatGroup>{}));
    EXPECT_TRUE(MailScanCacheStore::load().has_value());
    EXPECT_TRUE(QFileInfo(pathOf("home-scan-snapshot.json")).isDir());
}

namespace {

// A message with every field set, texts beyond ASCII and characters JSON escapes.
MailMessageRecord fullMessage(int i)
{
    const QString path = QStringLiteral("/Users/张/Library/Mail/V10/收件箱/%1.emlx").arg(i);
    MailMessageRecord record = message(path, 1000 + i);
    record.subject = QStringLiteral("回复：季度报告 \"%1\" \\ 🚀\t/end").arg(i);
    record.accountIdentifier = QStringLiteral("imap://ACC-%1").arg(i % 3);
    record.accountName = QStringLiteral("账户 %1").arg(i % 3);
    record.isImportedMailbox = i % 2 == 0;
    record.relatedMessageFileURLs = QStringList{path, path + QStringLiteral(".dup")};
    record.messageIdentifier = QStringLiteral("<%1@example.com>").arg(i);
    record.referencedMessageIdentifiers = QStringList{QStringLiteral("<r%1@example.com>").arg(i)};
    MailAttachmentRecord attachment;
    attachment.id = QUuid::fromString(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
    attachment.fileName = QStringLiteral("报告 %1.pdf").arg(i);
    attachment.mimeType = QStringLiteral("PDF 文档");
    attachment.estimatedSize = 512 * i;
    attachment.sourceFileURL = path + QStringLiteral(".pdf");
    record.attachments = {attachment};
    // Every fifth message lacks what a message may lack.
    if (i % 5 == 0) {
        record.date.reset();
        record.accountIdentifier.reset();
        record.accountName.reset();
        record.isImportedMailbox.reset();
        record.relatedMessageFileURLs.reset();
        record.messageIdentifier.reset();
        record.referencedMessageIdentifiers.reset();
        record.attachments.first().estimatedSize.reset();
        record.attachments.first().sourceFileURL.reset();
    }
    // The index's identity, mostly of one store: with a number or without,
    // of another store, or none at all.
    if (i % 4 != 3) {
        const qint64 seconds = record.date ? record.date->toSecsSinceEpoch() : 0;
        record.indexIdentity = MailIndexIdentity {i % 7 == 6 ? QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0")
                                                             : QStringLiteral("9a8b7c6d5e4f30211203f4e5d6c7b8a9"),
                                                  i % 4 == 1 ? std::nullopt : std::optional<qint64>(90000 + i),
                                                  QStringLiteral("sender@example.com"),
                                                  record.subject,
                                                  seconds,
                                                  record.messageSize};
    }
    return record;
}

} // namespace

// The pieces of a long list are encoded a window at a time, as many side by
// side as the machine has threads, and each window's memory is used again two
// windows later: more than two windows of pieces write what one document would.
TEST_F(CacheStores, AScanCacheOfManyWindowsOfPiecesIsWhatTheSharedCoderWrites)
{
    const qsizetype perWindow = qsizetype(std::max(1, QThread::idealThreadCount())) * 2 * 1024;
    QList<MailMessageRecord> messages;
    QSet<QString> ids;
    for (qsizetype i = 0; i < 2 * perWindow + 1500; ++i) {
        messages.append(message(QStringLiteral("/mail/%1.emlx").arg(i), 100 + i));
        if (i % 3 == 0)
            ids.insert(messages.constLast().id);
    }
    MailScanCacheStore::save(messages, summary(), ids);

    const std::optional<MailScanCache> cache = MailScanCacheStore::load();
    ASSERT_TRUE(cache.has_value());
    EXPECT_EQ(cache->messages, messages);
    EXPECT_EQ(readFile(MailScanCacheStore::fileName), JsonCoding::encode(*cache));
}

TEST_F(CacheStores, ScanCacheIsWrittenOncePerSaveAndReadsBackEqual)
{
    const auto many = [](int count) {
        QList<MailMessageRecord> list;
        for (int i = 0; i < count; ++i)
            list.append(fullMessage(i));
        return list;
    };
    struct Case {
        const char* name;
        QList<MailMessageRecord> messages;
        bool withFigures;
    };
    // 2,500 messages and their 2,500 ids span several of the pieces the
    // file is written in.
    const Case cases[] = {
        {"empty", {}, true},
        {"one message", {fullMessage(1)}, false},
        {"many with every field", many(2500), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSet<QString> ids;
        for (const MailMessageRecord& record : c.messages)
            ids.insert(record.id);
        MailScanSummary written = summary();
        written.newestDate = QDateTime::fromSecsSinceEpoch(1709618820, Qt::UTC);
        std::optional<QList<YearStat>> years;
        std::optional<QList<AccountYearStatGroup>> groups;
        if (c.withFigures) {
            years = QList<YearStat>{year(2024, 1, 1000)};
            AccountYearStatGroup group;
            group.accountPrefix = QStringLiteral("imap://A");
            group.accountName = QStringLiteral("账户");
            group.years = *years;
            groups = QList<AccountYearStatGroup>{group};
        }

        const quint64 writesBefore = MailScanCacheStore::writeCount();
        MailScanCacheStore::save(c.messages, written, ids, years, groups);
        EXPECT_EQ(MailScanCacheStore::writeCount(), writesBefore + 1);

        const std::optional<MailScanCache> cache = MailScanCacheStore::load();
        ASSERT_TRUE(cache.has_value());
        EXPECT_EQ(cache->messages, c.messages);
        EXPECT_EQ(cache->summary, written);
        ASSERT_TRUE(cache->locallyAvailableMessageIDs.has_value());
        const QStringList readIDs = *cache->locallyAvailableMessageIDs;
        EXPECT_EQ(QSet<QString>(readIDs.cbegin(), readIDs.cend()), ids);
        EXPECT_EQ(readIDs.size(), ids.size());
        EXPECT_EQ(cache->localYearStats, years);
        EXPECT_EQ(cache->localAccountYearStats, groups);
        // Byte for byte what the shared coder writes for the whole record.
        EXPECT_EQ(readFile(MailScanCacheStore::fileName), JsonCoding::encode(*cache));
        EXPECT_EQ(MailScanCacheStore::encoded(*cache), JsonCoding::encode(*cache));

        // A file written in the pretty layout by an earlier version reads the same.
        writeFile(MailScanCacheStore::fileName,
                  PrettyJson::write(JsonCoding::encodeValue(*cache), PrettyJson::Slashes::escaped));
        const std::optional<MailScanCache> pretty = MailScanCacheStore::load();
        ASSERT_TRUE(pretty.has_value());
        EXPECT_EQ(pretty->messages, c.messages);
        EXPECT_EQ(pretty->locallyAvailableMessageIDs, cache->locallyAvailableMessageIDs);

        // A file cut short is damaged, as it always was, and stays as it is.
        const QByteArray whole = JsonCoding::encode(*cache);
        const QByteArray truncated = whole.left(whole.size() / 2);
        writeFile(MailScanCacheStore::fileName, truncated);
        try {
            (void)MailScanCacheStore::load();
            ADD_FAILURE() << "a truncated scan cache was read";
        } catch (const CacheStoreError& error) {
            EXPECT_EQ(error.errorCase(), CacheStoreError::Case::damaged);
        }
        EXPECT_EQ(readFile(MailScanCacheStore::fileName), truncated);
    }
}

TEST_F(CacheStores, AScanCacheThatCannotBeWrittenLeavesTheFileBeforeIt)
{
    // A folder in the way of the temporary's rename: the file is not replaced
    // and nothing counts as written.
    ASSERT_TRUE(QDir().mkpath(pathOf(MailScanCacheStore::fileName) + QStringLiteral("/blocked")));
    const quint64 writesBefore = MailScanCacheStore::writeCount();
    EXPECT_THROW(MailScanCacheStore::save({fullMessage(1)}, summary(), QSet<QString>{}), CacheStoreError);
    EXPECT_EQ(MailScanCacheStore::writeCount(), writesBefore);
    EXPECT_TRUE(QFileInfo(pathOf(MailScanCacheStore::fileName)).isDir());
    // Nothing is left but the note of why, for the next start; a save that
    // succeeds takes it away.
    EXPECT_EQ(QDir(appSupport.appFolder()).entryList(QDir::Files | QDir::Hidden),
              QStringList {QString::fromLatin1(MailScanCacheStore::notSavedFileName)});
    const std::optional<QString> why = MailScanCacheStore::notSaved();
    ASSERT_TRUE(why.has_value());
    EXPECT_TRUE(why->contains(QString::fromLatin1(MailScanCacheStore::fileName)));
    ASSERT_TRUE(QDir(pathOf(MailScanCacheStore::fileName)).removeRecursively());
    MailScanCacheStore::save({fullMessage(1)}, summary(), QSet<QString> {});
    EXPECT_FALSE(MailScanCacheStore::notSaved().has_value());
    EXPECT_FALSE(QFileInfo::exists(pathOf(MailScanCacheStore::notSavedFileName)));
}

// The file says which form it has. One of another version is no cache (the
// next scan writes it again), says why, and is left where it is; one without the key
// was written before the key existed, in the same form, and reads as it was
// written. Both readers, the fast one and the shared coder's, say the same.
TEST_F(CacheStores, AScanCacheOfAnotherVersionIsNoCache)
{
    using JsonCoding::Json;
    struct Case {
        const char* what;
        std::optional<Json> version; // none: no key
        bool read;
    };
    const Case cases[] = {
        {"this version", Json(1), true},
        {"written before the version was kept", std::nullopt, true},
        {"a later version", Json(2), false},
        {"version 0", Json(0), false},
        {"the version as text", Json("1"), false},
        {"a fraction", Json(1.5), false},
        {"null", Json(nullptr), false},
    };
    const QList<MailMessageRecord> messages = {fullMessage(1), fullMessage(2)};
    MailScanCacheStore::save(messages, summary(), QSet<QString> {});
    const Json written = JsonCoding::parse(readFile(MailScanCacheStore::fileName));
    ASSERT_EQ(written.value("version", Json()), Json(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json document = written;
        if (c.version)
            document["version"] = *c.version;
        else
            document.erase("version");
        const QByteArray bytes = JsonCoding::encode(document);
        writeFile(MailScanCacheStore::fileName, bytes);
        std::optional<QString> whyNone;
        const std::optional<MailScanCache> cache = MailScanCacheStore::load(&whyNone);
        EXPECT_EQ(cache.has_value(), c.read);
        // Why there is none, for the window to say.
        EXPECT_EQ(whyNone.has_value(), !c.read);
        if (whyNone) {
            EXPECT_TRUE(whyNone->contains(QString::fromLatin1(MailScanCacheStore::fileName)));
            EXPECT_TRUE(whyNone->contains(QStringLiteral("其他版本")));
        }
        if (cache) {
            EXPECT_EQ(cache->messages, messages);
        }
        EXPECT_EQ(readFile(MailScanCacheStore::fileName), bytes);
        // The shared coder's reader, which takes what the fast one cannot.
        if (c.read) {
            EXPECT_EQ(JsonCoding::decode<MailScanCache>(bytes).messages, messages);
        } else {
            EXPECT_THROW(JsonCoding::decode<MailScanCache>(bytes), ScanCacheFormat::UnknownVersion);
        }
    }
}

namespace {

// What another program does to the cache while it is read, from the stretch
// read hook.
QString changedFilePath;
int changedFileMode = 0;

void changeTheFileUnderTheReader(qint64)
{
    LargeBuffers::FileCopy::setStretchReadHook(nullptr); // once
    QFile file(changedFilePath);
    switch (changedFileMode) {
    case 0: // cut short, as a restore that truncates before it writes
        (void)file.resize(file.size() / 3);
        break;
    case 1: // rewritten in place, same length
        if (file.open(QIODevice::ReadWrite)) {
            (void)file.write("   ");
            file.close();
        }
        break;
    case 2: // grown
        if (file.open(QIODevice::Append)) {
            (void)file.write(QByteArray(4096, ' '));
            file.close();
        }
        break;
    default:
        break;
    }
}

} // namespace

// A cache that another program cuts short, rewrites or extends while start-up
// reads it is no cache and says why, never a crash (a mapping of the file
// faults once its end moves under the reader) nor a list read half from the
// old file and half from the new. The file itself is left as the other
// program left it.
TEST_F(CacheStores, AScanCacheChangedWhileItIsReadIsNotReadAndSaysWhy)
{
    struct Case {
        const char* what;
        int mode; // -1: nobody touches it
    };
    const Case cases[] = {
        {"left alone", -1},
        {"cut short", 0},
        {"rewritten in place", 1},
        {"grown", 2},
    };
    const QList<MailMessageRecord> messages = {fullMessage(1), fullMessage(2)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MailScanCacheStore::save(messages, summary(), QSet<QString> {});
        // Blanks after the document keep it whole and make it several
        // stretches long: the change lands between two of them.
        const QString path = pathOf(MailScanCacheStore::fileName);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::Append));
            ASSERT_EQ(file.write(QByteArray(20 << 20, ' ')), 20 << 20);
        }
        // A write a moment later must not share the file's time of change.
        QFile dated(path);
        ASSERT_TRUE(dated.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            dated.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
        dated.close();
        changedFilePath = path;
        changedFileMode = c.mode;
        LargeBuffers::FileCopy::setStretchReadHook(c.mode < 0 ? nullptr : changeTheFileUnderTheReader);
        try {
            const std::optional<MailScanCache> cache = MailScanCacheStore::load();
            EXPECT_LT(c.mode, 0) << "read although changed";
            ASSERT_TRUE(cache.has_value());
            EXPECT_EQ(cache->messages, messages);
        } catch (const CacheStoreError& error) {
            EXPECT_GE(c.mode, 0) << "not read although unchanged";
            EXPECT_EQ(error.errorCase(), CacheStoreError::Case::changedWhileRead);
            EXPECT_EQ(error.fileName(), QString::fromLatin1(MailScanCacheStore::fileName));
            EXPECT_TRUE(error.description().contains(QString::fromLatin1(MailScanCacheStore::fileName)));
        }
        LargeBuffers::FileCopy::setStretchReadHook(nullptr);
        EXPECT_TRUE(QFileInfo(path).isFile());
    }
}

TEST_F(CacheStores, LibrarySnapshotRoundTrips)
{
    ArchiveLibrarySnapshot snapshot;
    snapshot.cachedAt = QDateTime::fromMSecsSinceEpoch(1714558830750, Qt::UTC); // 10:20:30.750
    ArchiveLocation location;
    location.rootPath = QStringLiteral("/Volumes/备份/Mail Archive");
    location.displayName = QStringLiteral("备份");
    location.kind = ArchiveLocation::Kind::removable;
    location.isConnected = true;
    location.count = 1;
    snapshot.locations = {location};
    snapshot.archivedBaseIDs = {QStringLiteral("mid:a@b")};

    ArchiveLibrarySnapshotStore::save(snapshot);

    const std::optional<ArchiveLibrarySnapshot> loaded = ArchiveLibrarySnapshotStore::load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->cachedAt, QDateTime::fromSecsSinceEpoch(1714558830, Qt::UTC));
    EXPECT_EQ(loaded->locations, snapshot.locations);
    EXPECT_EQ(loaded->archivedBaseIDs, snapshot.archivedBaseIDs);
}

TEST_F(CacheStores, AccountCacheAnswersOnlyForItsExactMailFolder)
{
    const QList<MailDataScanner::MailAccount> accounts = {
        account(QStringLiteral("0D1B6E2A-3C4F-4A5B-8C7D-9E0F1A2B3C4D"), QStringLiteral("zhang@example.com")),
        account(QStringLiteral("1A2B3C4D-5E6F-4A5B-8C7D-9E0F1A2B3C4D"), QStringLiteral("li@example.com")),
    };
    MailAccountCacheStore::save(accounts, QStringLiteral("/Users/zhang/Library/Mail"), false);

    struct Case {
        const char* path;
        bool found;
    };
    const Case cases[] = {
        {"/Users/zhang/Library/Mail", true},
        {"/Users/zhang/Library/Mail/", false},
        {"/users/zhang/library/mail", false},
        {"/Users/li/Library/Mail", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto loaded = MailAccountCacheStore::load(QString::fromUtf8(c.path));
        ASSERT_EQ(loaded.has_value(), c.found);
        if (c.found) {
            EXPECT_EQ(loaded->accounts, accounts);
        }
    }
}

// Accounts read from the mail index's main file alone may be incomplete: the
// cache keeps that under an optional key, written only then, so a file
// written before the key (or after a reading of the whole index) loads as
// read whole.
TEST_F(CacheStores, AccountCacheKeepsWhetherTheIndexWasReadOnlyInPart)
{
    const QList<MailDataScanner::MailAccount> accounts
        = {account(QStringLiteral("0D1B6E2A-3C4F-4A5B-8C7D-9E0F1A2B3C4D"), QStringLiteral("zhang@example.com"))};
    const QString root = QStringLiteral("/m");
    const QByteArray before = R"({"cachedAt":"2024-05-01T10:20:30Z","mailRootPath":"/m","accounts":[]})";

    struct Case {
        const char* name;
        std::function<void()> write;
        bool keyWritten;
        bool readInPart;
    };
    const Case cases[] = {
        {"read in part", [&] { MailAccountCacheStore::save(accounts, root, true); }, true, true},
        {"read whole", [&] { MailAccountCacheStore::save(accounts, root, false); }, false, false},
        {"written before the key", [&] { writeFile(MailAccountCacheStore::fileName, before); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        EXPECT_EQ(readFile(MailAccountCacheStore::fileName).contains("\"indexReadInPart\""), c.keyWritten);
        const std::optional<MailAccountCache> loaded = MailAccountCacheStore::load(root);
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(loaded->indexReadInPart, c.readInPart);
    }
}

TEST_F(CacheStores, PresenceCacheAnswersOnlyForItsSignature)
{
    const QHash<QString, ArchivedOriginalPresenceStatus> statuses = {
        {QStringLiteral("/Volumes/A\u0001mid:1@x"), ArchivedOriginalPresenceStatus::present},
        {QStringLiteral("/Volumes/A\u0001mid:2@x"), ArchivedOriginalPresenceStatus::missing},
        {QStringLiteral("/Volumes/A\u0001ck:0||"), ArchivedOriginalPresenceStatus::unknown},
    };
    ArchivedOriginalPresenceCacheStore::save(QStringLiteral("3|abc"), statuses);

    EXPECT_EQ(ArchivedOriginalPresenceCacheStore::load(QStringLiteral("3|abc")), statuses);
    EXPECT_FALSE(ArchivedOriginalPresenceCacheStore::load(QStringLiteral("3|abd")).has_value());
    EXPECT_FALSE(ArchivedOriginalPresenceCacheStore::load(QString()).has_value());
    EXPECT_TRUE(readFile("archived-original-presence-cache.json").contains("\"missing\""));
}

// A save decided before the presence cache was removed (a check still
// running when its location was forgotten) never writes it back; one
// decided after the removal does, and a removal decided before that save
// leaves it.
TEST_F(CacheStores, APresenceCacheSaveDecidedBeforeItsRemovalNeverLandsAfterIt)
{
    const QHash<QString, ArchivedOriginalPresenceStatus> statuses
        = {{QStringLiteral("/Volumes/A\u0001mid:1@x"), ArchivedOriginalPresenceStatus::present}};
    const QString path = pathOf(ArchivedOriginalPresenceCacheStore::fileName);
    const auto exists = [&] { return QFileInfo::exists(path); };
    const quint64 check = ArchivedOriginalPresenceCacheStore::ticket();
    const quint64 forget = ArchivedOriginalPresenceCacheStore::ticket();
    ArchivedOriginalPresenceCacheStore::save(QStringLiteral("1|a"), statuses, check);
    ASSERT_TRUE(exists());
    ArchivedOriginalPresenceCacheStore::remove(forget);
    EXPECT_FALSE(exists());
    ArchivedOriginalPresenceCacheStore::save(QStringLiteral("1|a"), statuses, check);
    EXPECT_FALSE(exists()) << "the earlier check came late";
    ArchivedOriginalPresenceCacheStore::save(QStringLiteral("1|a"), statuses);
    EXPECT_TRUE(exists());
    ArchivedOriginalPresenceCacheStore::remove(forget);
    EXPECT_TRUE(exists());
}

// Statuses saved before the check by content confirmed originals whose raw
// 8-bit subject the mail client reads its own way: what that check called
// missing may be there, so it is not shown as deleted until a new check.
TEST_F(CacheStores, PresenceCacheOfAnEarlierContentRuleNeverSaysMissing)
{
    writeFile("archived-original-presence-cache.json",
              R"({"cachedAt":"2024-05-01T10:20:30Z","signature":"2|s","statusesByEntryID":)"
              R"({"a":"present","b":"missing","c":"unknown"}})");
    const QHash<QString, ArchivedOriginalPresenceStatus> earlier = {
        {QStringLiteral("a"), ArchivedOriginalPresenceStatus::present},
        {QStringLiteral("b"), ArchivedOriginalPresenceStatus::unknown},
        {QStringLiteral("c"), ArchivedOriginalPresenceStatus::unknown},
    };
    EXPECT_EQ(ArchivedOriginalPresenceCacheStore::load(QStringLiteral("2|s")), earlier);

    const QHash<QString, ArchivedOriginalPresenceStatus> now = {
        {QStringLiteral("a"), ArchivedOriginalPresenceStatus::present},
        {QStringLiteral("b"), ArchivedOriginalPresenceStatus::missing},
    };
    ArchivedOriginalPresenceCacheStore::save(QStringLiteral("2|s"), now);
    EXPECT_EQ(ArchivedOriginalPresenceCacheStore::load(QStringLiteral("2|s")), now);
}

TEST_F(CacheStores, DamagedFilesThrowAndStayAsTheyAre)
{
    struct Case {
        const char* what;
        const char* file;
        QByteArray bytes;
        std::function<void()> load;
    };
    const QByteArray account = R"({"cachedAt":"2024-05-01T10:20:30Z","mailRootPath":"/m","accounts":"none"})";
    const QByteArray partText = R"({"cachedAt":"2024-05-01T10:20:30Z","mailRootPath":"/m","accounts":[],)"
                                R"("indexReadInPart":"yes"})";
    const QByteArray presence = R"({"cachedAt":"2024-05-01T10:20:30Z","signature":"s","statusesByEntryID":{"a":"gone"}})";
    const QByteArray fractional = R"({"cachedAt":"2024-05-01T10:20:30.5Z","signature":"s","statusesByEntryID":{}})";
    const Case cases[] = {
        {"scan cache cut short", "last-scan-cache.json", "{\"scannedAt\":\"2024-", [] { MailScanCacheStore::load(); }},
        {"home snapshot of another kind", "home-scan-snapshot.json", "[]", [] { MailHomeSnapshotStore::load(); }},
        {"library snapshot without keys", "archive-library-snapshot.json", "{}",
         [] { ArchiveLibrarySnapshotStore::load(); }},
        {"account list of the wrong type", "mail-account-cache.json", account,
         [] { MailAccountCacheStore::load(QStringLiteral("/m")); }},
        {"reading in part as text", "mail-account-cache.json", partText,
         [] { MailAccountCacheStore::load(QStringLiteral("/m")); }},
        {"unknown presence status", "archived-original-presence-cache.json", presence,
         [] { ArchivedOriginalPresenceCacheStore::load(QStringLiteral("s")); }},
        {"fractional seconds", "archived-original-presence-cache.json", fractional,
         [] { ArchivedOriginalPresenceCacheStore::load(QStringLiteral("s")); }},
        {"empty file", "mail-account-cache.json", "", [] { MailAccountCacheStore::load(QStringLiteral("/m")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(c.file, c.bytes);
        try {
            c.load();
            ADD_FAILURE() << "no error thrown";
        } catch (const CacheStoreError& error) {
            EXPECT_EQ(error.errorCase(), CacheStoreError::Case::damaged);
            EXPECT_EQ(error.fileName(), QString::fromLatin1(c.file));
            EXPECT_FALSE(error.description().isEmpty());
        }
        EXPECT_EQ(readFile(c.file), c.bytes);
    }
}

TEST_F(CacheStores, FoldersInTheWayAreReportedNotIgnored)
{
    // A folder where the cache file should be cannot be read.
    ASSERT_TRUE(QDir().mkpath(pathOf("last-scan-cache.json")));
    try {
        MailScanCacheStore::load();
        ADD_FAILURE() << "no error thrown";
    } catch (const CacheStoreError& error) {
        EXPECT_EQ(error.errorCase(), CacheStoreError::Case::readFailed);
        EXPECT_EQ(error.description(), QStringLiteral("无法读取缓存文件“last-scan-cache.json”。这是一个文件夹，不是文件。"));
    }
    EXPECT_THROW(MailScanCacheStore::save({}, summary()), CacheStoreError);
}

TEST_F(CacheStores, AFileInPlaceOfTheFolderFailsSaves)
{
    ASSERT_TRUE(QDir().mkpath(appSupport.path()));
    QFile blocker(appSupport.appFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        ArchivedOriginalPresenceCacheStore::save(QStringLiteral("s"), {});
        ADD_FAILURE() << "no error thrown";
    } catch (const CacheStoreError& error) {
        EXPECT_EQ(error.errorCase(), CacheStoreError::Case::folderUnavailable);
    }
    EXPECT_FALSE(ArchivedOriginalPresenceCacheStore::load(QStringLiteral("s")).has_value());
}

} // namespace
