// A trivial command that shows the driver works; real figures come from the
// scan, archive and search commands.
#include "tools/bench/Bench.h"

#include <QElapsedTimer>
#include <QTextStream>

namespace {

int runNoop(const QStringList&)
{
    QElapsedTimer timer;
    timer.start();
    QTextStream(stdout) << "{\"command\":\"noop\",\"seconds\":" << timer.nsecsElapsed() / 1e9 << "}\n";
    return 0;
}

const BenchCommand command{"noop", "noop", runNoop};

} // namespace
