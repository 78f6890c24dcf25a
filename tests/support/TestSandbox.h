#pragma once

#include <QByteArray>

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
class TestSandbox {
public:
    TestSandbox();
    ~TestSandbox();
    TestSandbox(const TestSandbox&) = delete;
    TestSandbox& operator=(const TestSandbox&) = delete;

    // Removes the folder now (when this process made it); later calls do nothing.
    void remove();
    const QByteArray& root() const { return m_root; }

    // The environment variable naming the sandbox of the process tree.
    static constexpr const char* variable = "TARNWICK_TEST_SANDBOX";

private:
    QByteArray m_root;
    bool m_owner = false;
};

} // namespace Fixtures
