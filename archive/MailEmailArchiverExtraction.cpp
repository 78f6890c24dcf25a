/*
 * Cuts the message out of a message file's bytes and sorts copies of one message by body. The body
 * begins where bodyStartIndex says; bodyKey turns it into a length and digest, and both ways of
 * grouping compare nothing but these keys. CopyGroups keeps two lists in step: once a second copy
 * has come, the key at an index belongs to the group at the same index.
 */
#include "archive/MailEmailArchiverExtraction.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringDecoder>

#include <limits>
#include <sys/stat.h>

namespace MailEmailArchiver {
namespace {

// Whole text must be an optional sign and decimal digits, within 64 bits.
std::optional<qint64> parseByteCount(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    qsizetype at = 0;
    bool negative = false;
    if (text[0] == u'+' || text[0] == u'-') {
        negative = text[0] == u'-';
        at = 1;
    }
    if (at == text.size())
        return std::nullopt;
    // Accumulated as a negative number so the lowest 64-bit value still fits.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Dividing towards zero gives the smallest value that can still take this digit. At
        // -922337203685477580 an 8 passes and yields exactly the lowest value, while a 9 is
        // refused before the multiplication could overflow.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // 9223372036854775808 without a minus has no positive 64-bit form, and negating it would
        // overflow.
        if (value == lowest)
            return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace

std::optional<QByteArray> messageData(const QByteArray& emlx)
{
    const qsizetype lineEnd = emlx.indexOf('\n');
    if (lineEnd < 0)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString firstLine = decoder.decode(QByteArrayView(emlx).first(lineEnd));
    if (decoder.hasError())
        return std::nullopt;
    const std::optional<qint64> count = parseByteCount(firstLine.trimmed());
    if (!count || *count < 0)
        return std::nullopt;
    const qsizetype start = lineEnd + 1;
    const qsizetype available = emlx.size() - start;
    // Compared in 64 bits before narrowing: a count of 500 with 300 bytes left gives 300.
    const qsizetype length = *count < available ? qsizetype(*count) : available;
    return QByteArray(emlx.constData() + start, length);
}

qsizetype bodyStartIndex(const QByteArray& message)
{
    const qsizetype length = message.size();
    if (length < 2)
        return length;
    const char* bytes = message.constData();
    for (qsizetype i = 0; i <= length - 2; ++i) {
        if (bytes[i] == '\r') {
            // In "A: b\r\n\r\nHi" the match at 4 gives 8. A mixed LF CR LF is no blank line here.
            if (i + 3 < length && bytes[i + 1] == '\n' && bytes[i + 2] == '\r' && bytes[i + 3] == '\n')
                return i + 4;
        } else if (bytes[i] == '\n' && bytes[i + 1] == '\n') {
            return i + 2;
        }
    }
    return length;
}

BodyKey bodyKey(const QByteArray& message)
{
    const qsizetype start = bodyStartIndex(message);
    // The start is at most the size, so the slice is valid. Messages without a blank line have an
    // empty body and share one key.
    const QByteArrayView body = QByteArrayView(message).sliced(start);
    return {body.size(), QCryptographicHash::hash(body, QCryptographicHash::Sha256)};
}

void CopyGroups::add(Copy copy)
{
    // Most messages have one copy, which needs no digest: the first copy's
    // key is made only when a second copy comes to be compared with it.
    if (++m_copyCount == 1) {
        // Taken before the move, which would leave the url unspecified.
        const QString file = copy.url;
        m_groups.append(BodyGroup {std::move(copy), 1, {file}});
        return;
    }
    if (m_keys.isEmpty())
        m_keys.append(bodyKey(m_groups.first().chosen.data));
    const BodyKey key = bodyKey(copy.data);
    const qsizetype at = m_keys.indexOf(key);
    if (at < 0) {
        m_keys.append(key);
        const QString file = copy.url;
        m_groups.append(BodyGroup {std::move(copy), 1, {file}});
        return;
    }
    // The key stays right when the chosen copy changes, as both have the same body. Sizes 900,
    // 950, 950 end with the second copy chosen and a count of 3.
    BodyGroup& group = m_groups[at];
    ++group.copyCount;
    group.files.append(copy.url);
    // The fullest copy of a body is kept: copies of one body differ only in
    // their headers, and the mail client adds to those, never takes away.
    if (copy.data.size() > group.chosen.data.size())
        group.chosen = std::move(copy);
}

QList<QList<Copy>> groupByBody(const QList<Copy>& copies)
{
    // With fewer than two copies there is nothing to compare, so nothing is hashed.
    if (copies.size() <= 1)
        return copies.isEmpty() ? QList<QList<Copy>> {} : QList<QList<Copy>> {copies};
    QList<QList<Copy>> groups;
    QList<BodyKey> keys;
    for (const Copy& copy : copies) {
        const BodyKey key = bodyKey(copy.data);
        const qsizetype at = keys.indexOf(key);
        if (at < 0) {
            keys.append(key);
            groups.append({copy});
        } else {
            groups[at].append(copy);
        }
    }
    return groups;
}

bool isLikelyNotDownloaded(const QString& messageFilePath)
{
    // Paths elsewhere are answered without touching the disk.
    if (!messageFilePath.contains(QStringLiteral("/Mail/V")))
        return false;
    struct stat info {};
    return ::stat(QFile::encodeName(messageFilePath).constData(), &info) != 0;
}

} // namespace MailEmailArchiver
