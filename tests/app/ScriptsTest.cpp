// The scripts of scripts/ as a newcomer and a contributor run them, with the
// programs they call (cmake, ctest, apt-get, clang-format, …) replaced by
// fakes that note each call, in a home and a build folder of the test's own.
#include "app/FinishedProcess.h"
#include "app/UnfitHomes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString sourceDir()
{
    return QStringLiteral(TARNWICK_SOURCE_DIR);
}

void writeProgram(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

struct Sandbox {
    QTemporaryDir root;
    QString bin = root.path() + QStringLiteral("/bin");
    QString home = root.path() + QStringLiteral("/home");
    QString mailHome = root.path() + QStringLiteral("/mail-home");
    QString build = root.path() + QStringLiteral("/build dir");
    QString calls = root.path() + QStringLiteral("/calls");

    Sandbox()
    {
        for (const QString& folder : {bin, home, mailHome})
            QDir().mkpath(folder);
        // Each fake notes its name, its folder and its arguments, one line a call.
        const QByteArray note
            = "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$(basename \"$0\")\" \"$PWD\" \"$*\" >> \"$FAKE_CALLS\"\n";
        for (const char* name : {"brew", "ninja", "ctest", "xdg-mime", "update-desktop-database"})
            writeProgram(bin + QLatin1Char('/') + QLatin1String(name), note);
        writeProgram(bin + QStringLiteral("/sudo"), note + "exec \"$@\"\n");
        // With FAKE_APT_LOCKED another install holds the package manager's
        // lock; with FAKE_APT_FAILS a package is not found. apt says so in its
        // own words, with its status.
        writeProgram(bin + QStringLiteral("/apt-get"), note + R"fake(
if [ -n "${FAKE_APT_LOCKED:-}" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4821 (apt-get)" >&2
  echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
  exit 100
fi
if [ -n "${FAKE_APT_FAILS:-}" ]; then
  echo "E: Unable to locate package ccache" >&2
  exit 100
fi
)fake");
        // Every package is installed but those in FAKE_MISSING; python3
        // depends on the Python of FAKE_PYTHON (3.11).
        writeProgram(bin + QStringLiteral("/dpkg-query"), note + R"(
case "$*" in
  *Depends*) printf 'python%s (>= %s.2-1~), libpython3-stdlib' "${FAKE_PYTHON:-3.11}" "${FAKE_PYTHON:-3.11}" ;;
  *) for last; do :; done
     case " ${FAKE_MISSING:-} " in
       *" $last "*) printf 'unknown ok not-installed' ;;
       *) printf 'install ok installed' ;;
     esac ;;
esac
)");
        // A formatter that finds nothing to change.
        writeProgram(bin + QStringLiteral("/clang-format"), note + "for last; do :; done\ncat \"$last\"\n");
        // A build of FAKE_BUILD_STEPS steps in Ninja's words that makes a
        // program which says its window opened; it waits for FAKE_BUILD_GO
        // when that is set, so a test can see what was said before it ended.
        // A configuration notes its warnings setting in the cache, as CMake does.
        writeProgram(bin + QStringLiteral("/cmake"), note + R"(
if [ "$1" = "-S" ]; then
  mkdir -p "$4"
  werror=OFF
  for argument; do case "$argument" in -DTARNWICK_WERROR=*) werror="${argument#*=}" ;; esac; done
  printf 'TARNWICK_WERROR:BOOL=%s\n' "$werror" > "$4/CMakeCache.txt"
fi
[ "$1" = "--build" ] || exit 0
if [ -n "${FAKE_BUILD_GO:-}" ]; then
  for _ in $(seq 300); do [ -e "$FAKE_BUILD_GO" ] && break; sleep 0.1; done
