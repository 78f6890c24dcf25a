#include "platform/PathQuestions.h"
#include "platform/Tasks.h"
#include "platform/VolumeWatcher.h"
#include "platform/Volumes.h"
#include "support/HeldQuestions.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Runs the event loop until the condition holds; the limit only keeps a
// broken test from hanging.
bool waitUntil(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents();
        if (condition())
            return true;
        QThread::msleep(1);
    }
    return false;
}

Platform::MountedVolume volume(const QString& path)
{
    Platform::MountedVolume v;
    v.path = path;
    v.internal = false;
    return v;
}

struct ScopedFakeVolumes {
    Platform::FakeVolumes* fake = nullptr;
    ScopedFakeVolumes()
    {
        auto owned = std::make_unique<Platform::FakeVolumes>();
        fake = owned.get();
        Platform::setVolumes(std::move(owned));
    }
    ~ScopedFakeVolumes()
    {
        Tasks::utilityPool().waitForDone();
        Platform::setVolumes(nullptr);
    }
};

// "+<path>" for every drive the watcher tells mounted, "-<path>" unmounted.
void writeDownEvents(Platform::VolumeWatcher& watcher, QStringList& events)
{
    QObject::connect(&watcher, &Platform::VolumeWatcher::volumeMounted,
                     [&events](const QString& path) { events << "+" + path; });
    QObject::connect(&watcher, &Platform::VolumeWatcher::volumeUnmounted,
                     [&events](const QString& path) { events << "-" + path; });
}

// Mounts that do not answer, for as long as the object lives: every question
// the platform asks about a path below `hungFolder` is held as HeldQuestions
// holds them; every path asked is written down.
class HungMounts : public HeldQuestions {
public:
    explicit HungMounts(const QString& hungFolder)
        : HeldQuestions(hungFolder, false)
    {
        Platform::setPathGateForTests([this](const QString& path) {
            {
                const std::lock_guard lock(m_mutex);
                m_asked << path;
            }
            question(path);
        });
    }
    ~HungMounts()
    {
        releaseAndSettle();
        Platform::setPathGateForTests(nullptr);
        Platform::setVolumes(nullptr);
    }
    QStringList asked() const
    {
        const std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_asked;
};

// The mount table of a machine, in the "mountinfo" form: each mount point
// with its file-system type.
void writeMountTable(const QString& file, const QList<std::pair<QString, QString>>& mounts)
{
    QByteArray table = "1 0 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
    int id = 2;
    for (const auto& [mountPoint, type] : mounts) {
        QByteArray point = QFile::encodeName(mountPoint);
        point.replace(" ", "\\040");
        table += QByteArray::number(id) + " 1 0:" + QByteArray::number(40 + id) + " / " + point + " rw,nosuid - "
            + type.toUtf8() + " source rw\n";
        ++id;
    }
    QSaveFile save(file);
    ASSERT_TRUE(save.open(QIODevice::WriteOnly));
    save.write(table);
    ASSERT_TRUE(save.commit());
}

// A machine's volumes read from `table`, drives appearing below `parents`.
void useSystemVolumes(const QString& table, const QString& parent, std::chrono::milliseconds deadline)
{
    Platform::SystemVolumeSetup setup;
    setup.mountTable = table;
    setup.parents = {parent};
    setup.deadline = deadline;
    Platform::setVolumes(Platform::makeSystemVolumes(setup));
}

} // namespace

TEST(VolumeWatcher, ReportsDrivesThatComeAndGoButNotThoseMountedAtTheStart)
{
    ScopedFakeVolumes volumes;
    volumes.fake->setMounted({volume("/media/u/Old")});
    QStringList events;
    {
        Platform::VolumeWatcher watcher(std::chrono::milliseconds(2));
        writeDownEvents(watcher, events);
        // The first reading is taken and compared before anything changes.
        Tasks::utilityPool().waitForDone();
        QCoreApplication::processEvents();

        volumes.fake->setMounted({volume("/media/u/Old"), volume("/media/u/USB")});
        ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }));
        EXPECT_EQ(events, QStringList{"+/media/u/USB"});

        volumes.fake->setMounted({volume("/media/u/USB")});
        ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
        EXPECT_EQ(events.last(), "-/media/u/Old");
    }
    // A reading still under way when the watcher goes is dropped.
    Tasks::utilityPool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(events.size(), 2);
}

