/*
 * Looks through the folders directly under /usr/lib and returns the mail data folder of the
 * highest Python 3 minor version that has one, or a null string.
 */
#include "support/PythonEmailCorpus.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace Fixtures {

QString pythonEmailCorpus()
{
    static const QRegularExpression versioned(QStringLiteral("^python3\\.(\\d+)$"));
    QString newest;
    int newestMinor = -1;
    for (const QString& name : QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch match = versioned.match(name);
        const QString corpus = QStringLiteral("/usr/lib/") + name + QStringLiteral("/test/test_email/data");
        // Minors compare as numbers, so 13 beats 9, which text order would reverse.
        if (match.hasMatch() && match.captured(1).toInt() > newestMinor && QFileInfo(corpus).isDir()) {
            newestMinor = match.captured(1).toInt();
            newest = corpus;
        }
    }
    return newest;
}

} // namespace Fixtures
