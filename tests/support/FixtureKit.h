#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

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

// Files that are not what their names say, for tests of code that must not
// trust a name: a symbolic link at `path` naming `target`, a FIFO nobody
// writes to, and a file of `size` bytes (starting with `start`) that takes no
// room on disk. Each fails the current test when it cannot be made.
void makeLink(const QString& target, const QString& path);
void makeFifo(const QString& path);
void makeSparseFile(const QString& path, qint64 size, const QByteArray& start = {});

// Runs `body` in a forked child that is bound by permission bits as any user
// is (as root: without the capabilities that override them), so a file at
// mode 000 or another user's file at 0600 cannot be opened; CI runs as root.
// The answer is what the body returned (its problems, empty when none), or
// why the child did not end well; none where such a child cannot be made
// (root on a system without capabilities).
std::optional<QString> inChildBoundByPermissions(const std::function<QString()>& body);

// Runs `test` (a disabled test of this test binary) in a process of its own
// with `variable` set to `value`, and kills it without warning once it has
// written the line "ready", as a crash or a power cut would end it. Empty
// when it was ended so; otherwise what went wrong.
QString killChildTestWhenReady(const char* test, const char* variable, const QString& value);

} // namespace Fixtures
