// What a run holds in memory: a message the memory cannot hold fails alone,
// and the copies on their way to storage are bounded by their bytes.
#include "ArchiveRunFixture.h"

#include "archive/MailEmailArchiverExtraction.h"

#include <cstdlib>

using namespace ArchiveRunFixtures;

TEST_F(ArchiveRun, aMessageTheMemoryCannotHoldFailsAlone)
{
    // A sparse file: 512 MiB on the books, nothing on the disk.
    MailMessageRecord huge = message(QStringLiteral("Huge"), {}, QStringLiteral("<huge@x>"));
    const qint64 size = qint64(512) << 20;
    writeFile(huge.fileURL, QByteArray::number(size) + "\nSubject: Huge\n\n");
    ASSERT_TRUE(QFile::resize(huge.fileURL, size + 64));
    const MailMessageRecord fine = simple(QStringLiteral("Fine"), QStringLiteral("<fine@x>"));

    // In a process of its own: the cap must not reach the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!Fixtures::capAddressSpace(qint64(160) << 20))
                std::_Exit(0); // cannot measure: nothing to prove here
            const EmailArchiveRunResult result = run({huge, fine});
            const bool hugeFailedAlone = result.failedCount == 1 && result.failures.value(0).subject == "Huge"
                                         && result.archivedCount == 1 && recordedSubjects() == QStringList{"Fine"};
            std::_Exit(hugeFailedAlone ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ArchiveRun, copiesInFlightAreBoundedByTheirBytes)
{
    // Room for less than one copy: each copy is on disk and read back before
    // the next message is read, although four could be in flight by count.
    QList<MailMessageRecord> messages;
    for (int i = 1; i <= 4; ++i) {
        const QByteArray subject = "Big " + QByteArray::number(i);
        messages.append(message(QString::fromLatin1(subject), {rfc822(subject, QByteArray(64 << 10, char('a' + i)))},
                                QStringLiteral("<big%1@x>").arg(i)));
    }
    RunOptions options;
    options.progressInterval = std::chrono::milliseconds(0);
    options.writesInFlight = 4;
    options.bytesInFlight = 1024;
    QStringList notYetOnDisk;
    const EmailArchiveRunResult result = archive(
        messages, m_root,
        [&](const EmailArchiveProgress& p) {
            if (!p.currentSubject)
                return;
            for (const MailMessageRecord& earlier : messages) {
                if (earlier.subject == *p.currentSubject)
                    break;
                const QString copy = m_root + "/2024/Work/2024-05-01 " + earlier.subject + ".eml";
                if (readFile(copy) != *messageData(readFile(earlier.fileURL)))
                    notYetOnDisk << earlier.subject + u'@' + *p.currentSubject;
            }
        },
        {}, options);
    EXPECT_EQ(result.archivedCount, 4);
    EXPECT_TRUE(notYetOnDisk.isEmpty()) << notYetOnDisk.join(u' ').toStdString();
}
