// Runs that share a location with another writer, and runs whose index
// cannot be saved: nothing of either run is lost.
#include "ArchiveRunFixture.h"

#include "archive/ArchiveLocationLock.h"
#include "archive/MailEmailArchiverExtraction.h"

#include <QHash>
#include <QRegularExpression>

#include <csignal>
#include <functional>
#include <future>
#include <mutex>
#include <sys/file.h>
#include <sys/resource.h>
#include <thread>

using namespace ArchiveRunFixtures;
using namespace std::chrono_literals;

namespace {

// Fixture for runs that meet another writer or an index that cannot be saved. Its helpers check
// results from the disk: the index is loaded anew and each copy is compared with the message
// inside its .emlx source, so a run's own counts are never the only evidence.
class SharedLocationRun : public ArchiveRun {
protected:
    // Both bounds are included, so 13, 24 gives twelve messages and 1, 1 gives one. This hides the
    // base class's numbered(prefix, count). Each call writes new .emlx files, but equal numbers
    // give equal message IDs and bytes, which is what makes two selections overlap for the
    // archiver.
    QList<MailMessageRecord> numbered(const QString& prefix, int from, int to)
    {
        QList<MailMessageRecord> messages;
        for (int i = from; i <= to; ++i)
            messages.append(simple(prefix + QString::number(i), u'<' + prefix + QString::number(i) + QStringLiteral("@x>")));
        return messages;
    }

    // Every message has exactly one record, and its file holds the message's bytes.
    void expectArchivedWhole(const QList<MailMessageRecord>& messages)
    {
        const EmailArchiveIndex index = savedIndex();
        QHash<QString, ArchivedEmailRecord> byMessageID;
        QSet<QString> paths;
        for (const ArchivedEmailRecord& record : index.records) {
            // A record without a message ID is filed under the empty string, so two such records
            // would also fail here as duplicates.
            EXPECT_FALSE(byMessageID.contains(record.messageIdentifier.value_or(QString())));
            byMessageID.insert(record.messageIdentifier.value_or(QString()), record);
            EXPECT_FALSE(paths.contains(record.emlRelativePath));
            paths.insert(record.emlRelativePath);
        }
        // Only the given messages are looked up. Records of other messages may stand in the index,
        // and their files are not opened, so a test can add a made-up record that has no file
        // behind it.
        for (const MailMessageRecord& message : messages) {
            SCOPED_TRACE(message.subject.toStdString());
            // Must come before the lookup below: operator[] on a missing key would insert an empty
            // record and the later checks would then report misleading differences.
            ASSERT_TRUE(byMessageID.contains(message.messageIdentifier.value_or(QString())));
            const ArchivedEmailRecord& record = byMessageID[message.messageIdentifier.value_or(QString())];
            // The archive holds the bare message, so the expected bytes are those of the .emlx
            // file without its leading byte count and trailing property list.
            const QByteArray expected = *messageData(readFile(message.fileURL));
            EXPECT_EQ(readFile(m_root + u'/' + record.emlRelativePath), expected);
            EXPECT_EQ(record.sizeBytes, expected.size());
        }
    }

    // Files a failed save must not leave behind: index temporaries.
    QStringList indexTemporaries()
    {
        // The wildcard also matches the lock file and the journal, which belong there. The pattern
        // drops exactly those two endings: "Ab12Cd" is kept as a temporary, "lock" is not. The
        // names begin with a dot, hence QDir::Hidden.
        return QDir(m_root).entryList({QStringLiteral(".archive-index.json.*")}, QDir::Files | QDir::Hidden)
            .filter(QRegularExpression(QStringLiteral("^\\.archive-index\\.json\\.(?!lock$|journal$)")));
    }

