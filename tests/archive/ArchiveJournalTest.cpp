// The journal of verified copies: what a run killed between two saves of the
// index leaves there is registered by the next run or library load only where
// the copy is that record's message, every line's fate is logged, and no line
// that may still name an unlisted copy is ever deleted.
#include "ArchiveRunFixture.h"

#include "archive/MailEmailArchiverExtraction.h"
#include "archive/MailEmailArchiverJournal.h"
#include "archive/MailEmailArchiverWrites.h"
#include "records/CorvaneModelsJson.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace ArchiveRunFixtures;
using namespace std::chrono_literals;

namespace {

class Journal : public ArchiveRun {
protected:
    QString journal() const { return m_root + u'/' + QLatin1String(journalFileName); }
    QString copyOf(const QString& subject) const { return m_root + "/2024/Work/2024-05-01 " + subject + ".eml"; }

    // K1 is listed; K2, K3 and K4 are verified copies only the journal lists.
    QList<MailMessageRecord> killedAfterFour()
    {
        QDir(m_root).removeRecursively();
        // Each message names its Message-ID in its header, as real mail does.
        QList<MailMessageRecord> messages;
        for (int i = 1; i <= 6; ++i) {
            const QByteArray subject = "K" + QByteArray::number(i);
            const QByteArray id = "<k" + QByteArray::number(i) + "@x>";
            messages.append(message(QString::fromLatin1(subject),
                                    {rfc822(subject, "Body of " + subject, "Message-ID: " + id + "\n")},
                                    QString::fromLatin1(id)));
        }
        runEndingAt(messages, QStringLiteral("K5"));
        EXPECT_EQ(recordedSubjects(), QStringList {"K1"});
        EXPECT_EQ(lines().size(), 3);
        return messages;
    }

    QList<nlohmann::json> lines() const
    {
        QList<nlohmann::json> parsed;
        for (const QByteArray& line : readFile(journal()).split('\n')) {
            if (!line.isEmpty())
                parsed.append(nlohmann::json::parse(line.toStdString()));
        }
        return parsed;
    }

    void writeLines(const QList<nlohmann::json>& entries, const QByteArray& extra = {}) const
    {
        QByteArray bytes;
        for (const nlohmann::json& entry : entries)
            bytes += QByteArray::fromStdString(entry.dump()) + '\n';
        writeFile(journal(), bytes + extra);
    }

    QStringList setAside() const
    {
        return QDir(m_root).entryList({QLatin1String(journalFileName) + QStringLiteral(".*")},
                                      QDir::Files | QDir::Hidden | QDir::System);
    }

    QStringList sortedSubjects()
    {
        QStringList subjects = recordedSubjects();
        subjects.sort();
        return subjects;
    }

    // Every record lists its own message's copy, and no path twice.
    void expectEachRecordHoldsItsMessage(const QList<MailMessageRecord>& messages)
    {
        QSet<QString> paths;
        for (const ArchivedEmailRecord& record : savedIndex().records) {
            SCOPED_TRACE(record.subject.left(40).toStdString());
            EXPECT_FALSE(paths.contains(record.emlRelativePath));
            paths.insert(record.emlRelativePath);
            const auto message = std::find_if(messages.begin(), messages.end(),
                                              [&](const MailMessageRecord& m) { return m.subject == record.subject; });
            ASSERT_NE(message, messages.end());
            EXPECT_EQ(readFile(m_root + u'/' + record.emlRelativePath), *messageData(readFile(message->fileURL)));
        }
    }

    static QStringList logged(const QStringList& log, const QString& part)
    {
        QStringList found;
        for (const QString& line : log) {
            if (line.contains(part))
                found << line;
        }
        return found;
    }

    static std::string digest(const QByteArray& bytes) { return copyDigest(bytes).toStdString(); }

    static nlohmann::json stampOf(const QString& path)
    {
        struct stat info {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        return {qint64(info.st_ino), qint64(info.st_size), qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec)};
    }
};

} // namespace

