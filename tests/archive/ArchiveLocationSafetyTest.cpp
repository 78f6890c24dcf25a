// What stands in an archive location is anyone's: the lock file and the index
// are taken only as regular files, and a run that ends early still leaves its
// first copies listed.
#include "ArchiveRunFixture.h"

#include "archive/ArchiveLocationLock.h"
#include "archive/MailEmailArchiverExtraction.h"

#include <functional>
#include <stdexcept>
#include <sys/file.h>

using namespace ArchiveRunFixtures;
using namespace std::chrono_literals;

namespace {

class LocationSafety : public ArchiveRun {
protected:
    QString lockPath() const { return m_root + u'/' + QLatin1String(lockFileName); }
    QString outside() const { return m_base.filePath("outside"); }

    // The location and a folder outside it, both empty, for the next case.
    void emptyFolders() const
    {
        for (const QString& folder : {m_root, outside()}) {
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
        }
    }

    QList<MailMessageRecord> numbered(const QString& prefix, int count)
    {
        QList<MailMessageRecord> messages;
        for (int i = 1; i <= count; ++i)
            messages.append(simple(prefix + QString::number(i), u'<' + prefix + QString::number(i) + QStringLiteral("@x>")));
        return messages;
    }
};


} // namespace

TEST_F(LocationSafety, aLockFileThatCannotBeTakenRefusesTheRun)
{
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a dangling link", [this] { Fixtures::makeLink(outside() + "/nowhere", lockPath()); }},
        {"a link to a file elsewhere", [this] {
             Fixtures::writeFile(outside() + "/other.lock", "x");
             Fixtures::makeLink(outside() + "/other.lock", lockPath());
         }},
        {"a folder", [this] { QDir().mkpath(lockPath()); }},
        {"a FIFO", [this] { Fixtures::makeFifo(lockPath()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolders();
        c.plant();

        LocationLock lock;
        EXPECT_EQ(lock.acquire(m_root, 0ms), LocationLock::Outcome::unavailable);
        EXPECT_FALSE(lock.held());
        try {
            run(numbered(QStringLiteral("L"), 2));
            ADD_FAILURE() << "the run went ahead without the location's lock";
        } catch (const ArchiveLocationError& error) {
            EXPECT_EQ(error.description(), LocationLock::unavailableReason(m_root));
            EXPECT_TRUE(error.description().startsWith(QStringLiteral("无法锁定归档位置")));
        }
        EXPECT_TRUE(emlFiles().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(indexPath(m_root)));
        if (QFileInfo::exists(outside() + "/other.lock")) {
            EXPECT_EQ(readFile(outside() + "/other.lock"), QByteArray("x"));
        }
        // A refusal leaves the location free for the next writer once the name is mended.
        QFile::remove(lockPath());
        QDir(lockPath()).removeRecursively();
        EXPECT_EQ(lock.acquire(m_root, 0ms), LocationLock::Outcome::held);
    }
}

TEST_F(LocationSafety, anIndexThatIsNoRegularFileOfASaneSizeIsNotRead)
{
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* reason;
    };
    const QString index = indexPath(m_root);
    const Case cases[] = {
        {"a link to a good index elsewhere", [&] {
             saveIndex(EmailArchiveIndex::empty(), outside());
             Fixtures::makeLink(indexPath(outside()), index);
         }, "不是普通文件"},
        {"a dangling link", [&] { Fixtures::makeLink(outside() + "/nowhere.json", index); }, "不是普通文件"},
        {"a link to /dev/zero", [&] { Fixtures::makeLink("/dev/zero", index); }, "不是普通文件"},
        {"a sparse file beyond 2 GiB", [&] { Fixtures::makeSparseFile(index, indexByteLimit + 1, "{\"records\":[]"); }, "超过 2 GB"},
        {"a FIFO", [&] { Fixtures::makeFifo(index); }, "不是普通文件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolders();
        c.plant();
        try {
            (void)loadIndex(m_root);
            ADD_FAILURE() << "the index was read";
        } catch (const ArchiveLocationError& error) {
            EXPECT_TRUE(error.description().contains(QString::fromUtf8(c.reason))) << error.description().toStdString();
            EXPECT_TRUE(error.description().contains(QStringLiteral("archive-index.json")));
        }
        // The run refuses the location as well, before writing anything.
        EXPECT_THROW(run(numbered(QStringLiteral("I"), 1)), ArchiveLocationError);
        EXPECT_TRUE(emlFiles().isEmpty());
    }
}

TEST_F(LocationSafety, aRunThatEndsEarlyLeavesItsFirstCopiesListed)
{
    // The run ends abruptly after its third message (as a crash would): no
    // save at the end, and no save by the clock, which is set far off.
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
            ASSERT_EQ(run(numbered(QStringLiteral("Old"), 1)).archivedCount, 1);
        }
        const QList<MailMessageRecord> messages = numbered(QStringLiteral("K"), 5);
        RunOptions options;
        options.progressInterval = 0ms;
        options.minimumSaveInterval = 10min;
        options.writesInFlight = 1;
        EXPECT_THROW(archive(
                         messages, m_root,
                         [](const EmailArchiveProgress& p) {
                             if (p.currentSubject == QStringLiteral("K4"))
                                 throw std::runtime_error("ended");
                         },
                         {}, options),
                     std::runtime_error);

        const EmailArchiveIndex index = savedIndex();
        QStringList subjects;
        for (const ArchivedEmailRecord& record : index.records)
            subjects.append(record.subject);
        EXPECT_TRUE(subjects.contains(QStringLiteral("K1"))) << subjects.join(u',').toStdString();
        EXPECT_EQ(subjects.contains(QStringLiteral("Old1")), c.indexBefore);
        // Whatever is listed is a whole, verified copy.
        for (const ArchivedEmailRecord& record : index.records) {
            const auto message = std::find_if(messages.begin(), messages.end(),
                                              [&](const MailMessageRecord& m) { return m.subject == record.subject; });
            if (message != messages.end()) {
                EXPECT_EQ(readFile(m_root + u'/' + record.emlRelativePath), *messageData(readFile(message->fileURL)));
            }
        }
    }
}
