#pragma once

#include <QString>

#include <optional>

class QProcess;

namespace Fixtures {

// A started child test process, waited for up to limitMs (killed then): what
// it wrote, and whether it ended having passed its one test.
struct ChildTestRun {
    bool ended = false;
    bool passed = false;
    QString output;
};
ChildTestRun finishChildTest(QProcess& child, int limitMs);

// Runs `test` (a disabled test of this test binary) in a process of its own,
// in a mount namespace of its own, where what it mounts is seen by that
// process alone; the test prints `madeLine` once its mount is made. Empty
// when the test passed there, else its output; none where no such mount can
// be made here (no `unshare`, no right to make a namespace or to mount: the
// line never came).
std::optional<QString> runChildTestInOwnMountNamespace(const char* test, const char* madeLine);

} // namespace Fixtures