TEST(Volumes, TheMountTableIsReadAsTheSystemWritesIt)
{
    const QByteArray table = "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
                             "36 35 98:0 /mnt1 /media/u/My\\040Drive rw,noatime master:1 shared:7 - vfat /dev/sdb1 rw\n"
                             "37 1 0:50 / /mnt/share rw - fuse.sshfs user@host:/home rw\n"
                             "not a mount line\n"
                             "38 1 0:51 / relative rw - tmpfs none rw\n";
    const QList<Platform::MountEntry> entries = Platform::parseMountInfo(table);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].mountPoint, "/proc");
    EXPECT_EQ(entries[1].mountPoint, "/media/u/My Drive");
    EXPECT_EQ(entries[1].type, "vfat");
    EXPECT_EQ(entries[1].device, "/dev/sdb1");
    EXPECT_EQ(entries[2].mountPoint, "/mnt/share");
    EXPECT_EQ(entries[2].type, "fuse.sshfs");
}

// A share elsewhere that does not answer (a stale network mount, a hung
// file system in user space) is never asked: drives still come and go.
TEST(VolumeWatcher, NeverAsksAMountThatIsNoDrive)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString parent = dir.path() + QStringLiteral("/media/u");
    ASSERT_TRUE(QDir().mkpath(parent + QStringLiteral("/USB")));
    ASSERT_TRUE(QDir().mkpath(parent + QStringLiteral("/Card")));
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/net/share")));
    const QString table = dir.path() + QStringLiteral("/mountinfo");
    const QString share = dir.path() + QStringLiteral("/net/share");
    writeMountTable(table,
                    {{share, QStringLiteral("nfs4")}, {parent + QStringLiteral("/USB"), QStringLiteral("vfat")}});
    HungMounts hung(dir.path() + QStringLiteral("/net"));
    useSystemVolumes(table, parent, std::chrono::milliseconds(2500));

    QStringList events;
    {
        Platform::VolumeWatcher watcher(std::chrono::milliseconds(10));
        writeDownEvents(watcher, events);
        // The first reading is taken and compared before anything changes.
        ASSERT_TRUE(Tasks::utilityPool().waitForDone(10000));
        QCoreApplication::processEvents();
        writeMountTable(table,
                        {{share, QStringLiteral("nfs4")},
                         {parent + QStringLiteral("/USB"), QStringLiteral("vfat")},
                         {parent + QStringLiteral("/Card"), QStringLiteral("exfat")}});
        ASSERT_TRUE(waitUntil([&] { return events.contains("+" + parent + "/Card"); }))
            << events.join(u' ').toStdString();
    }
    EXPECT_EQ(hung.heldCount(), 0);
    EXPECT_TRUE(hung.windowThreadQuestions().isEmpty());
    for (const QString& path : hung.asked())
        EXPECT_FALSE(path.startsWith(share)) << path.toStdString();
    EXPECT_TRUE(hung.asked().contains(parent + QStringLiteral("/Card")));
}

// A drive that does not answer holds a reading no longer than the deadline,
// is asked once however many readings follow, and the end of the process
// does not wait for the question still in flight.
TEST(VolumeWatcher, ADriveThatDoesNotAnswerHoldsNeitherTheReadingsNorTheEnd)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString parent = dir.path() + QStringLiteral("/media/u");
    const QString usb = parent + QStringLiteral("/USB");
    const QString card = parent + QStringLiteral("/Card");
    ASSERT_TRUE(QDir().mkpath(usb));
    ASSERT_TRUE(QDir().mkpath(card));
    const QString table = dir.path() + QStringLiteral("/mountinfo");
    writeMountTable(table, {{usb, QStringLiteral("vfat")}});
    HungMounts hung(usb);
    const std::chrono::milliseconds deadline(250);
    useSystemVolumes(table, parent, deadline);

    QStringList events;
    {
        Platform::VolumeWatcher watcher(std::chrono::milliseconds(10));
        writeDownEvents(watcher, events);
        ASSERT_TRUE(hung.waitUntilHeld());

        // Each reading waits for the drive until the deadline and goes on
        // without it: a card put in meanwhile is told within a few readings.
        writeMountTable(table, {{usb, QStringLiteral("vfat")}, {card, QStringLiteral("exfat")}});
        QElapsedTimer told;
        told.start();
        ASSERT_TRUE(waitUntil([&] { return events.contains("+" + card); })) << events.join(u' ').toStdString();
        EXPECT_LT(told.elapsed(), 10 * deadline.count());
        // Listed as the table names it while it does not answer.
        writeMountTable(table, {{card, QStringLiteral("exfat")}});
        ASSERT_TRUE(waitUntil([&] { return events.contains("-" + usb); })) << events.join(u' ').toStdString();
        EXPECT_EQ(hung.heldCount(), 1);
    }
    // As the application ends: the watcher is gone, its question to the
    // drive is still in flight, and nothing else runs.
    QElapsedTimer ending;
    ending.start();
    EXPECT_EQ(Tasks::settle(20000), Tasks::Settled::drivesNotAnswering);
    EXPECT_LT(ending.elapsed(), 2000);
    EXPECT_TRUE(hung.windowThreadQuestions().isEmpty());
}