    // Puts a folder where the index file is, so that it can be neither read nor replaced.
    void blockTheIndex()
    {
        // The file has to go first, because mkpath cannot make a folder where a file stands.
        // Whatever the index listed is lost with it. The inner folder keeps the blocking one from
        // being empty, so a plain rmdir would not clear the way either.
        QFile::remove(m_root + "/archive-index.json");
        ASSERT_TRUE(QDir().mkpath(m_root + "/archive-index.json/blocked"));
    }
};

// Tells a replaced file from an untouched one even when the bytes are the same, since renaming a
// new file into place brings a new inode. A failed stat gives 0, so two failures compare equal;
// callers should check the content as well.
ino_t inodeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

TEST_F(SharedLocationRun, aRunStartedWhileAnotherSavesKeepsAllRecordsAndCopiesOfBoth)
{
    struct Case {
        const char* name;
        // Ranges count from 1 and include both ends. The second case shares messages 9 to 16
        // between the runs.
        int firstFrom, firstTo, secondFrom, secondTo;
    };
    const Case cases[] = {
        {"different messages", 1, 12, 13, 24},
        {"overlapping messages", 1, 16, 9, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_root).removeRecursively();
        const QList<MailMessageRecord> all = numbered(QStringLiteral("M"), 1, 24);
        // Turns a range counted from 1 into a position and a length: 9 to 24 becomes mid(8, 16).
        const QList<MailMessageRecord> first = all.mid(c.firstFrom - 1, c.firstTo - c.firstFrom + 1);
        const QList<MailMessageRecord> second = all.mid(c.secondFrom - 1, c.secondTo - c.secondFrom + 1);

        // The first run is held where its save has read the index and not yet
        // replaced it, until the second run is either waiting for the
        // location or done. Only the location's lock keeps the second run
        // out of that moment.
        std::promise<void> firstSaving;
        std::promise<void> secondWaitingOrDone;
        std::once_flag secondSignalled;
        // The waiting report may come more than once, and the second run signals again when it is
        // done. A promise throws if it is set twice, so only the first call goes through.
        auto signalSecond = [&] { std::call_once(secondSignalled, [&] { secondWaitingOrDone.set_value(); }); };
        RunOptions firstOptions;
        firstOptions.minimumSaveInterval = 10min;
        bool held = false;
        firstOptions.beforeIndexReplaced = [&] {
            // Only the first save is held. Later saves of the same run return at once, which also
            // keeps firstSaving from being set a second time.
            if (std::exchange(held, true))
                return;
            firstSaving.set_value();
            // If the lock failed to keep the second run out, that run would finish and signal
            // here; the first would then replace the index with one lacking the second's records,
            // and the counts below would show it.
            secondWaitingOrDone.get_future().wait();
        };
        RunOptions secondOptions;
        // Far longer than the first run needs, so the second one waits its turn instead of being
        // refused.
        secondOptions.locationLockWait = 10min;

        // Each thread writes only its own element, and both are read after the joins, so no lock
        // is needed.
        EmailArchiveRunResult results[2];
        std::thread one([&] { results[0] = archive(first, m_root, {}, {}, firstOptions); });
        std::thread two([&] {
            // The second run starts only when the first is inside its save and so already holds
            // the location; otherwise the two could take it in either order.
            firstSaving.get_future().wait();
            results[1] = archive(
                second, m_root,
                [&](const EmailArchiveProgress& p) {
                    // The text must equal the archiver's waiting message exactly. With other
                    // wording no signal would come while the second run waits, and each run would
                    // be waiting for the other.
                    if (p.statusText == QStringLiteral("同一归档位置上另一个归档任务正在进行，正在等待它结束..."))
                        signalSecond();
                },
                {}, secondOptions);
            // Covers a second run that was never made to wait, so that the first is released in
            // that case too.
            signalSecond();
        });
        one.join();
        two.join();

        EXPECT_EQ(results[0].failedCount + results[1].failedCount, 0);
        EXPECT_EQ(results[0].archivedCount + results[1].archivedCount, all.size());
        // The overlap is skipped by whichever run comes to it second: 12 + 12 - 24 = 0 in the
        // first case, 16 + 16 - 24 = 8 in the second.
        EXPECT_EQ(results[0].skippedAlreadyArchived + results[1].skippedAlreadyArchived,
                  first.size() + second.size() - all.size());
        EXPECT_EQ(savedIndex().records.size(), all.size());
        expectArchivedWhole(all);
    }
}

TEST_F(SharedLocationRun, aHeldLocationMakesTheRunWaitAndThenRefuses)
{
    struct Case {
        const char* name;
        bool heldByThisProcess; // else by a file lock as another process holds it
        bool stopWhileWaiting;
    };
    const Case cases[] = {
        {"held within the process, refused", true, false},
        {"held by a file lock, refused", false, false},
        {"stopped while waiting", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_root).removeRecursively();
        QDir().mkpath(m_root);
        LocationLock holder;
        int otherProcess = -1;
        if (c.heldByThisProcess) {
            ASSERT_EQ(holder.acquire(m_root, 0ms), LocationLock::Outcome::held);
        } else {
            // A flock belongs to the open file description, not to the process. A separate open
            // here therefore conflicts with the run's own lock just as another process's would.
            otherProcess = ::open(QFile::encodeName(m_root + "/" + lockFileName).constData(), O_RDWR | O_CREAT, 0644);
            ASSERT_GE(otherProcess, 0);
            ASSERT_EQ(::flock(otherProcess, LOCK_EX | LOCK_NB), 0);
        }
        RunOptions options;
        // Leaves time for the waiting report to appear before the refusal, while keeping the test
        // short.
        options.locationLockWait = 300ms;
        std::stop_source stop;
        QList<EmailArchiveProgress> reports;
        auto progress = [&](const EmailArchiveProgress& p) {
            reports.append(p);
            // The first report is the one about waiting, so the stop arrives while the run still
            // has no lock.
            if (c.stopWhileWaiting)
                stop.request_stop();
        };
        const QList<MailMessageRecord> messages{simple(QStringLiteral("Hi"), QStringLiteral("<hi@x>"))};

        if (c.stopWhileWaiting) {
            const EmailArchiveRunResult result = archive(messages, m_root, progress, Tasks::Control{stop.get_token()}, options);
            // A stop during the wait ends in an ordinary result marked as cancelled, with nothing
            // counted; only a wait that runs out throws.
            EXPECT_TRUE(result.wasCancelled);
            EXPECT_EQ(result.archivedCount + result.failedCount + result.skippedAlreadyArchived, 0);
        } else {
            try {
                archive(messages, m_root, progress, Tasks::Control{stop.get_token()}, options);
                ADD_FAILURE() << "the run went ahead in a held location";
            } catch (const ArchiveLocationError& error) {
                EXPECT_EQ(error.description(), QStringLiteral("另一个归档任务正在写入这个归档位置，请等它结束后再试。"));
            }
        }
        ASSERT_FALSE(reports.isEmpty());
        EXPECT_EQ(reports.first().statusText, QStringLiteral("同一归档位置上另一个归档任务正在进行，正在等待它结束..."));
        EXPECT_TRUE(emlFiles().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(m_root + "/archive-index.json"));
        // Closing the only descriptor of this open drops its flock.
        if (otherProcess >= 0)
            ::close(otherProcess);
    }
}

TEST_F(SharedLocationRun, theLocationIsFreeAgainAfterEveryWayOut)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<void(const EmailArchiveProgress&)> progress;
        bool throws;
    };
    const Case cases[] = {
        {"a finished run", [] {}, nullptr, false},
        {"a run stopped midway", [] {}, [this](const EmailArchiveProgress& p) {
             // Reports without a subject are passed over, so the stop comes when the run is
             // already at its messages and holds the location.
             if (p.currentSubject)
                 m_stop.request_stop();
         }, false},
        {"an index that cannot be read", [this] { writeFile(m_root + "/archive-index.json", "{"); }, nullptr, true},
        {"a progress callback that throws", [] {}, [](const EmailArchiveProgress& p) {
             if (p.currentSubject)
                 throw std::runtime_error("view gone");
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_root).removeRecursively();
        QDir().mkpath(m_root);
        // A stop source cannot be reset. Without a new one, the stop requested by the second case
        // would also cancel the cases after it.
        m_stop = std::stop_source();
        c.prepare();
        RunOptions options;
        options.progressInterval = 0ms;
        options.locationLockWait = 0ms;
        bool threw = false;
        try {
            archive(numbered(QStringLiteral("W"), 1, 3), m_root, c.progress, Tasks::Control{m_stop.get_token()}, options);
        } catch (const std::exception&) {
            // Both the archiver's refusal and the callback's runtime_error end up here; the case
            // only says whether something was thrown.
            threw = true;
        }
        EXPECT_EQ(threw, c.throws);
        LocationLock next;
        // With no time to wait, the lock is had only if the run has let go of it already.
        EXPECT_EQ(next.acquire(m_root, 0ms), LocationLock::Outcome::held);
    }
}

