#pragma once

#include "records/CorvaneModels.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

// One library as the library store published it: the archived entries, the
// base ids they archive and what is derived from them where they were built.
// Never changed once published; shared by pointer, so handing it to the
// derived stores copies nothing. Each snapshot made has a version of its own,
// larger than every earlier one: two holders of the same version hold the
// same library.
struct LibrarySnapshot {
    QList<ArchivedEntry> entries;
    // The first entry of each base id (positions in entries).
    QHash<QString, qsizetype> entryByBaseID;
    QSet<QString> baseIDs;
    // OriginalPresence::signature of the entries.
    QString presenceSignature;
    // The archived copies' sizes summed (ArchiveLibraryLoading::archivedBytes).
    qint64 archivedBytes = 0;
    quint64 version = 0;

    std::optional<ArchivedEntry> entryForBaseID(const QString& baseID) const;
};

using SharedLibrary = std::shared_ptr<const LibrarySnapshot>;

namespace LibrarySnapshots {

// Publishes `contents` under a new version. The last holder to let go of a
// snapshot frees it on the utility pool: freeing 100,000 entries holds the
// GUI thread for a visible moment.
SharedLibrary make(LibrarySnapshot contents);
// The empty library, version 0, whose presence signature is `presenceSignature`.
SharedLibrary empty(const QString& presenceSignature);

} // namespace LibrarySnapshots
