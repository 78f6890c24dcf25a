#include "mailstore/HeaderDecoding.h"

#include "mailstore/MessageFile.h"
#include "mailstore/TextDecoding.h"
#include "records/CorvaneFormatters.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace MailDataScanner {

namespace {

QString trimmedBlanksAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text.at(start) == u' ' || text.at(start) == u'\t'))
        ++start;
    while (end > start && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
        --end;
    return text.mid(start, end - start);
}

// The internet date-time form of ISO 8601 (date, "T", time, zone), with or
// without fractional seconds.
std::optional<QDateTime> parseInternetDateTime(const QString& text, bool fractionalSeconds)
{
    static const QRegularExpression withFraction(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d+)(Z|[+-]\d{2}:?\d{2})$)"));
    static const QRegularExpression withoutFraction(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})()(Z|[+-]\d{2}:?\d{2})$)"));
    const QRegularExpressionMatch match = (fractionalSeconds ? withFraction : withoutFraction).match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    int milliseconds = 0;
    if (!match.captured(7).isEmpty())
        milliseconds = (match.captured(7) + QStringLiteral("00")).left(3).toInt();
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), milliseconds);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    const QString zone = match.captured(8);
    if (zone != QLatin1String("Z")) {
        const QString digits = QString(zone).remove(u':');
        const int hours = digits.mid(1, 2).toInt();
        const int minutes = digits.mid(3, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(u'-') ? -1 : 1);
    }
    return QDateTime(date, time, QTimeZone(offsetSeconds)).toUTC();
}

} // namespace

std::optional<QString> decodeData(const QByteArray& data, const QString& charset)
{
    const QString name = charset.toLower();
    if (name.contains(QLatin1String("utf-8")))
        return TextDecoding::strictUtf8(data);
    if (name.contains(QLatin1String("gb")))
        return TextDecoding::withIconv(data, "GB18030");
    if (name.contains(QLatin1String("iso-8859-1")))
        return QString::fromLatin1(data);

    // Reading Big5, Shift_JIS, EUC-KR or ISO-2022-JP bytes as UTF-8 or Latin-1
    // garbles every character; these names are trusted first. The others keep
    // UTF-8 first, because mislabelled UTF-8 is the common case among them.
    if (const char* eastAsian = TextDecoding::eastAsianIconvName(name)) {
        if (auto text = TextDecoding::withIconv(data, eastAsian))
            return text;
    }
    if (auto text = TextDecoding::strictUtf8(data))
        return text;
    if (TextDecoding::isSingleByteNonLatin1(name)) {
        if (auto text = TextDecoding::withIconv(data, name.toLatin1().constData()))
            return text;
    }
    return QString::fromLatin1(data);
}

std::optional<QString> decodeQuotedPrintableWord(const QString& text, const QString& charset)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    const qsizetype count = text.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QChar c = text.at(i);
        if (c == u'_') {
            bytes.append(' ');
            continue;
        }
        if (c == u'=' && i + 2 < count) {
            const int high = TextDecoding::hexValue(text.at(i + 1));
            const int low = TextDecoding::hexValue(text.at(i + 2));
            if (high >= 0 && low >= 0) {
                bytes.append(char(high * 16 + low));
                i += 2;
                continue;
            }
        }
        if (c.isHighSurrogate() && i + 1 < count && text.at(i + 1).isLowSurrogate()) {
            bytes.append(QStringView(text).mid(i, 2).toUtf8());
            ++i;
            continue;
        }
        bytes.append(QString(c).toUtf8());
    }
    return decodeData(bytes, charset);
}

QString decodeHeaderValue(const QString& value)
{
    if (!value.contains(QLatin1String("=?")))
        return value;
    static const QRegularExpression encodedWord(QStringLiteral(R"(=\?([^?]+)\?([BQbq])\?([^?]+)\?=)"));
    if (!encodedWord.isValid())
        return value;

    QList<QRegularExpressionMatch> matches;
    for (auto it = encodedWord.globalMatch(value); it.hasNext();)
        matches.append(it.next());

    QString result = value;
    for (auto match = matches.crbegin(); match != matches.crend(); ++match) {
        const QString charset = match->captured(1).toLower();
        const QString encoding = match->captured(2).toUpper();
        const QString encoded = match->captured(3);
        std::optional<QString> decoded;
        if (encoding == QLatin1String("B")) {
            const auto bytes = QByteArray::fromBase64Encoding(encoded.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
            if (bytes)
                decoded = decodeData(*bytes, charset);
        } else {
            decoded = decodeQuotedPrintableWord(encoded, charset);
        }
        if (decoded)
            result.replace(match->capturedStart(0), match->capturedLength(0), *decoded);
    }
    return result;
}

std::optional<QString> normalizedMessageIdentifier(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    QString text = decodeHeaderValue(*value).trimmed();
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text.at(start) == u'<' || text.at(start) == u'>'))
        ++start;
    while (end > start && (text.at(end - 1) == u'<' || text.at(end - 1) == u'>'))
        --end;
    text = text.mid(start, end - start).toLower();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QHash<QString, QString> headerText(const QString& text)
{
    QString normalized = text;
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const qsizetype blankLine = normalized.indexOf(QLatin1String("\n\n"));
    if (blankLine >= 0)
        normalized.truncate(blankLine);
    return headerFields(normalized);
}

std::optional<QString> decodedHeaderField(const QString& name, const QByteArray& rawEmail)
{
    constexpr qsizetype headerLimit = 65536;
    const QHash<QString, QString> fields = headerText(QString::fromUtf8(rawEmail.left(headerLimit)));
    const auto found = fields.constFind(name.toLower());
    if (found == fields.constEnd() || found->isEmpty())
        return std::nullopt;
    QString decoded = decodeHeaderValue(*found);
    if (decoded.isEmpty())
        return std::nullopt;
    return decoded;
}

std::optional<QDateTime> parseMailDate(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    QString text = trimmedBlanksAndTabs(*value);
    if (text.endsWith(u')') && text.contains(u'(')) {
        const QString beforeComment = trimmedBlanksAndTabs(text.left(text.lastIndexOf(u'(')));
        if (!beforeComment.isEmpty())
            text = beforeComment;
    }
    if (auto date = CorvaneFormatters::parseMailHeaderDate(text))
        return date;
    if (auto date = parseInternetDateTime(text, false))
        return date;
    return parseInternetDateTime(text, true);
}

} // namespace MailDataScanner
