#pragma once

#include <QByteArray>
#include <QString>

// Helpers shared by every test suite.
namespace Fixtures {

// The folder of the source tree (for test data shipped with the project).
QString sourceDirectory();

// The whole content of a file; empty when it cannot be read.
QByteArray readFile(const QString& path);

// Writes the bytes as the whole file, making missing parent folders; fails
// the current test when it cannot.
void writeFile(const QString& path, const QByteArray& bytes);

// For a child process that must run short of memory: caps its address space
// `headroom` bytes above what it uses now. False when the use cannot be
// measured (then there is nothing to prove).
bool capAddressSpace(qint64 headroom);

} // namespace Fixtures
