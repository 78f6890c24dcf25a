#pragma once

#include "records/CorvaneModels.h"

#include <QByteArray>

#include <optional>

// Reads an archive index ("archive-index.json" or the application's copy of
// one) and the library's snapshot straight into their records. A library of 100,000 archived messages is
// tens of megabytes of JSON: building the whole JSON tree first and then
// copying every member out of it took most of a library load and twice the
// memory. The document rules are the shared coder's (JsonCoding): unknown
// keys are ignored, an optional member that is null or missing is absent, a
// required member that is missing or null, a value of the wrong type or a
// malformed date fails the whole document. Failures are thrown as
// nlohmann::json::exception, as the shared coder's are. A large document's
// long list is decoded in parallel on the user pool (safe inside a task of
// that pool); results and failures are those of the serial reading.
namespace ArchiveIndexReader {

EmailArchiveIndex read(const QByteArray& bytes);

// An index read as the library's entries of the location at `rootPath`: each
// record is decoded straight into its entry, so a library of 300,000 records
// is not held twice (once as records, once as entries) while it is built.
// The index holds the document's dates and no records. Same rules and
// failures as read.
struct IndexEntries {
    EmailArchiveIndex index;
    QList<ArchivedEntry> entries;
};
IndexEntries readEntries(const QByteArray& bytes, const QString& rootPath);

// The library's snapshot ("archive-library-snapshot.json") by the same rules.
ArchiveLibrarySnapshot readLibrarySnapshot(const QByteArray& bytes);

// The two ways of reading on their own, for the tests that hold the parallel
// one to the serial one. The parallel one gives null where it does not apply
// (a small document, one its cut does not understand) and throws where any
// part of the document fails, not necessarily what the serial one throws.
namespace detail {
EmailArchiveIndex readSerially(const QByteArray& bytes);
ArchiveLibrarySnapshot readLibrarySnapshotSerially(const QByteArray& bytes);
std::optional<EmailArchiveIndex> readInParallel(const QByteArray& bytes);
std::optional<ArchiveLibrarySnapshot> readLibrarySnapshotInParallel(const QByteArray& bytes);
} // namespace detail

} // namespace ArchiveIndexReader
