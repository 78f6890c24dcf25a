/*
 * Writes an archive location to disk for a test, first the message files and then the index that
 * lists them.
 */
#include "ArchiveStateSupport.h"

#include "archive/MailEmailArchiverIndex.h"

namespace ArchiveStateTests {

EmailArchiveIndex writeArchive(const QString& root, const QList<ArchivedEmailRecord>& records,
                               const QDateTime& createdAt, bool writeFiles)
{
    QDir().mkpath(root);
    EmailArchiveIndex index;
    index.createdAt = createdAt;
    index.updatedAt = createdAt;
    index.records = records;
    if (writeFiles) {
        for (const ArchivedEmailRecord& r : records) {
            // A path with ".." is still indexed but gets no file, so nothing is written outside
            // the root.
            if (!r.emlRelativePath.contains(QStringLiteral("..")))
                Fixtures::writeFile(root + u'/' + r.emlRelativePath, "Subject: x\r\n\r\nbody\r\n");
        }
    }
    MailEmailArchiver::saveIndex(index, root);
    return index;
}

} // namespace ArchiveStateTests