TEST_F(SharedLocationRun, savesKeepWhatAnotherWriterChangedMeanwhile)
{
    const QList<MailMessageRecord> earlier = numbered(QStringLiteral("E"), 1, 2);
    ASSERT_EQ(run(earlier).archivedCount, 2);
    const QList<MailMessageRecord> messages = numbered(QStringLiteral("R"), 1, 4);
    RunOptions options;
    options.progressInterval = 0ms;
    options.minimumSaveInterval = 0ms;

    archive(
        messages, m_root,
        [&](const EmailArchiveProgress& p) {
            // Acts in the middle of the run, with some messages before it and some still to come,
            // so that at least one later save has to merge with the changed file.
            if (p.currentSubject != QStringLiteral("R3"))
                return;
            // Another writer: deletes E1, adds a record of its own, and
            // claims R1's id with a record of its own.
            EmailArchiveIndex index = savedIndex();
            // E1 was in the index when the run began. A save that wrote back what the run had
            // loaded would bring it back.
            index.records.removeIf([](const ArchivedEmailRecord& r) { return r.subject == QStringLiteral("E1"); });
            ArchivedEmailRecord other;
            other.id = QStringLiteral("mid:<other@x>");
            other.subject = QStringLiteral("Other");
            other.archivedAt = QDateTime::currentDateTimeUtc();
            other.emlRelativePath = QStringLiteral("2024/Work/other.eml");
            index.records.append(other);
            // The append above stored a copy, so the same object can be altered and used for the
            // second record. This ID is the one the archiver gives message R1.
            other.id = QStringLiteral("mid:<R1@x>");
            other.subject = QStringLiteral("Not R1");
            other.emlRelativePath = QStringLiteral("2024/Work/not-r1.eml");
            index.records.append(other);
            saveIndex(index, m_root);
        },
        {}, options);

    QStringList subjects = recordedSubjects();
    subjects.sort();
    // E1 stays deleted and Other stays listed, while for the ID both writers claim the run's own
    // record wins: "Not R1" is gone and R1 appears once. Sorting first leaves the order of records
    // out of the test.
    EXPECT_EQ(subjects, (QStringList{"E2", "Other", "R1", "R2", "R3", "R4"}));
    expectArchivedWhole(messages);
}

