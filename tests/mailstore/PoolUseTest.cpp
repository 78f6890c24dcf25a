// Parallel steps of the scan run on the application's user pool, also when
// they are themselves called from a task of that pool whose every thread is
// busy: the calling thread then does the work instead of waiting for a
// thread that never comes.
#include "mailstore/IndexedMessages.h"
#include "mailstore/MailAttachmentFileLocator.h"
#include "platform/Tasks.h"
#include "support/MailStoreBuilder.h"

#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>

using namespace MailDataScanner;
using Fixtures::KitAttachment;
using Fixtures::KitMessage;
using Fixtures::MailStoreBuilder;

namespace {

// The user pool shrunk to two threads for the length of a test.
class TwoThreadUserPool {
public:
    TwoThreadUserPool()
        : previous_(Tasks::userPool().maxThreadCount())
    {
        Tasks::userPool().setMaxThreadCount(2);
    }
    ~TwoThreadUserPool()
    {
        Tasks::userPool().waitForDone();
        Tasks::userPool().setMaxThreadCount(previous_);
    }

private:
    int previous_;
};

QByteArray candidateOutput(int rows)
{
    QList<QByteArray> lines;
    for (int i = 1; i <= rows; ++i)
        lines << "{\"rowid\":" + QByteArray::number(i) + ",\"url\":\"imap://U/INBOX\",\"subject\":\"Subject number "
                + QByteArray::number(i) + " with some words to make the row longer\"}";
    return "[" + lines.join(",\n") + "]\n";
}

} // namespace

TEST(PoolUse, NestedParallelStepsFinishWhenEveryPoolThreadIsBusy)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    MailStoreBuilder builder(home.path());
    builder.account(QStringLiteral("4D4D4D4D-0000-4000-8000-00000000000A")).mailbox(QStringLiteral("INBOX"))
        .messages(40, [](int i) {
            KitMessage m;
            m.subject = QStringLiteral("M%1").arg(i);
            KitAttachment file;
            file.onDisk = true;
            m.attachments = {file};
            return m;
        });
    const Fixtures::BuiltMailStore store = builder.build();
    const QList<QString> paths = store.messageFiles.values();
    const QStringList files(paths.cbegin(), paths.cend());
    const QByteArray output = candidateOutput(20000);
    ASSERT_GT(output.size(), 2 * 512 * 1024);

    const qsizetype expectedFolders = MailAttachmentFileLocator::makeIndex(files).messageFolderCount();
    const qsizetype expectedRows = decodeCandidateRows(output, false, 1).size();
    ASSERT_EQ(expectedFolders, 40);

    const TwoThreadUserPool twoThreads;
    // Both tasks hold their thread until both have started, so neither nested
    // step finds a free thread.
    std::latch bothRunning(2);
    std::atomic<int> sound{0};
    for (int task = 0; task < 2; ++task) {
        Tasks::userPool().start([&] {
            bothRunning.arrive_and_wait();
            const bool folders = MailAttachmentFileLocator::makeIndex(files).messageFolderCount() == expectedFolders;
            const bool pieces = decodeCandidateRows(output, false, 4).size() == expectedRows;
            CandidateRowFollower follower(false);
            for (qsizetype size = 300000; size < output.size(); size += 300000)
                follower.feed(output.first(size));
            const bool followed = follower.finish(output).size() == expectedRows;
            if (folders && pieces && followed)
                ++sound;
        });
    }
    Tasks::userPool().waitForDone();
    EXPECT_EQ(sound.load(), 2);
}
