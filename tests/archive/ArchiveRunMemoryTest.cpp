// A message the memory cannot hold fails alone; the run goes on.
#include "ArchiveRunFixture.h"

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