fi
# Ninja checks the globbed source folders first, in every build.
echo "[0/2] Re-checking globbed directories..."
steps="${FAKE_BUILD_STEPS:-0}"
if [ "$steps" = 0 ]; then echo "ninja: no work to do."; exit 0; fi
for step in $(seq "$steps"); do echo "[$step/$steps] Building CXX object step$step.o"; done
mkdir -p "$2/app"
printf '#!/bin/sh\necho "Tarnwick 的窗口已打开。" >&2\n' > "$2/app/tarnwick"
chmod +x "$2/app/tarnwick"
)");
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "TARNWICK_PYTHON", "TARNWICK_APP_SUPPORT", "XDG_DATA_HOME",
              "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "TARNWICK_WERROR", "TARNWICK_FORMAT_BASE"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("TARNWICK_HOME"), mailHome);
        environment.insert(QStringLiteral("TARNWICK_BUILD_DIR"), build);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("FAKE_CALLS"), calls);
        return environment;
    }

    QStringList calledPrograms() const
    {
        QFile file(calls);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
};

// Every script, a new one too, answers --help with its usage on standard
// output and status 0, and calls nothing and makes nothing.
TEST(Scripts, EveryScriptAnswersHelpAndDoesNothingElse)
{
    const QStringList scripts
        = QDir(sourceDir() + QStringLiteral("/scripts")).entryList({QStringLiteral("*.sh")}, QDir::Files);
    ASSERT_GE(scripts.size(), 6) << scripts.join(u' ').toStdString();
    for (const QString& name : scripts) {
        for (const QString& option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
            SCOPED_TRACE((name + u' ' + option).toStdString());
            Sandbox sandbox;
            const Finished finished
                = runToEnd(sourceDir() + QStringLiteral("/scripts/") + name, {option}, sandbox.environment());
            EXPECT_EQ(finished.exitCode, 0) << finished.err.toStdString();
            EXPECT_TRUE(finished.out.startsWith(QStringLiteral("usage: scripts/") + name))
                << finished.out.toStdString();
            EXPECT_EQ(finished.err, QString());
            EXPECT_EQ(sandbox.calledPrograms(), QStringList());
            EXPECT_FALSE(QFileInfo::exists(sandbox.build));
            EXPECT_TRUE(QDir(sandbox.home).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
            EXPECT_TRUE(QDir(sandbox.mailHome).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        }
    }
}

// The test command builds and tests in the one build folder every script
// uses, with warnings as errors.
TEST(Scripts, TheTestCommandUsesTheBuildFolderOfTheOtherScripts)
{
    Sandbox sandbox;
    const Finished finished = runToEnd(sourceDir() + QStringLiteral("/scripts/test.sh"),
                                       {QStringLiteral("-R"), QStringLiteral("Some")}, sandbox.environment());
    EXPECT_EQ(finished.exitCode, 0) << finished.err.toStdString();
    const QStringList calls = sandbox.calledPrograms();
    EXPECT_TRUE(calls.contains(
        QStringLiteral("cmake|%1|-S . -B %2 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WERROR=ON")
            .arg(sourceDir(), sandbox.build)))
        << calls.join(u'\n').toStdString();
    const QRegularExpression tested(QStringLiteral("^ctest\\|%1\\|--output-on-failure -j \\d+ --timeout 600 -R Some$")
                                        .arg(QRegularExpression::escape(sandbox.build)));
    EXPECT_EQ(calls.filter(tested).size(), 1) << calls.join(u'\n').toStdString();
    EXPECT_EQ(calls.filter(QStringLiteral("ctest|")).size(), 1) << calls.join(u'\n').toStdString();
}

// A mistyped option is refused with the usage on standard error and status 2
// before anything is installed, checked or built: ctest itself would ignore it
// and run every test.
TEST(Scripts, AnUnknownOptionIsRefusedBeforeAnythingRuns)
{
    struct Case {
        QString script;
        QStringList arguments;
        QString said;
    };
    QList<Case> cases;
    for (const QString& name :
         QDir(sourceDir() + QStringLiteral("/scripts")).entryList({QStringLiteral("*.sh")}, QDir::Files))
        cases.append({name, {QStringLiteral("--bogus")}, QStringLiteral("--bogus")});
    cases.append({QStringLiteral("test.sh"),
                  {QStringLiteral("-R"), QStringLiteral("Some"), QStringLiteral("--bogus")},
                  QStringLiteral("unknown option --bogus")});
    cases.append({QStringLiteral("test.sh"), {QStringLiteral("-R")}, QStringLiteral("option -R needs a value")});
    cases.append({QStringLiteral("test.sh"), {QStringLiteral("Scripts")}, QStringLiteral("unknown option Scripts")});
    cases.append({QStringLiteral("test.sh"), {QStringLiteral("--build-and-test")}, QStringLiteral("--build-and-test")});
    cases.append(
        {QStringLiteral("install-deps.sh"), {QStringLiteral("hello")}, QStringLiteral("unexpected argument hello")});
    for (const Case& c : cases) {
        SCOPED_TRACE((c.script + u' ' + c.arguments.join(u' ')).toStdString());
        Sandbox sandbox;
        const Finished finished
            = runToEnd(sourceDir() + QStringLiteral("/scripts/") + c.script, c.arguments, sandbox.environment());
        EXPECT_EQ(finished.exitCode, 2) << finished.err.toStdString();
        EXPECT_TRUE(finished.err.contains(c.said)) << finished.err.toStdString();
        EXPECT_TRUE(finished.err.contains(QStringLiteral("usage: scripts/") + c.script)) << finished.err.toStdString();
        EXPECT_EQ(finished.out, QString());
        EXPECT_EQ(sandbox.calledPrograms(), QStringList());
        EXPECT_FALSE(QFileInfo::exists(sandbox.build));
    }
}

// ctest's own options reach ctest as they were given, each with its value.
TEST(Scripts, TheTestCommandPassesCtestsOptionsOn)
{
    const QList<QStringList> cases {
        {QStringLiteral("-R"), QStringLiteral("Scripts"), QStringLiteral("-E"), QStringLiteral("Slow"),
         QStringLiteral("-L"), QStringLiteral("gui"), QStringLiteral("-LE"), QStringLiteral("bench"),
         QStringLiteral("-j"), QStringLiteral("4"), QStringLiteral("--output-on-failure"), QStringLiteral("-V"),
         QStringLiteral("--repeat"), QStringLiteral("until-fail:2"), QStringLiteral("-N")},
        {QStringLiteral("-RPaths"), QStringLiteral("--timeout=30"), QStringLiteral("--stop-on-failure"),
         QStringLiteral("-j8"), QStringLiteral("--rerun-failed")},
        {},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        Sandbox sandbox;
        const Finished finished
            = runToEnd(sourceDir() + QStringLiteral("/scripts/test.sh"), arguments, sandbox.environment());
        EXPECT_EQ(finished.exitCode, 0) << finished.err.toStdString();
        const QRegularExpression tested(
            QStringLiteral("^ctest\\|[^|]*\\|--output-on-failure -j \\d+ --timeout 600")
            + (arguments.isEmpty() ? QString() : u' ' + QRegularExpression::escape(arguments.join(u' '))) + u'$');
        const QStringList calls = sandbox.calledPrograms();
        EXPECT_EQ(calls.filter(tested).size(), 1) << calls.join(u'\n').toStdString();
    }
}

// run.sh says at once that a first start builds, how long that takes and
// where the build's output goes, then how far the build has got; a rebuild
// says so in a line; a build with nothing to do says nothing.
TEST(Scripts, RunSaysThatItBuildsAndHowFarItHasGot)
{
    struct Case {
        const char* name;
        bool built; // a program from an earlier build is there
        int steps;
        QString firstLine;
        int progressLines;
    };
    const Case cases[] = {
        {"a first start", false, 266, QStringLiteral("第一次启动："), 20},
        {"a rebuild", true, 3, QStringLiteral("正在构建 Tarnwick"), 3},
        {"nothing to build", true, 0, QStringLiteral("Tarnwick 的窗口已打开"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        const QString log = sandbox.build + QStringLiteral("/run-build.log");
        const QString go = sandbox.root.path() + QStringLiteral("/go");
        QProcessEnvironment environment = sandbox.environment();
        environment.insert(QStringLiteral("FAKE_BUILD_STEPS"), QString::number(c.steps));
        environment.insert(QStringLiteral("FAKE_BUILD_GO"), go);
        if (c.built) {
            QDir().mkpath(sandbox.build + QStringLiteral("/app"));
            writeProgram(sandbox.build + QStringLiteral("/app/tarnwick"),
                         "#!/bin/sh\necho 'Tarnwick 的窗口已打开。' >&2\n");
        }
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(sourceDir() + QStringLiteral("/scripts/run.sh"), {});
        QStringList lines;
        if (!c.built) {
            // Said while the build has not ended yet.
            QElapsedTimer clock;
            clock.start();
            while (!process.canReadLine() && clock.elapsed() < 60000)
                process.waitForReadyRead(200);
            lines << QString::fromUtf8(process.readLine()).chopped(1);
            EXPECT_TRUE(lines[0].contains(QStringLiteral("几分钟"))) << lines[0].toStdString();
            EXPECT_TRUE(lines[0].endsWith(QStringLiteral("构建输出：") + log)) << lines[0].toStdString();
        }
        QFile(go).open(QIODevice::WriteOnly);
        ASSERT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        lines << QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.first().startsWith(c.firstLine)) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Tarnwick 的窗口已打开")))
            << lines.join(u'\n').toStdString();
        const QStringList progress
            = lines.filter(QRegularExpression(QStringLiteral("^构建进度：\\d+%（\\d+/\\d+ 步）$")));
        EXPECT_EQ(progress.size(), c.progressLines) << lines.join(u'\n').toStdString();
        if (!progress.isEmpty()) {
            EXPECT_EQ(progress.last(), QStringLiteral("构建进度：100%（%1/%1 步）").arg(c.steps));
        }
        // Every line of the build went to the log, none to the terminal.
        QFile logFile(log);
        ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(logFile.readAll().count("Building CXX object"), c.steps);
        EXPECT_TRUE(lines.filter(QStringLiteral("Building CXX")).isEmpty());
    }
}

// The format check looks at what the branch added or changed since it left
// main: a new file as a whole, a changed file in its changed lines; older
// code, and what others changed on main meanwhile, is never checked.
TEST(Scripts, TheFormatCheckLooksOnlyAtWhatTheBranchChanged)
{
    if (QStandardPaths::findExecutable(QStringLiteral("clang-format")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty())
        GTEST_SKIP() << "clang-format or git is not installed (scripts/install-deps.sh installs them)";
    QTemporaryDir root;
    const QString repo = root.path() + QStringLiteral("/repo");
    ASSERT_TRUE(QDir().mkpath(repo + QStringLiteral("/scripts")));
    ASSERT_TRUE(QFile::copy(sourceDir() + QStringLiteral("/.clang-format"), repo + QStringLiteral("/.clang-format")));
    ASSERT_TRUE(QFile::copy(sourceDir() + QStringLiteral("/scripts/check-format.sh"),
                            repo + QStringLiteral("/scripts/check-format.sh")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TARNWICK_FORMAT_BASE"));
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), root.path());
    const auto git = [&](const QStringList& arguments) {
        const Finished finished
            = runToEnd(QStringLiteral("git"),
                       QStringList {QStringLiteral("-C"), repo, QStringLiteral("-c"), QStringLiteral("user.name=T"),
                                    QStringLiteral("-c"), QStringLiteral("user.email=t@example.com")}
                           + arguments,
                       environment);
        EXPECT_EQ(finished.exitCode, 0) << arguments.join(u' ').toStdString() << finished.err.toStdString();
    };
    const auto write = [&](const QString& name, const QByteArray& text) {
        QFile file(repo + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    const QByteArray unformattedLegacy = "int  first( ){return 1;}\nint second()\n{\n    return 2;\n}\n";
    const QByteArray formattedNew = "int third()\n{\n    return 3;\n}\n";
    const QByteArray unformattedNew = "int third( ){ return 3; }\n";
    write(QStringLiteral("legacy.cpp"), unformattedLegacy);
    git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
    git({QStringLiteral("add"), QStringLiteral(".")});
    git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("legacy")});
    git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("topic")});

    struct Case {
        const char* name;
        QString file;
        QByteArray text;
        bool follows;
    };
    const Case cases[] = {
        {"nothing changed", {}, {}, true},
        {"a new file that does not follow", QStringLiteral("new.cpp"), unformattedNew, false},
        {"a new file that follows", QStringLiteral("new.cpp"), formattedNew, true},
        {"a changed line that follows, beside older lines that do not", QStringLiteral("legacy.cpp"),
         "int  first( ){return 1;}\nint second()\n{\n    return 22;\n}\n", true},
        {"a changed line that does not follow", QStringLiteral("legacy.cpp"),
         "int  first( ){return 1;}\nint second()\n{\n    return   22;\n}\n", false},
    };
    const QString check = repo + QStringLiteral("/scripts/check-format.sh");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.file.isEmpty())
            write(c.file, c.text);
        const Finished finished = runToEnd(check, {}, environment);
        EXPECT_EQ(finished.exitCode, c.follows ? 0 : 1) << finished.out.toStdString() << finished.err.toStdString();
        if (!c.follows) {
            EXPECT_TRUE(finished.out.contains(QStringLiteral("--- ") + c.file)) << finished.out.toStdString();
        }
    }

    // Committed on the branch, with main's unformatted changes of others merged in.
    write(QStringLiteral("legacy.cpp"), "int  first( ){return 1;}\nint second()\n{\n    return 22;\n}\n");
    git({QStringLiteral("add"), QStringLiteral(".")});
    git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("topic")});
    git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("main")});
    write(QStringLiteral("other.cpp"), unformattedNew);
    git({QStringLiteral("add"), QStringLiteral(".")});
    git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("someone else")});
    git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("topic")});
    git({QStringLiteral("merge"), QStringLiteral("-q"), QStringLiteral("--no-edit"), QStringLiteral("main")});
    const Finished merged = runToEnd(check, {}, environment);
    EXPECT_EQ(merged.exitCode, 0) << merged.out.toStdString() << merged.err.toStdString();
    // What the branch itself commits unformatted is still found after the merge.
    write(QStringLiteral("new.cpp"), unformattedNew);
    git({QStringLiteral("add"), QStringLiteral(".")});
    git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("unformatted")});
    EXPECT_EQ(runToEnd(check, {}, environment).exitCode, 1);
}

