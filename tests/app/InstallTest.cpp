// Tarnwick installed as a package would install it (cmake --install into a
// prefix of the test's own): the program, its message worker where it finds
// it, and the desktop entry and icon where desktops look for them.
#include "app/FinishedProcess.h"

#include "worker/MailWorkerClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(Install, AnInstallIntoATemporaryPrefixRuns)
{
    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    if (cmake.isEmpty())
        GTEST_SKIP() << "cmake is not installed";
    QTemporaryDir root;
    // A blank in the prefix: the desktop entry has to quote the program's path.
    const QString prefix = root.path() + QStringLiteral("/install prefix");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DESTDIR"));
    const Finished installed = runToEnd(
        cmake, {QStringLiteral("--install"), QStringLiteral(TARNWICK_BINARY_DIR), QStringLiteral("--prefix"), prefix},
        environment);
    ASSERT_EQ(installed.exitCode, 0) << installed.out.toStdString() << installed.err.toStdString();

    // The program alone in bin/; the worker with the program's data.
    const QString program = prefix + QStringLiteral("/bin/tarnwick");
    EXPECT_EQ(QDir(prefix + QStringLiteral("/bin")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList {QStringLiteral("tarnwick")});
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    const QString worker = prefix + QStringLiteral("/share/tarnwick/mail_worker.py");
    EXPECT_EQ(readFile(worker), readFile(QStringLiteral(TARNWICK_SOURCE_DIR "/worker/mail_worker.py")));
    EXPECT_EQ(readFile(prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/tarnwick.svg")),
              readFile(QStringLiteral(TARNWICK_SOURCE_DIR "/ui/kit/appicon/tarnwick.svg")));
    const QString entry = prefix + QStringLiteral("/share/applications/tarnwick.desktop");
    EXPECT_TRUE(readFile(entry).contains(("\nExec=\"" + program + "\" %u\n").toUtf8()))
        << readFile(entry).toStdString();
    if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
        const Finished validated = runToEnd(QStringLiteral("desktop-file-validate"), {entry}, environment);
        EXPECT_EQ(validated.exitCode, 0) << validated.out.toStdString();
        EXPECT_EQ(validated.out, QString());
    }

    // The installed program runs (without a display it could open no window).
    QProcessEnvironment headless = environment;
    headless.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    headless.remove(QStringLiteral("DISPLAY"));
    headless.remove(QStringLiteral("WAYLAND_DISPLAY"));
    const Finished help = runToEnd(program, {QStringLiteral("--help")}, headless);
    EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("usage: tarnwick"))) << help.out.toStdString();

    // The program finds the installed worker from its own folder, and it answers.
    EXPECT_EQ(MailWorkerClient::workerScriptBeside(prefix + QStringLiteral("/bin")), worker);
    const QString message = root.path() + QStringLiteral("/message.eml");
    {
        QFile file(message);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("From: a@example.com\r\nSubject: hello\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                   "你好，这是安装后的邮件处理程序。\r\n");
    }
    MailWorkerClient::setWorkerScriptOverride(worker);
    QString preview;
    try {
        preview = MailWorkerClient::previewText(message);
    } catch (const MailWorkerClient::WorkerError& error) {
        ADD_FAILURE() << error.what();
    }
    MailWorkerClient::setWorkerScriptOverride({});
    EXPECT_TRUE(preview.contains(QStringLiteral("安装后的邮件处理程序"))) << preview.toStdString();
}
