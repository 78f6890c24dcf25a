#pragma once

#include <QString>

namespace Fixtures {

// The folder of real mail that Python's own tests read
// ("/usr/lib/python3.<minor>/test/test_email/data", from Debian's
// libpython3.<minor>-testsuite), for whichever Python 3 is installed; the
// newest when there are several. Empty when none is installed.
QString pythonEmailCorpus();

} // namespace Fixtures