// The test command right after the run command configures nothing again:
// both build with the same flags (warnings are errors), so the test command
// reuses what the run command compiled and builds only the tests.
TEST(Scripts, TheTestCommandAfterTheRunCommandReusesItsBuild)
{
    Sandbox sandbox;
    QProcessEnvironment environment = sandbox.environment();
    environment.insert(QStringLiteral("FAKE_BUILD_STEPS"), QStringLiteral("3"));
    const Finished run = runToEnd(sourceDir() + QStringLiteral("/scripts/run.sh"), {}, environment);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const Finished test = runToEnd(sourceDir() + QStringLiteral("/scripts/test.sh"), {}, environment);
    EXPECT_EQ(test.exitCode, 0) << test.err.toStdString();
    const QStringList calls = sandbox.calledPrograms();
    const QStringList configurations = calls.filter(QRegularExpression(QStringLiteral("^cmake\\|[^|]*\\|-S ")));
    EXPECT_EQ(configurations,
              QStringList {
                  QStringLiteral("cmake|%1|-S . -B %2 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WERROR=ON")
                      .arg(sourceDir(), sandbox.build)})
        << calls.join(u'\n').toStdString();
    EXPECT_EQ(calls.filter(QRegularExpression(QStringLiteral("^cmake\\|[^|]*\\|--build "))).size(), 2)
        << calls.join(u'\n').toStdString();
}

