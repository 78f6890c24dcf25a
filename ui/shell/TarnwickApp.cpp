#include "ui/shell/TarnwickApp.h"

#include "ui/shell/CorvaneAppDelegate.h"
#include "ui/shell/CorvaneURLHandler.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/SingleInstance.h"

#include "ui/kit/Keyboard.h"
#include "ui/kit/Style.h"
#include "ui/kit/Translations.h"

#include "records/CorvaneLogs.h"

#include "platform/Localization.h"
#include "platform/Paths.h"
#include "platform/SessionBus.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


void resetDiagnosticLogsAtLaunch()
{
    // The performance log's reset is queued with its writes, so this first
    // mark lands in the emptied file; the start-up reset creates the file
    // that every later start-up mark appends to.
    MailPerformanceLog::reset();
    ArchiveLibraryStartupLog::reset();
    ArchiveLibraryStartupLog::mark(QStringLiteral("applicationWillFinishLaunching reset logs"));
}

namespace {

// The terminal gets one line per start, on standard error: that the window is
// open, that a running instance took over, or why nothing started. Everything
// else the application says is a diagnostic and goes to standard output.
void tellTerminal(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// Qt's own warnings ("propagateSizeHints", a missing runtime folder) are
// diagnostics: they join the tagged lines on standard output.
void qtMessagesToStandardOutput(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray bytes = QStringLiteral("[Qt] %1\n").arg(qFormatLogMessage(type, context, message)).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    if (type == QtFatalMsg) {
        std::fflush(stdout);
        std::abort();
    }
}

// A TARNWICK_HOME that names no folder is a typing mistake: starting on it
// would ask for access to a mail store that is not there, and one that cannot
// be read would show an empty store as if it held no mail. Empty when the home
// is fine.
QString homeProblem()
{
    const QString home = qEnvironmentVariable("TARNWICK_HOME");
    if (home.isEmpty())
        return {};
    const QByteArray path = QFile::encodeName(home);
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return L("Tarnwick 没有启动：TARNWICK_HOME 指向的文件夹不存在：%@", home);
        return L("Tarnwick 没有启动：TARNWICK_HOME 指向的文件夹无法读取：%@", home);
    }
    if (!S_ISDIR(info.st_mode))
        return L("Tarnwick 没有启动：TARNWICK_HOME 指向的不是文件夹：%@", home);
    DIR* folder = ::opendir(path.constData());
    if (!folder || ::access(path.constData(), R_OK | X_OK) != 0) {
        if (folder)
            ::closedir(folder);
        return L("Tarnwick 没有启动：TARNWICK_HOME 指向的文件夹无法读取：%@", home);
    }
    ::closedir(folder);
    return {};
}

// Qt asks for its runtime folder while it starts; without XDG_RUNTIME_DIR it
// warns on every start, a second one that only hands over too, and makes a
// folder of its own in the shared temporary folder. It is lent the private
// folder the instance socket uses instead.
void lendRuntimeFolder()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    const QString folder = SingleInstance::privateSocketFolder();
    if (!folder.isEmpty())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
}

int quitPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &byte, 1);
}

// Ctrl+C or a kill ends the event loop as the Quit item does, so the instance
// socket and the temporary folder are removed on the way out. A second signal
// while the application settles ends it at once.
void quitOnTerminationSignals(QObject* context)
{
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [notifier] {
        char bytes[16];
        while (::read(quitPipe[0], bytes, sizeof bytes) > 0) {
        }
        notifier->setEnabled(false);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        QApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

const char usageText[] = "usage: tarnwick [brisklet://open?path=<folder>]\n"
                         "  Starts Tarnwick's window on the mail store of this home (a running window\n"
                         "  comes to the front instead, and takes the link over).\n"
                         "  --help  this text\n"
                         "  Qt's own options (-session, -platform, -style, -reverse …) go to Qt.\n"
                         "  Environment: TARNWICK_HOME (the home folder to read), TARNWICK_PYTHON (the\n"
                         "  Python 3 for the message worker), TARNWICK_APP_SUPPORT (the application folder).\n";

// The start-line options Qt reads (QCoreApplication, QGuiApplication,
// QApplication and the X11 platform), with one dash or two, alone or with
// "=value". They are only known here to pass them by before Qt is started:
// what Qt takes is what QApplication removes from the start line.
constexpr std::string_view qtOptionNames = " platform platformpluginpath platformtheme plugin qwindowgeometry"
                                           " geometry qwindowtitle title qwindowicon icon reverse session testability"
                                           " style stylesheet widgetcount qdevel qdebug qmljsdebugger display name"
                                           " visual dograb nograb sync ";

bool isQtOptionName(const char* argument)
{
    if (argument[0] != '-')
        return false;
    const std::string_view name(argument + (argument[1] == '-' ? 2 : 1));
    const std::string_view bare = name.substr(0, name.find('='));
    return !bare.empty() && qtOptionNames.find(std::string(" ").append(bare).append(" ")) != std::string_view::npos;
}

bool isSchemeLink(const char* argument)
{
    return std::strncmp(argument, CorvaneURLHandler::scheme, std::strlen(CorvaneURLHandler::scheme)) == 0
        && argument[std::strlen(CorvaneURLHandler::scheme)] == ':';
}

// The Finder of older macOS releases names the process it started.
bool isProcessSerialNumber(const char* argument)
{
    return std::strncmp(argument, "-psn_", 5) == 0;
}

enum class StartRequest { window, help, unknownOption, unexpectedWord };

// What the start line asks, read before anything is made: an option the
// program does not know is refused as the tools refuse theirs, rather than
// opening a window (which, without a display, aborts after making folders).
// Before Qt has read the start line, a word Qt may take (one of its options,
// or the word after one, which may be its value) is passed by; once
// QApplication has removed what it takes, nothing but links may be left.
StartRequest startRequest(int argc, char** argv, bool qtHasRead, const char** refused)
{
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0)
            return StartRequest::help;
        if (isSchemeLink(argument) || isProcessSerialNumber(argument))
            continue;
        if (!qtHasRead && (isQtOptionName(argument) || (argument[0] != '-' && i > 1 && isQtOptionName(argv[i - 1]))))
            continue;
        *refused = argument;
        return argument[0] == '-' ? StartRequest::unknownOption : StartRequest::unexpectedWord;
    }
    return StartRequest::window;
}

