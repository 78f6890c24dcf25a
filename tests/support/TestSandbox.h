#pragma once

#include <QByteArray>
#include <QStringList>

namespace Fixtures {

// The folders a test process may write to: its own home, configuration,
// data, cache, runtime and temporary folders in one fresh private folder, set
// in the environment before anything reads it (Qt's standard paths, the
// preferences, the programs a test starts all follow it). The home is the
// program's in every way it looks one up: $HOME, and TARNWICK_HOME, which
// stands before the user database's home (Platform::realUserHomeDirectory()). The process that
// made it removes it with everything in it; a process started from a test
// with the environment (a death test's child) shares its parent's and leaves
// the removal to it, so what such a child leaves when it ends abruptly goes too.
// With libnss-wrapper the user database names a home in the sandbox as well,
// so that a program that goes past $HOME to the user's own home writes into
// the sandbox, where the test's main() sees it.
class TestSandbox {
public:
    TestSandbox();
    ~TestSandbox();
    TestSandbox(const TestSandbox&) = delete;
    TestSandbox& operator=(const TestSandbox&) = delete;

    // Removes the folder now (when this process made it); later calls do nothing.
    void remove();
    // What is in the home the user database names (getpwuid), which is a
    // folder of the sandbox's own when Debian's libnss-wrapper is installed:
    // every file a test wrote there. Empty without the wrapper.
    QStringList leftInUserDatabaseHome() const;
    // Starts this test program again with the wrapper loaded, when it is
    // installed and neither it nor a sandbox is in place yet; called first in
    // main(), before anything looks up the user. Returns when it cannot.
    static void loadUserDatabaseWrapper(char** argv);
    const QByteArray& root() const { return m_root; }

    // The environment variable naming the sandbox of the process tree.
    static constexpr const char* variable = "TARNWICK_TEST_SANDBOX";

private:
    QByteArray m_root;
    QByteArray m_userHome;
    bool m_owner = false;
};

} // namespace Fixtures