// Asked to start what is built before anything is: one line that says so and
// how to build, and none of the shell's own complaints.
TEST(Scripts, RunWithoutABuildSaysHowToBuild)
{
    Sandbox sandbox;
    const Finished finished = runToEnd(sourceDir() + QStringLiteral("/scripts/run.sh"), {QStringLiteral("--no-build")},
                                       sandbox.environment());
    EXPECT_EQ(finished.exitCode, 1);
    EXPECT_EQ(finished.out, QString());
    EXPECT_EQ(finished.err,
              QStringLiteral("Tarnwick 没有启动：还没有构建，没有找到 %1/app/tarnwick（先不带 --no-build 运行 "
                             "scripts/run.sh）。\n")
                  .arg(sandbox.build));
    EXPECT_EQ(sandbox.calledPrograms(), QStringList());
}

// A TARNWICK_HOME that will not do stops the run command before it installs
// or builds anything, with the application's own words for the reason.
TEST(Scripts, RunNamesWhyTheHomeWillNotDo)
{
    Sandbox sandbox;
    for (const UnfitHome& c : unfitHomes(sandbox.root.path())) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = sandbox.environment();
        environment.insert(QStringLiteral("TARNWICK_HOME"), c.home);
        const bool there = QFileInfo::exists(c.home);
        const Finished finished = runToEnd(sourceDir() + QStringLiteral("/scripts/run.sh"), {}, environment);
        EXPECT_EQ(finished.exitCode, 1);
        EXPECT_EQ(finished.out, QString());
        EXPECT_EQ(finished.err, c.line);
        EXPECT_EQ(QFileInfo::exists(c.home), there);
        EXPECT_EQ(sandbox.calledPrograms(), QStringList());
    }
}

