#include "tools/bench/Bench.h"

#include <QCoreApplication>
#include <QMap>
#include <QTextStream>

namespace {

struct Entry {
    QString usage;
    BenchCommand::Run run;
};

QMap<QString, Entry>& registry()
{
    static QMap<QString, Entry> commands;
    return commands;
}

} // namespace

BenchCommand::BenchCommand(const char* name, const char* usage, Run run)
{
    registry().insert(QString::fromUtf8(name), Entry{QString::fromUtf8(usage), std::move(run)});
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty() || !registry().contains(arguments.first())) {
        QTextStream err(stderr);
        err << "usage: tw-bench <command> ...\n";
        for (auto it = registry().cbegin(); it != registry().cend(); ++it)
            err << "  tw-bench " << it->usage << "\n";
        return 2;
    }
    const Entry entry = registry().value(arguments.takeFirst());
    return entry.run(arguments);
}
