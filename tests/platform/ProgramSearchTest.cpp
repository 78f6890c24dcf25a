// A command named without a slash is found on PATH as the shell finds it.
#include "platform/ProgramSearch.h"

#include "support/FixtureKit.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace {

// Replaces PATH for the object's lifetime and puts the former state back on destruction. An unset
// PATH (nullopt) and an empty one stay distinct. The environment is process-wide, so instances
// must nest.
class ScopedPath {
public:
    // The former value is captured in the initialiser, before the body overwrites it.
    explicit ScopedPath(const std::optional<QByteArray>& path)
        : m_previous(qEnvironmentVariableIsSet("PATH") ? std::optional(qgetenv("PATH")) : std::nullopt)
    {
        set(path);
    }
    ~ScopedPath() { set(m_previous); }

private:
    static void set(const std::optional<QByteArray>& path)
    {
        if (path)
            qputenv("PATH", *path);
        else
            qunsetenv("PATH");
    }

    std::optional<QByteArray> m_previous;
};

} // namespace

TEST(ProgramSearch, ABareNameIsTheFirstFileOnPathTheShellWouldRun)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString a = root.path() + QStringLiteral("/a");
    // The space in the folder name shows that PATH entries are split at colons only.
    const QString b = root.path() + QStringLiteral("/b b");
    const QString here = root.path() + QStringLiteral("/here");
    for (const QString& folder : {a, b, here})
        ASSERT_TRUE(QDir().mkpath(folder));
    // The mode is set explicitly after writing, so whether a file may run depends on the flag
    // alone; without it no execute bit is left for anyone.
    const auto program = [](const QString& path, bool mayRun) {
        Fixtures::writeFile(path, "#!/bin/sh\nexit 0\n");
        QFile::setPermissions(path,
                              mayRun ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                     : QFile::ReadOwner | QFile::WriteOwner);
    };
    program(a + QStringLiteral("/both"), true);
    program(b + QStringLiteral("/both"), true);
    // Folders normally carry execute bits too, so a check of permissions alone would stop here
    // instead of reaching the file in b.
    ASSERT_TRUE(QDir().mkpath(a + QStringLiteral("/folder-first")));
    program(b + QStringLiteral("/folder-first"), true);
    program(a + QStringLiteral("/may-not-run-first"), false);
    program(b + QStringLiteral("/may-not-run-first"), true);
    program(b + QStringLiteral("/may-not-run"), false);
    program(here + QStringLiteral("/in-the-current-folder"), true);
    // The link's own path in a is the expected result, not its target in b.
    ASSERT_TRUE(QFile::link(b + QStringLiteral("/both"), a + QStringLiteral("/linked")));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(here));
    // Declared after root, so it runs first: the process leaves the temporary folder before that
    // is deleted, also when a later assertion returns early.
    const auto back = qScopeGuard([&] { QDir::setCurrent(previous); });

    const QByteArray path = QFile::encodeName(a + u':' + b);
    struct Case {
        const char* name;
        QString command;
        std::optional<QByteArray> path;
        // Holds nullopt where the search must give no result, which differs from an empty string.
        std::optional<QString> found;
    };
    // With path as "a:b b", may-not-run-first skips a's copy and gives b's, while may-not-run has
    // no runnable copy and gives b's anyway. Prefixing ':' puts an empty entry before a; appending
    // it puts one after b.
    const Case cases[] = {
        {"the first folder that holds it", QStringLiteral("both"), path, a + QStringLiteral("/both")},
        {"a folder of that name is passed by", QStringLiteral("folder-first"), path,
         b + QStringLiteral("/folder-first")},
        {"a file that may not run is passed by for one that may", QStringLiteral("may-not-run-first"), path,
         b + QStringLiteral("/may-not-run-first")},
        {"only a file that may not run: that one, which will not start", QStringLiteral("may-not-run"), path,
         b + QStringLiteral("/may-not-run")},
        {"a link to a program", QStringLiteral("linked"), path, a + QStringLiteral("/linked")},
        {"on no folder", QStringLiteral("nowhere"), path, std::nullopt},
        {"the current folder is not searched unless PATH says so", QStringLiteral("in-the-current-folder"), path,
         std::nullopt},
        {"an empty entry is the current folder", QStringLiteral("in-the-current-folder"), ':' + path,
         here + QStringLiteral("/in-the-current-folder")},
        {"an empty entry at the end too", QStringLiteral("in-the-current-folder"), path + ':',
         here + QStringLiteral("/in-the-current-folder")},
        {"a name with a slash is a path, no command", QStringLiteral("./in-the-current-folder"), ':' + path,
         std::nullopt},
        {"an empty name", QString(), path, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew each round, so the former PATH is back before the next case sets its own.
        const ScopedPath scoped(c.path);
        EXPECT_EQ(Platform::programOnPath(c.command), c.found);
    }
    // Without PATH, the system's default path, as execvp searches it.
    const ScopedPath none(std::nullopt);
    const std::optional<QString> shell = Platform::programOnPath(QStringLiteral("sh"));
    // Stops the test here when nothing was found, since the next line dereferences the result.
    ASSERT_TRUE(shell.has_value());
    EXPECT_TRUE(*shell == QLatin1String("/bin/sh") || *shell == QLatin1String("/usr/bin/sh")) << qPrintable(*shell);
}