// The setup command takes the test mail of the Python that is installed,
// whichever release of Debian brought it.
TEST(Scripts, InstallDepsTakesTheTestMailOfTheInstalledPython)
{
    struct Case {
        const char* python;
        QString missing;
        QStringList installed;
    };
    const Case cases[] = {
        {"3.13", QStringLiteral("libpython3.13-testsuite"), {QStringLiteral("libpython3.13-testsuite")}},
        {"3.11",
         QStringLiteral("libpython3.11-testsuite ccache"),
         {QStringLiteral("ccache"), QStringLiteral("libpython3.11-testsuite")}},
        {"3.12", QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.python);
        Sandbox sandbox;
        QProcessEnvironment environment = sandbox.environment();
        environment.insert(QStringLiteral("FAKE_PYTHON"), QLatin1String(c.python));
        environment.insert(QStringLiteral("FAKE_MISSING"), c.missing);
        const Finished finished = runToEnd(sourceDir() + QStringLiteral("/scripts/install-deps.sh"), {}, environment);
        EXPECT_EQ(finished.exitCode, 0) << finished.err.toStdString();
        QStringList installed;
        for (const QString& call : sandbox.calledPrograms().filter(QStringLiteral("apt-get|"))) {
            const QString packages = call.section(QStringLiteral("--no-install-recommends "), 1);
            if (!packages.isEmpty())
                installed << packages.split(u' ');
        }
        installed.sort();
        EXPECT_EQ(installed, c.installed) << sandbox.calledPrograms().join(u'\n').toStdString();
    }
}

