#include "platform/Tasks.h"
#include "platform/VolumeWatcher.h"
#include "platform/Volumes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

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

} // namespace

TEST(VolumeWatcher, ReportsDrivesThatComeAndGoButNotThoseMountedAtTheStart)
{
    ScopedFakeVolumes volumes;
    volumes.fake->setMounted({volume("/media/u/Old")});
    QStringList events;
    {
        Platform::VolumeWatcher watcher(std::chrono::milliseconds(2));
        QObject::connect(&watcher, &Platform::VolumeWatcher::volumeMounted,
                         [&](const QString& path) { events << "+" + path; });
        QObject::connect(&watcher, &Platform::VolumeWatcher::volumeUnmounted,
                         [&](const QString& path) { events << "-" + path; });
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
