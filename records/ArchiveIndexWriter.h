#pragma once

#include "records/CorvaneModels.h"

#include <QByteArray>

// Writes an archive index ("archive-index.json") straight from its records,
// byte for byte as the pretty layout of its JSON tree (PrettyJson, "/" left
// unescaped) writes it. A run saves its index every few seconds, and a tree
// of tens of thousands of records cost more to build and free than to write.
namespace ArchiveIndexWriter {

QByteArray write(const EmailArchiveIndex& index);

// Appends one record as the compact dump() of its JSON tree writes it (keys
// sorted, no blanks, "/" unescaped): a run notes every copy it verifies in
// its journal this way.
void appendCompactRecord(QByteArray& out, const ArchivedEmailRecord& record);

} // namespace ArchiveIndexWriter
