/*
 * Gives the archive tests a closed world: fake drives, a recording workspace, in-memory
 * preferences and temporary folders. The fakes are installed as process-wide platform services by
 * constructors and taken out by destructors, so two of these objects must not overlap in time. The
 * record builder and the archive writer work together: records made by the one are passed to the
 * other, which puts them on disk as a location the state code can load.
 */
#pragma once

#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/Volumes.h"
#include "platform/Workspace.h"
#include "records/CorvaneModels.h"
#include "support/FixtureKit.h"
#include "support/ScopedAppSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace ArchiveStateTests {

// A fake volume source (drives appear as folders under `volumesParent`) and a
// workspace that only records, installed for the object's life.
class ScopedDesktop {
public:
    explicit ScopedDesktop(const QString& volumesParent)
    {
        auto fake = std::make_unique<Platform::FakeVolumes>();
        fake->parents = {volumesParent};
        // The raw pointer is taken before the move, since ownership passes to the platform layer
        // and the test still needs to reach the fake.
        volumes_ = fake.get();
        Platform::setVolumes(std::move(fake));
        auto workspace = std::make_unique<Platform::RecordingWorkspace>();
        workspace_ = workspace.get();
        Platform::setWorkspace(std::move(workspace));
        QDir().mkpath(volumesParent);
    }
    ~ScopedDesktop()
    {
        // Ends the life of the fakes as installed services; references from volumes() or
        // workspace() must not be used after this.
        Platform::setVolumes(nullptr);
        Platform::setWorkspace(nullptr);
    }
    ScopedDesktop(const ScopedDesktop&) = delete;
    ScopedDesktop& operator=(const ScopedDesktop&) = delete;

    Platform::FakeVolumes& volumes() { return *volumes_; }
    Platform::RecordingWorkspace& workspace() { return *workspace_; }

private:
    Platform::FakeVolumes* volumes_ = nullptr;
    Platform::RecordingWorkspace* workspace_ = nullptr;
};

// A test's whole world: its own application folder, empty preferences, a home
// folder, a folder where removable volumes appear and a recording workspace.
class Environment {
public:
    Environment()
    {
        Platform::setPreferences(std::make_unique<Platform::InMemoryPreferences>());
        QDir().mkpath(home());
    }
    // Fresh preferences again, so nothing a test stored reaches the next one.
    ~Environment() { Platform::setPreferences(std::make_unique<Platform::InMemoryPreferences>()); }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    QString home() const { return root_.path() + QStringLiteral("/home"); }
    QString volumesParent() const { return root_.path() + QStringLiteral("/Volumes"); }
    QString folder(const QString& relative) const
    {
        const QString path = root_.path() + u'/' + relative;
        QDir().mkpath(path);
        return path;
    }
    Platform::FakeVolumes& volumes() { return desktop_.volumes(); }
    Platform::RecordingWorkspace& workspace() { return desktop_.workspace(); }

private:
    QTemporaryDir root_;
    Fixtures::ScopedAppSupport appSupport_;
    // Declared after root_, whose path it needs, and so destroyed before the temporary folder is
    // removed.
    ScopedDesktop desktop_{root_.path() + QStringLiteral("/Volumes")};
};

// Apart from the arguments and the subject, each record is the same. sizeBytes is a fixed 10 and
// not measured: the file writeArchive puts down has 20 bytes.
inline ArchivedEmailRecord record(const QString& id, const QString& relativePath,
                                  const std::optional<QString>& messageID = std::nullopt)
{
    ArchivedEmailRecord r;
    r.id = id;
    r.messageIdentifier = messageID;
    r.subject = QStringLiteral("Subject ") + id;
    r.sender = QStringLiteral("Alice <alice@example.com>");
    r.recipients = QStringLiteral("me@example.com");
    r.date = QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
    r.mailbox = QStringLiteral("INBOX");
    r.sizeBytes = 10;
    r.emlRelativePath = relativePath;
    r.archivedAt = QDateTime(QDate(2024, 6, 1), QTime(8, 0), Qt::UTC);
    r.sourceCopyCount = 1;
    r.sourceCopiesIdentical = true;
    return r;
}

// An archive location at `root` with one ".eml" per record and its index.
EmailArchiveIndex writeArchive(const QString& root, const QList<ArchivedEmailRecord>& records,
                               const QDateTime& createdAt, bool writeFiles = true);

} // namespace ArchiveStateTests
