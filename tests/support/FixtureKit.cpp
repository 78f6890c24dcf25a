#include "support/FixtureKit.h"

namespace Fixtures {

QString sourceDirectory()
{
    return QStringLiteral(TARNWICK_SOURCE_DIR);
}

} // namespace Fixtures
