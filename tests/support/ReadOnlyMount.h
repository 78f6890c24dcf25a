#pragma once

#include <QString>

#include <optional>

namespace Fixtures {

// Runs `test` (a disabled test of this test binary) in a process of its own,
// in a mount namespace of its own where `folder` is bind-mounted read-only
// onto itself, with `variable` set to the folder: a read-only mount as a
// drive mounted so makes it, seen by that process alone. Empty when the test
// passed there, else its output; none where no such mount can be made here
// (no `unshare`, or no right to mount).
std::optional<QString> runChildTestOnReadOnlyBind(const char* test, const char* variable, const QString& folder);

} // namespace Fixtures
