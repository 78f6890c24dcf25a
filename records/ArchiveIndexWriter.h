#pragma once

#include "records/CorvaneModels.h"

#include <QByteArray>

// Writes an archive index ("archive-index.json") straight from its records,
// byte for byte as the pretty layout of its JSON tree (PrettyJson, "/" left
// unescaped) writes it. A run saves its index every few seconds, and a tree
// of tens of thousands of records cost more to build and free than to write.
namespace ArchiveIndexWriter {

QByteArray write(const EmailArchiveIndex& index);

} // namespace ArchiveIndexWriter
