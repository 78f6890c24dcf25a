#include "tools/bench/Bench.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMap>
#include <QRegularExpression>
#include <QTextStream>

#include <memory>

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

void printUsage(QTextStream& out)
{
    out << "usage: tw-bench <command> ...\n"
        << "  Each command measures one path and prints one JSON line of figures.\n";
    for (auto it = registry().cbegin(); it != registry().cend(); ++it)
        out << "  tw-bench " << it->usage << "\n";
}

// The options a command's usage names, each with whether a value follows it
// ("--records N", "--home <mail home>") or not ("--list").
QMap<QString, bool> optionsIn(const QString& usage)
{
    static const QRegularExpression option(QStringLiteral(R"((--[a-z][a-z-]*)(\s+(?:<[^>]*>|[A-Z][A-Z,.\[\]]*))?)"));
    QMap<QString, bool> options;
    for (const QRegularExpressionMatch& match : option.globalMatch(usage))
        options.insert(match.captured(1), match.hasCaptured(2));
    return options;
}

// An argument that looks like an option the command does not name; empty when
// every one is known. Values of known options are never taken for options.
QString unknownOption(const QStringList& arguments, const QString& usage)
{
    const QMap<QString, bool> options = optionsIn(usage);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (!argument.startsWith(QLatin1Char('-')))
            continue;
        if (!options.contains(argument))
            return argument;
        if (options.value(argument))
            ++i;
    }
    return {};
}

bool asksForHelp(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"));
}

} // namespace

BenchCommand::BenchCommand(const char* name, const char* usage, Run run)
{
    registry().insert(QString::fromUtf8(name), Entry{QString::fromUtf8(usage), std::move(run)});
}

int main(int argc, char** argv)
{
    // The page benches draw their widgets offscreen; every other command
    // needs no more than the core application.
    bool drawsWidgets = argc > 1
        && (qstrcmp(argv[1], "scan-results") == 0 || qstrcmp(argv[1], "reading") == 0
            || qstrcmp(argv[1], "confirm") == 0);
    for (int i = 2; argc > 1 && qstrcmp(argv[1], "library") == 0 && i < argc; ++i)
        drawsWidgets = drawsWidgets || qstrcmp(argv[i], "--view") == 0;
    if (drawsWidgets && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::unique_ptr<QCoreApplication> application =
        drawsWidgets ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // Nothing is measured or made until every argument is understood.
    if (arguments.isEmpty() || !registry().contains(arguments.first())) {
        if (!arguments.isEmpty() && asksForHelp({arguments.first()})) {
            QTextStream out(stdout);
            printUsage(out);
            return 0;
        }
        QTextStream err(stderr);
        if (!arguments.isEmpty())
            err << "tw-bench: unknown command " << arguments.first() << "\n";
        printUsage(err);
        return 2;
    }
    const Entry entry = registry().value(arguments.takeFirst());
    if (asksForHelp(arguments)) {
        QTextStream(stdout) << "usage: tw-bench " << entry.usage << "\n";
        return 0;
    }
    if (const QString unknown = unknownOption(arguments, entry.usage); !unknown.isEmpty()) {
        QTextStream(stderr) << "tw-bench: unknown option " << unknown << "\n"
                            << "usage: tw-bench " << entry.usage << "\n";
        return 2;
    }
    return entry.run(arguments);
}
