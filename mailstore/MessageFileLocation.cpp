/*
 * Turns a mailbox URL and a row id into the path of the message's file. The mailbox half,
 * mailboxDataRoot, probes the file system, and MailboxDataRoots remembers its answers; the row
 * half only does arithmetic on the id's digits. messageFilePath builds in one pass what
 * messageFolderPath and messageFileName give when joined by a slash, so a change to the bucket
 * rule belongs in both messageBucketPath and messageFilePath.
 */
#include "mailstore/MessageFileLocation.h"

#include "mailstore/IndexAccess.h"
#include "mailstore/MailboxURL.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <utility>

namespace MailDataScanner {

QString messageBucketPath(qint64 rowID)
{
    if (rowID < 1000)
        return {};
    QString digits = QString::number(rowID / 1000);
    std::reverse(digits.begin(), digits.end());
    QString bucket;
    bucket.reserve(digits.size() * 2);
    for (QChar digit : digits) {
        if (!bucket.isEmpty())
            bucket += QLatin1Char('/');
        bucket += digit;
    }
    return bucket;
}

std::optional<QString> mailboxDataRoot(const QString& mailboxURL, const QString& rootPath)
{
    return mailboxDataRoot(mailboxURL, rootPath, latestMailVersionDirectoryName(rootPath));
}

std::optional<QString> mailboxDataRoot(const QString& mailboxURL, const QString& rootPath,
    const QString& versionDirectoryName)
{
    const std::optional<MailboxURL::Parts> parts = MailboxURL::parse(mailboxURL);
    if (!parts || MailboxURL::isUnsafePathComponent(parts->host))
        return std::nullopt;
    // Decoded before the split, so the segment check below sees ".." even when the URL had it
    // percent-encoded; an encoded slash therefore separates folders too. A path that cannot be
    // decoded is used as written.
    QString path = MailboxURL::percentDecoded(parts->encodedPath).value_or(parts->encodedPath);
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.isEmpty())
        return std::nullopt;

    QString folder = rootPath + QLatin1Char('/') + versionDirectoryName + QLatin1Char('/') + parts->host;
    for (const QString& segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (MailboxURL::isUnsafePathComponent(segment))
            return std::nullopt;
        folder += QLatin1Char('/') + segment;
        if (!segment.endsWith(QStringLiteral(".mbox")))
            folder += QStringLiteral(".mbox");
    }
    const QString direct = folder + QStringLiteral("/Data");
    if (QFileInfo::exists(direct))
        return direct;
    QDir mailbox(folder);
    if (!mailbox.exists())
        return std::nullopt;
    // The file system's own order: the first listed store folder wins.
    const QFileInfoList entries = mailbox.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        const QString data = entry.filePath() + QStringLiteral("/Data");
        if (QFileInfo::exists(data))
            return data;
    }
    return std::nullopt;
}

MailboxDataRoots::MailboxDataRoots(QString rootPath)
    : m_rootPath(std::move(rootPath))
{
}

// Absent answers are kept as well: a Data folder created after the first question stays unseen by
// this object.
std::optional<QString> MailboxDataRoots::of(const QString& mailboxURL)
{
    auto known = m_roots.constFind(mailboxURL);
    if (known == m_roots.cend()) {
        if (!m_versionDirectory)
            m_versionDirectory = latestMailVersionDirectoryName(m_rootPath);
        known = m_roots.insert(mailboxURL, mailboxDataRoot(mailboxURL, m_rootPath, *m_versionDirectory));
    }
    return *known;
}

QString messageFilePath(const QString& dataRoot, qint64 rowID)
{
    static const QString messages = QStringLiteral("/Messages/");
    static const QString extension = QStringLiteral(".emlx");
    // A negative id has no bucket, as in messageBucketPath, and the unsigned cast below would turn
    // it into a huge number.
    if (rowID < 0)
        return dataRoot + messages + QString::number(rowID) + extension;
    // Built in one buffer: a scan makes one path per index row. The digits
    // are taken least significant first; those of rowID / 1000 are the
    // bucket folders in that order.
    QChar digits[20];
    qsizetype count = 0;
    // The count == 0 test gives row id 0 its single digit; the largest qint64 has 19 digits, so
    // the buffer suffices.
    for (quint64 rest = static_cast<quint64>(rowID); count == 0 || rest; rest /= 10)
        digits[count++] = QChar(u'0' + static_cast<char16_t>(rest % 10));
    QString path;
    path.reserve(dataRoot.size() + 3 * count + messages.size() + extension.size());
    path += dataRoot;
    // Skipping three digits divides by 1000: 1203456 is stored as 6543021, giving /3/0/2/1, and
    // the name loop then reads backwards for 1203456.
    for (qsizetype i = 3; i < count; ++i) {
        path += u'/';
        path += digits[i];
    }
    path += messages;
    for (qsizetype i = count; i-- > 0;)
        path += digits[i];
    path += extension;
    return path;
}

QString messageFolderPath(const QString& dataRoot, qint64 rowID)
{
    const QString bucket = messageBucketPath(rowID);
    return bucket.isEmpty() ? dataRoot + QStringLiteral("/Messages") : dataRoot + u'/' + bucket + QStringLiteral("/Messages");
}

QString messageFileName(qint64 rowID)
{
    // One text made at once: a name for every row of the index.
    char name[32];
    // The longest qint64 takes 20 characters with its sign, so the conversion cannot fail and the
    // 5 bytes of the extension still fit.
    char* end = std::to_chars(name, name + 24, rowID).ptr;
    end = std::copy_n(".emlx", 5, end);
    return QString::fromLatin1(name, end - name);
}

QString partialMessageFileName(qint64 rowID)
{
    return QString::number(rowID) + QStringLiteral(".partial.emlx");
}

} // namespace MailDataScanner