TEST_F(Journal, aCopyIsRecognisedByWhatItHoldsNotByItsMetadata)
{
    struct Case {
        const char* name;
        std::function<void(const QString& copy)> touch;
        QStringList listed;
    };
    const Case cases[] = {
        {"left alone", [](const QString&) {}, {"K1", "K2", "K3", "K4"}},
        // A sync tool or the user changes the mode or adds an attribute: the
        // change time moves, the bytes stay.
        {"its mode changed",
         [](const QString& copy) { ASSERT_EQ(::chmod(QFile::encodeName(copy).constData(), 0600), 0); },
         {"K1", "K2", "K3", "K4"}},
        // A sync tool puts down the same bytes as a new file.
        {"replaced by a file of the same bytes",
         [](const QString& copy) {
             const QByteArray bytes = readFile(copy);
             writeFile(copy + ".tmp", bytes);
             ASSERT_EQ(::rename(QFile::encodeName(copy + ".tmp").constData(), QFile::encodeName(copy).constData()), 0);
         },
         {"K1", "K2", "K3", "K4"}},
        {"one byte changed",
         [](const QString& copy) {
             QByteArray bytes = readFile(copy);
             bytes[bytes.size() - 2] = '!';
             writeFile(copy, bytes);
         },
         {"K1", "K2", "K4"}},
        {"gone", [](const QString& copy) { ASSERT_TRUE(QFile::remove(copy)); }, {"K1", "K2", "K4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<MailMessageRecord> messages = killedAfterFour();
        c.touch(copyOf(QStringLiteral("K3")));

        QStringList log;
        EXPECT_EQ(registerJournaledCopies(m_root, &log), c.listed.size() - 1);
        EXPECT_EQ(sortedSubjects(), c.listed);
        expectEachRecordHoldsItsMessage(messages);
        // Registered or proven stale, every line is done with.
        EXPECT_FALSE(QFileInfo::exists(journal()));
        EXPECT_EQ(setAside(), QStringList());
        EXPECT_EQ(logged(log, QStringLiteral("：第 ")).size(), 3) << log.join(u'\n').toStdString();
    }
}

TEST_F(Journal, aLineIsRegisteredOnlyForTheCopyOfItsOwnMessage)
{
    // A line naming K2 with the path, size and stamp of K3's unlisted copy.
    struct Case {
        const char* name;
        bool withDigest; // as this build writes lines, or as an earlier one did
    };
    const Case cases[] = {{"a line with a digest", true}, {"a line of an earlier build", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<MailMessageRecord> messages = killedAfterFour();
        QList<nlohmann::json> entries = lines();
        if (!c.withDigest) {
            for (nlohmann::json& entry : entries)
                entry.erase("blake2b");
        }
        nlohmann::json other = entries[0];
        other["record"]["emlRelativePath"] = entries[1]["record"]["emlRelativePath"];
        other["record"]["sizeBytes"] = entries[1]["record"]["sizeBytes"];
        other["copy"] = entries[1]["copy"];
        entries.prepend(other);
        writeLines(entries);

        QStringList log;
        registerJournaledCopies(m_root, &log);
        EXPECT_EQ(sortedSubjects(), (QStringList {"K1", "K2", "K3", "K4"})) << log.join(u'\n').toStdString();
        expectEachRecordHoldsItsMessage(messages);
        // A line that cannot prove itself is kept, set aside.
        EXPECT_FALSE(QFileInfo::exists(journal()));
        EXPECT_EQ(setAside().size(), c.withDigest ? 0 : 1);
        QDir(m_root).removeRecursively();
    }
}

TEST_F(Journal, linesThatNameNoCopyOfTheLocationAreRefusedAndEveryDecisionIsLogged)
{
    const QList<MailMessageRecord> messages = killedAfterFour();
    QList<nlohmann::json> entries = lines();

    // A file beside the location, named with all its true marks.
    const QByteArray outsideBytes = "Subject: outside\r\n\r\nnot a copy of this location\r\n";
    const QString outside = m_base.filePath("outside.eml");
    writeFile(outside, outsideBytes);
    nlohmann::json escape = entries[0];
    escape["record"]["id"] = "<outside@x>";
    escape["record"]["messageIdentifier"] = "<outside@x>";
    escape["record"]["emlRelativePath"] = "../outside.eml";
    escape["record"]["sizeBytes"] = outsideBytes.size();
    escape["blake2b"] = digest(outsideBytes);
    escape["copy"] = stampOf(outside);
    entries.append(escape);

    // A record of a real copy inside the location, but of two megabytes.
    const QByteArray longBytes = "Subject: long\r\n\r\nbody\r\n";
    writeFile(m_root + "/2024/Work/long.eml", longBytes);
    nlohmann::json tooLong = entries[0];
    tooLong["record"]["id"] = "<long@x>";
    tooLong["record"]["subject"] = std::string(2 << 20, 'x');
    tooLong["record"]["emlRelativePath"] = "2024/Work/long.eml";
    tooLong["record"]["sizeBytes"] = longBytes.size();
    tooLong["blake2b"] = digest(longBytes);
    tooLong["copy"] = stampOf(m_root + "/2024/Work/long.eml");
    entries.append(tooLong);
    writeLines(entries, "{\"record\": broken\n");
    const QByteArray before = readFile(journal());

    QStringList log;
    EXPECT_EQ(registerJournaledCopies(m_root, &log), 3);
    const QString all = log.join(u'\n');
    EXPECT_EQ(sortedSubjects(), (QStringList {"K1", "K2", "K3", "K4"})) << all.toStdString();
    expectEachRecordHoldsItsMessage(messages);
    EXPECT_EQ(logged(log, QStringLiteral("：副本在位且与校验时相同，已登记")).size(), 3) << all.toStdString();
    EXPECT_EQ(logged(log, QStringLiteral("第 4 行：路径在归档位置之外，拒绝")).size(), 1) << all.toStdString();
    // What could not be read is counted in one line.
    EXPECT_EQ(
        logged(log, QStringLiteral("2 行无法读取，保留：无法解析 1 行，超过 1 MB 1 行，不完整 0 行（第一处是第 5 行）"))
            .size(),
        1)
        << all.toStdString();
    EXPECT_EQ(log.size(), 7) << all.toStdString();
    EXPECT_EQ(logged(log, QStringLiteral("共 6 行：登记 3，已过时 0，拒绝 1，保留 2")).size(), 1) << all.toStdString();
    for (const QString& line : log)
        EXPECT_TRUE(line.startsWith(QStringLiteral("[archive] 副本日志 ") + m_root + QStringLiteral("：")))
            << line.toStdString();

    // Lines kept are never deleted: the journal is set aside whole.
    EXPECT_FALSE(QFileInfo::exists(journal()));
    const QStringList aside = setAside();
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(m_root + u'/' + aside[0]), before);
    EXPECT_EQ(logged(log, QStringLiteral("已移到“") + m_root + u'/' + aside[0]).size(), 1) << all.toStdString();
    EXPECT_EQ(readFile(outside), outsideBytes);

    // The next run journals under the name again.
    EXPECT_EQ(run(numbered(QStringLiteral("Next"), 1)).archivedCount, 1);
    EXPECT_FALSE(QFileInfo::exists(journal()));
    EXPECT_EQ(setAside().size(), 1);
}

TEST_F(Journal, aJournalBeyondItsBoundIsSetAsideAndWhatCanBeReadIsRegistered)
{
    const QList<MailMessageRecord> messages = killedAfterFour();
    // Its last line goes on past the bound (as a sparse run of zeros).
    ASSERT_EQ(::truncate(QFile::encodeName(journal()).constData(), off_t(journalByteLimit + 4096)), 0);

    QStringList log;
    EXPECT_EQ(registerJournaledCopies(m_root, &log), 3);
    const QString all = log.join(u'\n');
    EXPECT_EQ(sortedSubjects(), (QStringList {"K1", "K2", "K3", "K4"})) << all.toStdString();
    expectEachRecordHoldsItsMessage(messages);
    EXPECT_EQ(logged(log, QStringLiteral("超过 64 MB")).size(), 1) << all.toStdString();
    EXPECT_FALSE(QFileInfo::exists(journal()));
    const QStringList aside = setAside();
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(QFileInfo(m_root + u'/' + aside[0]).size(), journalByteLimit + 4096);
}

TEST_F(Journal, aJournalOfManyLinesThatCannotBeReadIsLoggedAsOneLineWithItsCounts)
{
    const QList<MailMessageRecord> messages = killedAfterFour();
    QByteArray bytes = readFile(journal());
    for (int i = 0; i < 20000; ++i)
        bytes += i % 2 == 0 ? "x\n" : "{\n";
    bytes += "{\"record\": {";
    writeFile(journal(), bytes);

    QStringList log;
    EXPECT_EQ(registerJournaledCopies(m_root, &log), 3);
    const QString all = log.join(u'\n').left(4000);
    EXPECT_EQ(sortedSubjects(), (QStringList {"K1", "K2", "K3", "K4"})) << all.toStdString();
    // The three lines read, what could not be, the totals, and where the
    // journal went: nothing for each line that is not a record.
    EXPECT_EQ(log.size(), 6) << all.toStdString();
    EXPECT_EQ(logged(log,
                     QStringLiteral(
                         "20001 行无法读取，保留：无法解析 20000 行，超过 1 MB 0 行，不完整 1 行（第一处是第 4 行）"))
                  .size(),
              1)
        << all.toStdString();
    EXPECT_EQ(logged(log, QStringLiteral("共 20004 行：登记 3，已过时 0，拒绝 0，保留 20001")).size(), 1)
        << all.toStdString();
    const QStringList aside = setAside();
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(m_root + u'/' + aside[0]), bytes);
}

TEST_F(Journal, aJournalBeyondItsBoundsIsSetAsideWholeAndItsFirstLinesRegistered)
{
    // The journal's three lines name K2, K3 and K4; its bounds end after the
    // second line, in the middle of the third, or count two lines.
    struct Case {
        const char* name;
        std::function<JournalBounds(qint64 firstTwoLines)> bounds;
        QString logged;
    };
    const Case cases[] = {
        {"cut in the middle of a line",
         [](qint64 two) {
             return JournalBounds {two + 10, journalLineLimit};
         },
         QStringLiteral("只读取前")},
        // Nothing read is cut, yet the third line was never read.
        {"cut right after a newline",
         [](qint64 two) {
             return JournalBounds {two, journalLineLimit};
         },
         QStringLiteral("只读取前")},
        {"more lines than its line bound",
         [](qint64) {
             return JournalBounds {journalByteLimit, 2};
         },
         QStringLiteral("超过 2 行，只读取前 2 行")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<MailMessageRecord> messages = killedAfterFour();
        const QByteArray before = readFile(journal());
        const QList<QByteArray> lines = before.split('\n');
        const qint64 firstTwoLines = lines[0].size() + 1 + lines[1].size() + 1;

        QStringList log;
        EXPECT_EQ(registerJournaledCopies(m_root, &log, c.bounds(firstTwoLines)), 2);
        const QString all = log.join(u'\n');
        EXPECT_EQ(sortedSubjects(), (QStringList {"K1", "K2", "K3"})) << all.toStdString();
        expectEachRecordHoldsItsMessage(messages);
        EXPECT_EQ(logged(log, c.logged).size(), 1) << all.toStdString();
        // The line past the bounds names an unlisted copy: it is kept.
        EXPECT_FALSE(QFileInfo::exists(journal()));
        const QStringList aside = setAside();
        EXPECT_EQ(aside.size(), 1) << all.toStdString();
        if (aside.size() == 1) {
            EXPECT_EQ(readFile(m_root + u'/' + aside[0]), before);
        }
    }
}

TEST_F(Journal, aLineWhoseSizeIsNotItsCopysIsNotRegistered)
{
    // The line of K3 with its digest intact and a size that is not its copy's.
    struct Case {
        const char* name;
        std::function<void(nlohmann::json& entry)> change;
    };
    auto grow = [](nlohmann::json& size) { size = size.get<qint64>() + 1; };
    const Case cases[] = {
        {"the record's size, and the size noted of the copy with it",
         [&](nlohmann::json& entry) {
             grow(entry["record"]["sizeBytes"]);
             grow(entry["copy"][1]);
         }},
        {"the size noted of the copy alone", [&](nlohmann::json& entry) { grow(entry["copy"][1]); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<MailMessageRecord> messages = killedAfterFour();
        QList<nlohmann::json> entries = lines();
        c.change(entries[1]);
        writeLines(entries);

        QStringList log;
        EXPECT_EQ(registerJournaledCopies(m_root, &log), 2);
        const QString all = log.join(u'\n');
        EXPECT_EQ(sortedSubjects(), (QStringList {"K1", "K2", "K4"})) << all.toStdString();
        EXPECT_EQ(logged(log, QStringLiteral("第 2 行：副本的大小或内容与校验时不同，已过时")).size(), 1)
            << all.toStdString();
    }
}

TEST_F(Journal, aJournalOfTheEarlierBuildIsRegisteredWhereItsCopiesProveThemselvesAndKeptElsewhere)
{
    struct Case {
        const char* name;
        bool touchK3;
        QStringList listed;
    };
    const Case cases[] = {
        {"its copies as it left them", false, {"K1", "K2", "K3", "K4"}},
        // Its copy may still be K3's, but nothing proves it.
        {"a copy whose mode changed since", true, {"K1", "K2", "K4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<MailMessageRecord> messages = killedAfterFour();
        QList<nlohmann::json> entries = lines();
        for (nlohmann::json& entry : entries)
            entry.erase("blake2b");
        writeLines(entries);
        if (c.touchK3) {
            ASSERT_EQ(::chmod(QFile::encodeName(copyOf(QStringLiteral("K3"))).constData(), 0600), 0);
        }

        QStringList log;
        registerJournaledCopies(m_root, &log);
        EXPECT_EQ(sortedSubjects(), c.listed) << log.join(u'\n').toStdString();
        expectEachRecordHoldsItsMessage(messages);
        EXPECT_FALSE(QFileInfo::exists(journal()));
        EXPECT_EQ(setAside().size(), c.touchK3 ? 1 : 0);
        EXPECT_TRUE(QFileInfo::exists(copyOf(QStringLiteral("K3"))));

        // Archived again, the copy in place is listed without a second one.
        const EmailArchiveRunResult again = run(messages);
        EXPECT_EQ(again.failedCount, 0);
        EXPECT_EQ(sortedSubjects(), (QStringList {"K1", "K2", "K3", "K4", "K5", "K6"}));
        EXPECT_EQ(emlFiles().size(), 6);
        expectEachRecordHoldsItsMessage(messages);
    }
}

TEST_F(Journal, aJournalNameThatCannotBeOneRefusesTheRun)
{
    const QString outside = m_base.filePath("outside");
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a folder",
         [this] {
             QDir().mkpath(journal());
             writeFile(journal() + "/inside", "x");
         }},
        {"a FIFO", [this] { Fixtures::makeFifo(journal()); }},
        {"a dangling link", [&] { Fixtures::makeLink(outside + "/nowhere", journal()); }},
        {"a link to a file elsewhere",
         [&] {
             writeFile(outside + "/other", "x");
             Fixtures::makeLink(outside + "/other", journal());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_root).removeRecursively();
        QDir(outside).removeRecursively();
        QDir().mkpath(m_root);
        QDir().mkpath(outside);
        c.plant();

        QStringList log;
        EXPECT_EQ(registerJournaledCopies(m_root, &log), 0);
        EXPECT_EQ(logged(log, QStringLiteral("不是普通文件")).size(), 1) << log.join(u'\n').toStdString();
        try {
            run(numbered(QStringLiteral("J"), 2));
            ADD_FAILURE() << "the run went ahead without its journal";
        } catch (const ArchiveLocationError& error) {
            EXPECT_EQ(error.description(), CopyJournal::refusal(m_root));
        }
        EXPECT_TRUE(emlFiles().isEmpty());
        if (QFileInfo::exists(outside + "/other")) {
            EXPECT_EQ(readFile(outside + "/other"), QByteArray("x"));
        }
        // Mended, the location takes the run.
        QFile::remove(journal());
        QDir(journal()).removeRecursively();
        EXPECT_EQ(run(numbered(QStringLiteral("J"), 2)).archivedCount, 2);
    }
}

TEST_F(Journal, anotherUsersJournalRefusesTheRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give the journal to another user";
    QDir().mkpath(m_root);
    writeFile(journal(), "");
    const QByteArray path = QFile::encodeName(journal());
    ASSERT_EQ(::chmod(path.constData(), 0600), 0);
    ASSERT_EQ(::chown(path.constData(), 65534, 65534), 0);
    const std::optional<QString> problems = Fixtures::inChildBoundByPermissions([&] {
        try {
            run(numbered(QStringLiteral("U"), 2));
            return QStringLiteral("the run went ahead without its journal");
        } catch (const ArchiveLocationError& error) {
            return error.description() == CopyJournal::refusal(m_root) ? QString() : error.description();
        }
    });
    if (!problems)
        GTEST_SKIP() << "permission bits cannot bind a child here";
    EXPECT_EQ(*problems, QString());
    EXPECT_TRUE(emlFiles().isEmpty());
}

// A journal of a failed save can hold many thousand decided lines: the first
// ones are logged one by one, the rest only counted, so the log stays short.
TEST_F(Journal, aJournalOfManyDecidedLinesLogsTheFirstOnesAndCountsTheRest)
{
    killedAfterFour();
    QList<nlohmann::json> entries = lines();
    const int total = journalLinesLoggedOneByOne + 500;
    // The same copy listed again: decided (already listed) on every line.
    while (entries.size() < total)
        entries.append(entries[0]);
    writeLines(entries);

    QStringList log;
    EXPECT_EQ(registerJournaledCopies(m_root, &log), 3);
    const QString all = log.join(u'\n').left(4000);
    EXPECT_EQ(logged(log, QStringLiteral("：第 ")).size(), journalLinesLoggedOneByOne) << all.toStdString();
    EXPECT_EQ(logged(log, QStringLiteral("第 %1 行：").arg(journalLinesLoggedOneByOne)).size(), 1);
    EXPECT_TRUE(logged(log, QStringLiteral("第 %1 行：").arg(journalLinesLoggedOneByOne + 1)).isEmpty());
    EXPECT_EQ(logged(log, QStringLiteral("另有 500 行的结果只计入总数")).size(), 1) << all.toStdString();
    EXPECT_LE(log.size(), journalLinesLoggedOneByOne + 4) << all.toStdString();
}

// A journal line whose message the index lists already (another run saved it
// meanwhile) is never listed a second time: at the path the line names it is
// stale, under another name it is kept; either way the index holds the
// message once and the line's fate is logged.
TEST_F(Journal, aMessageTheIndexListsAlreadyIsNeverListedTwice)
{
    struct Case {
        const char* name;
        bool samePath;
        const char* fate;
    };
    const Case cases[] = {
        {"listed at the path the line names", true, "第 1 行：索引已列出这条记录，已过时"},
        {"listed under another name", false, "第 1 行：记录已列在另一路径下，保留"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        killedAfterFour();
        ArchivedEmailRecord listed = lines().first().at("record").get<ArchivedEmailRecord>();
        ASSERT_EQ(listed.subject, QStringLiteral("K2"));
        if (!c.samePath) {
            const QString other = QStringLiteral("2024/Work/2024-05-01 K2 (另存).eml");
            ASSERT_TRUE(QFile::copy(m_root + u'/' + listed.emlRelativePath, m_root + u'/' + other));
            listed.emlRelativePath = other;
        }
        EmailArchiveIndex index = savedIndex();
        index.records.append(listed);
        saveIndex(index, m_root);

        QStringList log;
        EXPECT_EQ(registerJournaledCopies(m_root, &log), 2);
        const QString all = log.join(u'\n');
        EXPECT_EQ(sortedSubjects(), (QStringList {"K1", "K2", "K3", "K4"})) << all.toStdString();
        int listings = 0;
        for (const ArchivedEmailRecord& record : savedIndex().records)
            listings += record.id == listed.id ? 1 : 0;
        EXPECT_EQ(listings, 1);
        EXPECT_EQ(logged(log, QString::fromUtf8(c.fate)).size(), 1) << all.toStdString();
    }
}