// The same with a save after every copy: the run's own saves stand in the
// file before the other writer's change, and the save after it still reads
// the file again instead of writing over it with what the run saved last.
TEST_F(SharedLocationRun, savesAfterEveryCopyKeepWhatAnotherWriterChangedBetweenThem)
{
    ASSERT_EQ(run(numbered(QStringLiteral("E"), 1, 2)).archivedCount, 2);
    const QList<MailMessageRecord> messages = numbered(QStringLiteral("R"), 1, 4);
    RunOptions options;
    options.progressInterval = 0ms;
    options.minimumSaveInterval = 0ms;
    // With no interval between saves and one write at a time, R1 and R2 are certain to be in the
    // file when R3 is reported, which the check of listedBeforeTheChange relies on.
    options.maximumSaveInterval = 0ms;
    options.writesInFlight = 1;

    QStringList listedBeforeTheChange;
    archive(
        messages, m_root,
        [&](const EmailArchiveProgress& p) {
            if (p.currentSubject != QStringLiteral("R3"))
                return;
            listedBeforeTheChange = recordedSubjects();
            EmailArchiveIndex index = savedIndex();
            index.records.removeIf([](const ArchivedEmailRecord& r) { return r.subject == QStringLiteral("E1"); });
            ArchivedEmailRecord other;
            other.id = QStringLiteral("mid:<other@x>");
            other.subject = QStringLiteral("Other");
            other.archivedAt = QDateTime::currentDateTimeUtc();
            other.emlRelativePath = QStringLiteral("2024/Work/other.eml");
            index.records.append(other);
            saveIndex(index, m_root);
        },
        {}, options);

    listedBeforeTheChange.sort();
    EXPECT_EQ(listedBeforeTheChange, (QStringList {"E1", "E2", "R1", "R2"}));
    QStringList subjects = recordedSubjects();
    subjects.sort();
    EXPECT_EQ(subjects, (QStringList {"E2", "Other", "R1", "R2", "R3", "R4"}));
    expectArchivedWhole(messages);
}

