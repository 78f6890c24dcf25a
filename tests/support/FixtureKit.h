#pragma once

#include <QString>

// Helpers shared by every test suite.
namespace Fixtures {

// The folder of the source tree (for test data shipped with the project).
QString sourceDirectory();

} // namespace Fixtures