// A relative TARNWICK_HOME names a folder from where the command was typed,
// not from the checkout the script works in: the window reads that folder,
// and a folder that is not there is named as the user would find it.
TEST(Scripts, RunTakesARelativeHomeFromWhereItWasTyped)
{
    Sandbox sandbox;
    const QString seen = sandbox.root.path() + QStringLiteral("/home seen");
    QDir().mkpath(sandbox.build + QStringLiteral("/app"));
    writeProgram(sandbox.build + QStringLiteral("/app/tarnwick"),
                 "#!/bin/sh\nprintf '%s' \"$TARNWICK_HOME\" > \"" + QFile::encodeName(seen)
                     + "\"\necho 'Tarnwick 的窗口已打开。' >&2\n");
    struct Case {
        const char* name;
        QString typed;
        int exitCode;
        QString read; // the home the window was given; none when it did not start
        QString err;
    };
    const QString root = sandbox.root.path();
    const Case cases[] = {
        {"a folder beside", QStringLiteral("mail-home"), 0, sandbox.mailHome, QString()},
        {"a folder beside, from here", QStringLiteral("./mail-home"), 0, sandbox.mailHome, QString()},
        {"a folder that is not there", QStringLiteral("no such home"), 1, QString(),
         QStringLiteral("Tarnwick 没有启动：TARNWICK_HOME 指向的文件夹不存在：%1/no such home\n").arg(root)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(seen);
        QProcessEnvironment environment = sandbox.environment();
        environment.insert(QStringLiteral("TARNWICK_HOME"), c.typed);
        QProcess run;
        run.setProcessEnvironment(environment);
        run.setWorkingDirectory(root);
        run.start(sourceDir() + QStringLiteral("/scripts/run.sh"), {QStringLiteral("--no-build")});
        ASSERT_TRUE(run.waitForFinished(120000));
        EXPECT_EQ(run.exitCode(), c.exitCode);
        const QString err = QString::fromUtf8(run.readAllStandardError());
        if (!c.err.isEmpty()) {
            EXPECT_EQ(err, c.err);
        }
        QFile given(seen);
        EXPECT_EQ(given.open(QIODevice::ReadOnly) ? QString::fromUtf8(given.readAll()) : QString(), c.read)
            << err.toStdString();
    }
}

// While another program installs packages (it holds the package manager's
// lock), each command that installs says so in one sentence of ours, naming
// the program that holds it, instead of apt's lines and status 100, and
// builds nothing. A failure of another kind keeps apt's own words; the run
// command adds why the window did not start.
TEST(Scripts, AnotherInstallHoldingThePackageLockIsSaidInOneSentence)
{
    const QString locked = QStringLiteral("缺少的软件包没有安装：另一个程序（进程 4821 "
                                          "apt-get）正在安装软件包，占着软件包管理器的锁；等它结束后再运行一次。\n");
    struct Case {
        const char* name;
        const char* script;
        const char* apt; // the variable that makes the fake apt-get fail
        int exitCode;
        QString err;
    };
    const Case cases[] = {
        {"the setup command", "install-deps.sh", "FAKE_APT_LOCKED", 75, locked},
        {"the run command", "run.sh", "FAKE_APT_LOCKED", 1, locked},
        {"the test command", "test.sh", "FAKE_APT_LOCKED", 75, locked},
        {"the setup command, a package not found", "install-deps.sh", "FAKE_APT_FAILS", 100,
         QStringLiteral("E: Unable to locate package ccache\n")},
        {"the run command, a package not found", "run.sh", "FAKE_APT_FAILS", 1,
         QStringLiteral(
             "E: Unable to locate package ccache\nTarnwick 没有启动：安装缺少的软件包失败（退出状态 100）。\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        QProcessEnvironment environment = sandbox.environment();
        environment.insert(QStringLiteral("FAKE_MISSING"), QStringLiteral("ccache"));
        environment.insert(QLatin1String(c.apt), QStringLiteral("1"));
        environment.insert(QStringLiteral("FAKE_BUILD_STEPS"), QStringLiteral("3"));
        const Finished finished
            = runToEnd(sourceDir() + QStringLiteral("/scripts/") + QLatin1String(c.script), {}, environment);
        EXPECT_EQ(finished.exitCode, c.exitCode);
        EXPECT_EQ(finished.err, c.err);
        EXPECT_FALSE(finished.out.contains(QStringLiteral("E: "))) << finished.out.toStdString();
        EXPECT_TRUE(sandbox.calledPrograms().filter(QRegularExpression(QStringLiteral("^cmake\\|"))).isEmpty())
            << sandbox.calledPrograms().join(u'\n').toStdString();
    }
}

} // namespace