TEST_F(SharedLocationRun, anUnchangedIndexIsNotWrittenAgain)
{
    const QList<MailMessageRecord> messages = numbered(QStringLiteral("U"), 1, 2);
    ASSERT_EQ(run(messages).archivedCount, 2);
    const QString index = m_root + "/archive-index.json";
    const QByteArray before = readFile(index);
    // Taken after the run that creates the index, as the mark that every later run in this test
    // must leave in place.
    const ino_t inode = inodeOf(index);

    struct Case {
        const char* name;
        QList<MailMessageRecord> messages;
    };
    const Case cases[] = {
        {"nothing to archive", {}},
        {"everything archived already", messages},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EmailArchiveRunResult result = run(c.messages);
        EXPECT_EQ(result.archivedCount, 0);
        EXPECT_FALSE(result.indexSaveFailure.has_value());
        EXPECT_EQ(inodeOf(index), inode);
        EXPECT_EQ(readFile(index), before);
    }

    // An index that could no longer be replaced does not matter when nothing new goes in.
    bool blocked = false;
    const EmailArchiveRunResult result = archive(messages, m_root, [&](const EmailArchiveProgress&) {
        // Blocks on the first report only. The run has read the index by then, or it could not
        // know that both messages are archived already.
        if (!std::exchange(blocked, true))
            blockTheIndex();
    });
    // Without this, a run that never reported would pass the checks below with its index never
    // blocked.
    EXPECT_TRUE(blocked);
    EXPECT_EQ(result.skippedAlreadyArchived, 2);
    EXPECT_FALSE(result.indexSaveFailure.has_value());
}

TEST_F(SharedLocationRun, aFailedFinalSaveKeepsTheRunsResults)
{
    struct Case {
        const char* name;
        bool indexBefore;
    };
    const Case cases[] = {
        {"a new location", false},
        {"a location with an index", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_root).removeRecursively();
        if (c.indexBefore) {
            ASSERT_EQ(run(numbered(QStringLiteral("Old"), 1, 1)).archivedCount, 1);
        }
        QList<MailMessageRecord> messages = numbered(QStringLiteral("S"), 1, 3);
        // No copies are given, so the record points to a file that does not exist. That yields one
        // failed message beside three good ones, and shows that message failures and the save
        // failure are reported separately.
        messages.append(message(QStringLiteral("Gone"), {}, QStringLiteral("<gone@x>")));
        RunOptions options;
        options.progressInterval = 0ms;
        options.minimumSaveInterval = 10min;

        // Blocked before the first copy: a save during the run would clear
        // the journal of the copies it lists, and the block, which takes the
        // saved index away, would then take those copies off every list. How
        // many copies are in by a given message depends on the writers'
        // timing; before the first there are none.
        bool blocked = false;
        const EmailArchiveRunResult result = archive(
            messages, m_root,
            [&](const EmailArchiveProgress&) {
                if (!blocked) {
                    blocked = true;
                    blockTheIndex();
                }
            },
            {}, options);

        // The copies count as archived although no index lists them: the failed save neither
        // throws nor turns them into failures.
        EXPECT_EQ(result.archivedCount, 3);
        EXPECT_EQ(result.failedCount, 1);
        ASSERT_EQ(result.failures.size(), 1);
        EXPECT_EQ(result.failures[0].subject, QStringLiteral("Gone"));
        ASSERT_TRUE(result.indexSaveFailure.has_value());
        EXPECT_TRUE(result.indexSaveFailure->startsWith(QStringLiteral("归档索引未能保存：")));
        EXPECT_TRUE(result.indexSaveFailure->contains(QStringLiteral("archive-index.json")));
        // The reason names how many copies are left unlisted: the three that were written, without
        // the failed one.
        EXPECT_TRUE(result.indexSaveFailure->contains(QStringLiteral("3 个邮件副本")));
        EXPECT_TRUE(result.hasIssues());
        EXPECT_TRUE(indexTemporaries().isEmpty()) << indexTemporaries().join(u' ').toStdString();
        for (const MailMessageRecord& m : messages.first(3))
            EXPECT_EQ(readFile(m_root + "/2024/Work/2024-05-01 " + m.subject + ".eml"), *messageData(readFile(m.fileURL)));

        // Once the location takes an index again, a later run records the copies without writing them again.
        QDir(m_root + "/archive-index.json").removeRecursively();
        // Gone is left out, since its source is still missing. The three others are found in
        // place, so they count as skipped and not as archived, yet they get their records.
        const EmailArchiveRunResult again = run(messages.first(3));
        EXPECT_EQ(again.archivedCount, 0);
        EXPECT_EQ(again.skippedAlreadyArchived, 3);
        expectArchivedWhole(messages.first(3));
    }
}

