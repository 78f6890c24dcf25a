// The gate every window test runs behind: what the window's thread asks of
// the test's folders is written down (and fails the test), what the test's
// own code, a pool thread or the desktop's own folders ask is not.
#include "support/WindowThreadQuestions.h"

#include "platform/PathQuestions.h"
#include "platform/Tasks.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <unistd.h>

namespace {

namespace Questions = Fixtures::WindowThreadQuestions;

// What the window's thread asked while `ask` ran, forgotten afterwards so
// that the planted questions do not fail this test.
QStringList askedWhile(const std::function<void()>& ask)
{
    Questions::forget();
    ask();
    const QStringList asked = Questions::asked();
    Questions::forget();
    return asked;
}

// Runs `ask` as the handler of a click on a button.
void onAClick(const std::function<void()>& ask)
{
    QPushButton button;
    QObject::connect(&button, &QPushButton::clicked, ask);
    button.resize(80, 30);
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
}

TEST(WindowThreadQuestions, TheWindowsQuestionsAboutTheTestsFoldersAreWrittenDown)
{
    QTemporaryDir location;
    ASSERT_TRUE(location.isValid());
    const QString folder = location.path();
    const QByteArray native = QFile::encodeName(folder);
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    struct Case {
        const char* name;
        std::function<void()> ask;
        QString expected; // the end of a question written down; empty: none is
    };
    const Case cases[] = {
        {"the system asked on a click", [&] { onAClick([&] { ::access(native.constData(), F_OK); }); },
         QStringLiteral("access ") + folder},
        {"Qt's file classes asked on a click", [&] { onAClick([&] { QFileInfo::exists(folder + "/index.json"); }); },
         QStringLiteral(" ") + folder + "/index.json"},
        {"a folder listed on a click", [&] { onAClick([&] { QDir(folder).entryList(); }); },
         QStringLiteral(" ") + folder},
        {"the gate's question asked on a click", [&] { onAClick([&] { Platform::itemExists(folder); }); },
         QStringLiteral("existence ") + folder},
        {"the gate's question asked by the test's code", [&] { Platform::itemExists(folder); }, QString()},
        {"the system asked by the test's code", [&] { ::access(native.constData(), F_OK); }, QString()},
        {"the gate's question on a pool thread",
         [&] {
             Tasks::start(Tasks::userPool(), [folder] { Platform::itemExists(folder); });
             Tasks::userPool().waitForDone();
         },
         QString()},
        {"a folder outside the test's", [&] { onAClick([] { ::access("/usr", F_OK); }); }, QString()},
        {"the desktop's caches", [&] { onAClick([&] { QFileInfo::exists(cache + "/fontconfig"); }); }, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList asked = askedWhile(c.ask);
        if (c.expected.isEmpty())
            EXPECT_EQ(asked, QStringList());
        else
            EXPECT_TRUE(std::any_of(asked.cbegin(), asked.cend(), [&](const QString& question) {
                return question.endsWith(c.expected) && !question.startsWith(u' ');
            })) << qPrintable(asked.join(u'\n'));
    }
}

} // namespace
