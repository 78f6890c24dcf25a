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

// The bytes of a Q-encoded word's text: "_" is a blank, "=XX" a byte, any
// other character (an unusable "=" too) its UTF-8 bytes.
QByteArray quotedPrintableWordBytes(const QString& text)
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
    return bytes;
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

QString decodeHeaderValue(const QString& value)
{
    if (!value.contains(QLatin1String("=?")))
        return value;
    static const QRegularExpression encodedWordPattern(QStringLiteral(R"(=\?([^?]+)\?([BQbq])\?([^?]+)\?=)"));
    if (!encodedWordPattern.isValid())
        return value;

    // Every encoded word with the bytes it carries; a B word whose Base64 is
    // broken carries none and stays as written.
    struct Word {
        qsizetype start;
        qsizetype end;
        QString charset;
        std::optional<QByteArray> bytes;
    };
    QList<Word> words;
    for (auto it = encodedWordPattern.globalMatch(value); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        Word word{match.capturedStart(0), match.capturedEnd(0), match.captured(1).toLower(), std::nullopt};
        const QString encoded = match.captured(3);
        if (match.captured(2).toUpper() == QLatin1String("B")) {
            auto bytes = QByteArray::fromBase64Encoding(encoded.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
            if (bytes)
                word.bytes = std::move(*bytes);
        } else {
            word.bytes = quotedPrintableWordBytes(encoded);
        }
        words.append(std::move(word));
    }

    // Mail writers cut long texts into several encoded words, often in the
    // middle of a multi-byte character, and the blank that separates the
    // words is folding, not text (RFC 2047, 6.2). So the bytes of a run of
    // words of one charset with only blanks between them are joined before
    // the charset is applied, and the blanks go.
    const auto onlyBlanksBetween = [&](const Word& left, const Word& right) {
        for (qsizetype i = left.end; i < right.start; ++i) {
            const QChar c = value.at(i);
            if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n')
                return false;
        }
        return true;
    };
    QString result;
    result.reserve(value.size());
    qsizetype copiedTo = 0;
    bool previousDecoded = false;
    for (qsizetype first = 0; first < words.size();) {
        qsizetype last = first;
        if (words.at(first).bytes) {
            while (last + 1 < words.size() && words.at(last + 1).bytes
                   && words.at(last + 1).charset == words.at(first).charset
                   && onlyBlanksBetween(words.at(last), words.at(last + 1)))
                ++last;
        }
        std::optional<QString> decoded;
        if (words.at(first).bytes) {
            QByteArray joined;
            for (qsizetype i = first; i <= last; ++i)
                joined += *words.at(i).bytes;
            decoded = decodeData(joined, words.at(first).charset);
            // A run whose joined bytes do not decode is taken word by word,
            // so that one bad word does not keep its neighbours encoded.
            if (!decoded && last > first)
                last = first, decoded = decodeData(*words.at(first).bytes, words.at(first).charset);
        }
        const Word& head = words.at(first);
        const bool dropBlanks = decoded && previousDecoded && first > 0 && onlyBlanksBetween(words.at(first - 1), head);
        if (!dropBlanks)
            result += QStringView(value).mid(copiedTo, head.start - copiedTo);
        if (decoded)
            result += *decoded;
        else
            result += QStringView(value).mid(head.start, head.end - head.start);
        copiedTo = words.at(last).end;
        previousDecoded = decoded.has_value();
        first = last + 1;
    }
    result += QStringView(value).mid(copiedTo);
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