// Usage and status 2 for what the start line asks that the program does not
// take; nothing when it asks for the window.
std::optional<int> refuseOrAnswer(int argc, char** argv, bool qtHasRead)
{
    const char* refused = nullptr;
    switch (startRequest(argc, argv, qtHasRead, &refused)) {
    case StartRequest::help:
        std::fputs(usageText, stdout);
        return 0;
    case StartRequest::unknownOption:
        std::fprintf(stderr, "tarnwick: unknown option %s\n", refused);
        std::fputs(usageText, stderr);
        return 2;
    case StartRequest::unexpectedWord:
        std::fprintf(stderr, "tarnwick: unexpected argument %s\n", refused);
        std::fputs(usageText, stderr);
        return 2;
    case StartRequest::window:
        break;
    }
    return std::nullopt;
}

QStringList schemeLinks(const QStringList& arguments)
{
    QStringList links;
    const QString prefix = QLatin1String(CorvaneURLHandler::scheme) + QLatin1Char(':');
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i].startsWith(prefix))
            links << arguments[i];
    }
    return links;
}

} // namespace

int runTarnwickApp(int argc, char** argv)
{
    if (const std::optional<int> status = refuseOrAnswer(argc, argv, false))
        return *status;
    if (const QString problem = homeProblem(); !problem.isEmpty()) {
        tellTerminal(problem);
        return 1;
    }
    // Standard output is often a log file: a line there as soon as it is written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qInstallMessageHandler(qtMessagesToStandardOutput);
    // Before Qt's platform integration, which may ask for the session bus
    // and the runtime folder.
    Platform::keepFromStartingASessionBus();
    lendRuntimeFolder();
    QApplication application(argc, argv);
    // Qt took its own options off the start line (a desktop restoring its
    // session passes -session): what is left is the program's.
    if (const std::optional<int> status = refuseOrAnswer(argc, argv, true))
        return *status;
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QApplication::setApplicationDisplayName(QStringLiteral("Brisklet"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tarnwick"));

    int result = 0;
    {
        const QStringList links = schemeLinks(QApplication::arguments());
        SingleInstance instance;
        if (!instance.start(links)) {
            tellTerminal(links.isEmpty() ? L("Tarnwick 已在运行：已把它的窗口带到最前面。")
                                         : L("Tarnwick 已在运行：已把链接交给它，并把它的窗口带到最前面。"));
            return 0;
        }
        quitOnTerminationSignals(&application);
        // Folders of earlier runs that ended without cleaning up (a crash, a
        // kill) would otherwise pile up with the worker's files in them.
        Platform::removeStaleTemporaryDirectories(QDir::tempPath());

        CorvaneAppDelegate delegate;
        delegate.applicationWillFinishLaunching();
        Style::install(application);
        Translations::installQtChinese(application);
        Keyboard::install(application);

        MainWindow window;
        QObject::connect(&instance, &SingleInstance::requestReceived, &delegate, &CorvaneAppDelegate::handleRequest);
        window.show();
        tellTerminal(L("Tarnwick 的窗口已打开。"));
        delegate.applicationDidFinishLaunching(&window);
        for (const QString& link : links)
            QTimer::singleShot(0, &delegate, [&delegate, link] { delegate.handleURL(link); });
        result = QApplication::exec();
    }
    return result;
}