TEST_F(SharedLocationRun, aCopyCutShortByAFailedWriteIsRemoved)
{
    // The file-size limit makes the large copy's write fail partway, as a
    // full disk would, after the first bytes are on disk.
    const MailMessageRecord large = message(QStringLiteral("Large"), {rfc822("Large", QByteArray(256 << 10, 'x'))},
                                            QStringLiteral("<large@x>"));
    const MailMessageRecord small = simple(QStringLiteral("Small"), QStringLiteral("<small@x>"));
    QDir().mkpath(m_root);
    // Gives the location a valid index before the limit is set, so the run starts from one that
    // loads and lists nothing.
    saveIndex(EmailArchiveIndex::empty(), m_root);

    rlimit original {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG, which the archiver can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = original;
    // The large body is 256 KiB against a limit of 64 KiB, so its write breaks off partway, while
    // the small copy and the index fit. Only the soft limit is lowered, because a process without
    // privileges could not raise the hard one again.
    limited.rlim_cur = 64 << 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const EmailArchiveRunResult result = run({large, small});
    ::setrlimit(RLIMIT_FSIZE, &original);
    // The limit and the handler apply to the whole process. They are restored before the first
    // assertion, since a failed ASSERT leaves the test at once and would pass them on to later
    // tests.
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_EQ(result.failures.size(), 1);
    EXPECT_EQ(result.failures[0].subject, QStringLiteral("Large"));
    EXPECT_EQ(result.failures[0].reason, QStringLiteral("写入文件失败"));
    // No shortened Large.eml may stay behind, as it would look like a finished copy. The failure
    // does not stop the run either: Small is written and listed.
    EXPECT_EQ(emlFiles(), QStringList{"2024/Work/2024-05-01 Small.eml"});
    EXPECT_EQ(recordedSubjects(), QStringList{"Small"});
}

TEST_F(SharedLocationRun, temporariesOfSavesThatNeverFinishedAreRemoved)
{
    QDir().mkpath(m_root);
    const QString stale = m_root + "/.archive-index.json.Ab12Cd";
    const QString recent = m_root + "/.archive-index.json.Ef34Gh";
    writeFile(stale, "{\"half\":");
    writeFile(recent, "{\"half\":");
    QFile file(stale);
    // Setting a file's time needs an open file, and ReadWrite opens it without cutting off its
    // content.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-2), QFileDevice::FileModificationTime));
    file.close();

    // One new message is enough to make the run save its index.
    ASSERT_EQ(run({simple(QStringLiteral("Hi"), QStringLiteral("<hi@x>"))}).archivedCount, 1);
    EXPECT_FALSE(QFileInfo::exists(stale));
    // Every save holds the lock the run holds: the temporary of a run killed
    // a moment ago is as stale as an old one.
    EXPECT_FALSE(QFileInfo::exists(recent));
    // The cleanup must spare the lock file. If it were removed while held, another writer could
    // create and lock a new file of the same name, and both would believe they had the location.
    EXPECT_TRUE(QFileInfo::exists(m_root + "/" + lockFileName));
}
