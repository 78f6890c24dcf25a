#pragma once

#include <QStringList>

#include <functional>

// tw-bench subcommands. Each lives in its own file and registers itself with a
// static BenchCommand, so adding one never touches the driver:
//   static const BenchCommand command{"scan", "scan <home>", runScanBench};
// A command prints one JSON line of figures to standard output and returns the
// process exit code.
struct BenchCommand {
    using Run = std::function<int(const QStringList& arguments)>;
    BenchCommand(const char* name, const char* usage, Run run);
};
