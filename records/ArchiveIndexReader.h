#pragma once

#include "records/CorvaneModels.h"

#include <QByteArray>

// Reads an archive index ("archive-index.json" or the application's copy of
// one) and the library's snapshot straight into their records. A library of 100,000 archived messages is
// tens of megabytes of JSON: building the whole JSON tree first and then
// copying every member out of it took most of a library load and twice the
// memory. The document rules are the shared coder's (JsonCoding): unknown
// keys are ignored, an optional member that is null or missing is absent, a
// required member that is missing or null, a value of the wrong type or a
// malformed date fails the whole document. Failures are thrown as
// nlohmann::json::exception, as the shared coder's are.
namespace ArchiveIndexReader {

EmailArchiveIndex read(const QByteArray& bytes);

// The library's snapshot ("archive-library-snapshot.json") by the same rules.
ArchiveLibrarySnapshot readLibrarySnapshot(const QByteArray& bytes);

} // namespace ArchiveIndexReader
