/*
 * Installs a volume source for the whole process that computes the free space of the private
 * temporary folder and passes other questions to the system's source. Each query subtracts the
 * current file sizes from a capacity shared with the fixture, so nothing is cached.
 */
#include "support/SmallTemporaryFolder.h"

#include "platform/Paths.h"
#include "platform/Volumes.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace Fixtures {

namespace {

class SmallTemporaryVolumes final : public Platform::VolumeSource {
public:
    explicit SmallTemporaryVolumes(std::shared_ptr<std::atomic<qint64>> capacity)
        : m_capacity(std::move(capacity))
        , m_system(Platform::makeSystemVolumes())
    {
    }

    QStringList volumeParents() const override { return m_system->volumeParents(); }
    QList<Platform::MountedVolume> mountedVolumes() const override { return m_system->mountedVolumes(); }
    std::optional<Platform::VolumeFlags> volumeFlags(const QString& path) const override
    {
        return m_system->volumeFlags(path);
    }
    std::optional<qint64> availableBytes(const QString& path) const override
    {
        const QString folder = Platform::privateTemporaryDirectory();
        // The added slash keeps a sibling out: with folder /tmp/a, the path /tmp/ab goes to the
        // system. An empty folder name would otherwise match every absolute path.
        if (folder.isEmpty() || (path != folder && !path.startsWith(folder + QLatin1Char('/'))))
            return m_system->availableBytes(path);
        // Files may outgrow a lowered capacity: 100 less 130 held gives 0, not -30.
        return std::max<qint64>(0, m_capacity->load() - SmallTemporaryFolder::bytesHeld());
    }
    std::optional<QString> fileSystemType(const QString& path) const override { return m_system->fileSystemType(path); }
    bool pathExists(const QString& path) const override { return m_system->pathExists(path); }
    std::optional<bool> mountedReadOnly(const QString& path) const override { return m_system->mountedReadOnly(path); }

private:
    // Shared with the fixture, so setCapacity reaches this object after it has been handed over;
    // being atomic, it may be read on another thread meanwhile.
    std::shared_ptr<std::atomic<qint64>> m_capacity;
    std::unique_ptr<Platform::VolumeSource> m_system;
};

} // namespace

SmallTemporaryFolder::SmallTemporaryFolder(qint64 capacity)
    : m_capacity(std::make_shared<std::atomic<qint64>>(capacity))
{
    Platform::setVolumes(std::make_unique<SmallTemporaryVolumes>(m_capacity));
}

SmallTemporaryFolder::~SmallTemporaryFolder()
{
    Platform::setVolumes(nullptr);
}

qint64 SmallTemporaryFolder::bytesHeld()
{
    qint64 bytes = 0;
    const QString folder = Platform::privateTemporaryDirectory();
    // Counts file lengths directly in the folder, hidden ones included; files in subfolders are
    // not added.
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        bytes += file.size();
    return bytes;
}

} // namespace Fixtures
