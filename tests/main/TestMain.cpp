// The main() of every test binary: a Qt application object (widgets only where
// the suite needs them), and a home, configuration, cache, runtime and
// temporary folders, an application folder and preferences of the test run's
// own, so no test reads or writes the developer's real files and none is left.
#include "support/TestSandbox.h"

#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/Tasks.h"
#include "records/CorvaneLogs.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <cstdio>

#ifdef TW_TEST_WIDGETS
#include "support/WindowThreadQuestions.h"

#include <QApplication>

// Every event the window's thread handles passes here, so that a question a
// handler asks of a drive is told from the test's own look at its folders.
class TestApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const Fixtures::WindowThreadQuestions::EventDispatch dispatch;
        return QApplication::notify(receiver, event);
    }
};
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    Fixtures::TestSandbox::loadUserDatabaseWrapper(argv);
    Fixtures::TestSandbox sandbox;
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApplication application(argc, argv);
    QTemporaryDir appSupport;
    Platform::setApplicationSupportOverride(appSupport.path());
    Platform::setPreferences(std::make_unique<Platform::InMemoryPreferences>());
#ifdef TW_TEST_WIDGETS
    Fixtures::WindowThreadQuestions::arm();
#endif
    const int result = RUN_ALL_TESTS();
    // Jobs of state objects that are gone may still be ending on the pools,
    // and the test folder must outlive them. When they do not end, the
    // process ends without its destructors: the sandbox goes first.
    if (Tasks::userPool().waitForDone(30000) && Tasks::utilityPool().waitForDone(30000)) {
        // The performance log's writer thread would otherwise make the
        // application folder again inside the sandbox once it is gone.
        MailPerformanceLog::waitUntilWritten();
        // A test that goes past its home to the one the user database names
        // fails here, whichever of the program's tests wrote there.
        if (const QStringList left = sandbox.leftInUserDatabaseHome(); !left.isEmpty()) {
            std::fprintf(stderr, "The tests wrote into the user database's home: %s\n",
                         qPrintable(left.join(QStringLiteral(", "))));
            return 1;
        }
        return result;
    }
    sandbox.remove();
    return Tasks::settleBeforeExit(result, 0);
}
