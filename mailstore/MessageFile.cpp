/*
 * Turns the bytes of a stored message into text that a preview can show. readMessagePrefix fetches
 * the bytes, emlxLayout checks the count line against the file's size, and decodeEmlx drops that
 * line and makes one string. previewCandidates splits headers from body, walks nested parts and
 * passes each text leaf to decodedMIMEBody, which undoes transfer encoding and charset. A message
 * that is not UTF-8 is carried as ISO Latin-1, one character for each byte, so that latin1Data can
 * get the bytes back once a part's charset is known.
 */
#include "mailstore/MessageFile.h"

#include "mailstore/HeaderDecoding.h"
#include "mailstore/TextDecoding.h"
#include "platform/Localization.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace MailDataScanner {

namespace {

// A prefix read (512 KiB, 2 MiB) may end inside a UTF-8 character; dropping
// the cut sequence keeps a UTF-8 message from falling back to ISO Latin-1 as a
// whole, which would garble every non-ASCII header and body.
qsizetype lengthWithoutCutUtf8Sequence(const QByteArray& data)
{
    const qsizetype size = data.size();
    // Walks back over at most three continuation bytes, the most a UTF-8 character can have. For
    // data ending in E4 B8, B8 is passed over, then E4 is found at back = 2 and needs 3 bytes, so
    // the length returned is size - 2.
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = uchar(data.at(size - back));
        if ((byte & 0xC0) == 0x80)
            continue; // continuation byte: keep looking for the lead byte
        int needed = 0;
        if ((byte & 0xE0) == 0xC0)
            needed = 2;
        else if ((byte & 0xF0) == 0xE0)
            needed = 3;
        else if ((byte & 0xF8) == 0xF0)
            needed = 4;
        // An ASCII or invalid byte leaves needed at 0, and a complete sequence has needed equal to
        // back; both keep the full length.
        return needed > back ? size - back : size;
    }
    return size;
}

QString decodeMessageBytes(const QByteArray& data)
{
    if (auto text = TextDecoding::strictUtf8(data))
        return *text;
    const qsizetype complete = lengthWithoutCutUtf8Sequence(data);
    // When nothing was cut, a second strict attempt would fail just as the first did.
    if (complete < data.size()) {
        if (auto text = TextDecoding::strictUtf8(data.left(complete)))
            return *text;
    }
    // Latin-1 cannot fail and maps each byte to the character of the same number.
    // decodeUnencodedBody depends on this to decode the body again in its declared charset.
    return QString::fromLatin1(data);
}

// The byte count of an `.emlx` first line: ASCII digits, blanks around them allowed.
std::optional<qint64> emlxByteCount(const QByteArray& line)
{
    const QByteArray digits = line.trimmed();
    // Any 18-digit number fits in a qint64, so the conversion below cannot overflow. Signs are
    // refused by the digit check.
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return digits.toLongLong();
}

} // namespace

// The text for m_what is built from the members because the parameters have been moved from by
// then. Members are initialised in the order the class declares them, so m_path and m_reason must
// stay declared ahead of m_what.
MessageFileReadError::MessageFileReadError(QString path, QString reason, RegularFileRead::Status status)
    : m_path(std::move(path))
    , m_reason(std::move(reason))
    , m_status(status)
    , m_what((m_path + QStringLiteral(": ") + m_reason).toUtf8())
{
}

QByteArray readMessagePrefix(const QString& path, qint64 byteLimit)
{
    RegularFileRead::Result read = RegularFileRead::read(path, byteLimit, RegularFileRead::Beyond::cut);
    // Failure is reported only by the exception, so an empty array returned from here means a
    // successful read that gave no bytes.
    if (!read.ok())
        throw MessageFileReadError(path, read.reason, read.status);
    return std::move(read.bytes);
}

EmlxLayout emlxLayout(const QByteArray& data, qint64 fileSize)
{
    EmlxLayout layout;
    const qsizetype firstLineFeed = data.indexOf('\n');
    if (firstLineFeed < 0)
        return layout;
    const std::optional<qint64> count = emlxByteCount(data.left(firstLineFeed));
    if (!count)
        return layout;
    layout.messageStart = firstLineFeed + 1;
    layout.byteCount = *count;
    // data may be only a prefix, so the count is measured against the whole file when its size is
    // known; a negative fileSize means it is not. The larger of the two sizes is used, so bytes
    // already in hand always count. For "5\nHello", messageStart is 2 and total is 7, which leaves
    // exactly 5 bytes: valid. With "6\n" in front it would be truncated.
    const qint64 total = fileSize >= 0 ? std::max<qint64>(fileSize, data.size()) : data.size();
    if (*count == 0)
        layout.state = EmlxState::emptyMessage;
    else if (*count > total - layout.messageStart)
        layout.state = EmlxState::truncated;
    else
        layout.state = EmlxState::valid;
    return layout;
}

QString emlxStateReason(EmlxState state)
{
    // With no default case, a compiler can warn when a new state has no text here.
    switch (state) {
    case EmlxState::valid:
        return {};
    case EmlxState::noByteCount:
        return L("邮件文件格式无法识别（缺少字节数行）。");
    case EmlxState::emptyMessage:
        return L("邮件文件中的邮件内容为空。");
    case EmlxState::truncated:
        return L("邮件文件不完整，比其中标明的长度短。");
    }
    return {};
}

std::optional<QString> decodeEmlx(const QByteArray& data)
{
    const qsizetype firstLineFeed = data.indexOf('\n');
    if (firstLineFeed >= 0) {
        if (const auto count = emlxByteCount(data.left(firstLineFeed))) {
            QByteArray message = data.mid(firstLineFeed + 1);
            // The count is in bytes, so the cut must come before decoding. It removes what an
            // .emlx file stores after the message, its property list. When fewer bytes are
            // present, as after a prefix read, all of them are kept.
            if (*count <= message.size())
                message.truncate(*count);
            return decodeMessageBytes(message);
        }
    }

    // Without a byte count the first line is still dropped. The line feed that
    // ends it is the first one that is not the second half of a CR LF pair.
    const QString text = decodeMessageBytes(data);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\n' && (i == 0 || text.at(i - 1) != u'\r'))
            return text.mid(i + 1);
    }
    return text;
}

// Keys are lower-cased, so look fields up by lower-case name. A folded line is joined to the field
// before it with one space: "Subject: a" followed by " b" gives "a b".
QHash<QString, QString> headerFields(const QString& headerBlock)
{
    QHash<QString, QString> fields;
    QString current;
    bool fieldStarted = false;
    for (const QString& line : TextDecoding::splitAtNewlines(headerBlock)) {
        if (line.startsWith(u' ') || line.startsWith(u'\t')) {
            // A folded line ahead of the first field has nothing to join and is dropped.
            if (fieldStarted)
                fields[current] += QLatin1Char(' ') + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        current = line.left(colon).toLower();
        fieldStarted = true;
        // insert replaces, so of several fields with the same name the last one stays, and later
        // folded lines extend that one.
        fields.insert(current, line.mid(colon + 1).trimmed());
    }
    return fields;
}

// Gives the part before the parameters: "text/html; charset=utf-8" becomes "text/html". An empty
// value gives an empty string.
QString mimeHeaderValue(const QString& value)
{
    const QStringList pieces = value.split(u';', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.first().trimmed();
}

std::optional<QString> mimeHeaderParameter(const QString& name, const QString& value)
{
    const auto build = [](const QString& parameter) {
        // The name must stand at the start or after a ";", so "boundary" is not found inside
        // "x-boundary=". Group 1 takes a quoted value, which may itself hold ";", and group 2 an
        // unquoted one up to the next ";" or line end.
        return QRegularExpression(QStringLiteral(R"((?i)(?:^|;)\s*)") + QRegularExpression::escape(parameter)
                                      + QStringLiteral(R"re(\s*=\s*(?:"([^"]+)"|([^;\r\n]+)))re"),
                                  QRegularExpression::UseUnicodePropertiesOption);
    };
    // The preview walk asks for these two on every entity; compile them once.
    static const QRegularExpression boundaryPattern = build(QStringLiteral("boundary"));
    static const QRegularExpression charsetPattern = build(QStringLiteral("charset"));
    const QRegularExpression pattern = name == QLatin1String("boundary") ? boundaryPattern
                                       : name == QLatin1String("charset") ? charsetPattern
                                                                          : build(name);
    const QRegularExpressionMatch match = pattern.match(value);
    if (!match.hasMatch())
        return std::nullopt;
    // capturedStart is -1 for a group that took no part in the match, which tells the quoted form
    // from the unquoted one.
    const QString found = match.capturedStart(1) >= 0 ? match.captured(1) : match.captured(2);
    return found.trimmed();
}

QStringList splitMIMEParts(const QString& body, const QString& boundary)
{
    const QString delimiter = QStringLiteral("--") + boundary;
    const QString closing = delimiter + QStringLiteral("--");
    QString text = body;
    // Delimiters are compared with whole lines, and a leftover carriage return would make each
    // comparison fail. The parts therefore come out with plain line feeds.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));

    QStringList parts;
    QStringList current;
    bool collecting = false;
    for (const QString& line : text.split(u'\n')) {
        const bool opens = line == delimiter;
        if (opens || line == closing) {
            if (collecting && !current.isEmpty())
                parts.append(current.join(u'\n').trimmed());
            current.clear();
            // An opening delimiter starts the next part and the closing one stops collecting, so
            // text before the first delimiter and after the closing one is left out. With boundary
            // "b", the lines "pre", "--b", "X", "--b--", "end" give the single part "X".
            collecting = opens;
        } else if (collecting) {
            current.append(line);
        }
    }
    // A body that ends before its closing delimiter, as a prefix read can leave it, still yields
    // its last part.
    if (collecting && !current.isEmpty())
        parts.append(current.join(u'\n').trimmed());
    return parts;
}

namespace {

bool isBase64Line(QStringView line)
{
    qsizetype end = line.size();
    // At most two "=" are taken as padding: "Zg==" is judged by "Zg". A third one is left in place
    // and fails the alphabet check, and a line of padding alone is refused.
    for (int padding = 0; padding < 2 && end > 0 && line[end - 1] == u'='; ++padding)
        --end;
    if (end == 0)
        return false;
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t c = line[i].unicode();
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+'
              || c == u'/'))
            return false;
    }
    return true;
}

// Separates decoded text from binary data. A zero byte counts as a control byte, so UTF-16 text
// with ASCII letters is refused here too.
bool holdsControlBytes(const QByteArray& bytes)
{
    // Tab, line ends, form feed and the escape of ISO-2022-JP are text.
    return std::any_of(bytes.begin(), bytes.end(), [](char byte) {
        const auto c = static_cast<unsigned char>(byte);
        return c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b;
    });
}

struct Base64WithFooter {
    QByteArray decoded;
    QString footer;
};

// A Base64 body with plain text after it, as a mailing list leaves it when it
// appends its footer to the encoded part. The run must be whole Base64 (no
// stray character, complete quads, ending at its padding, a blank line or the
// first line that is not Base64) and decode to text, so that text sent under
// a false Base64 label is never read as a run of it.
std::optional<Base64WithFooter> base64WithFooter(const QString& body)
{
    const QStringList lines = body.split(u'\n');
    qsizetype at = 0;
    while (at < lines.size() && lines[at].trimmed().isEmpty())
        ++at;
    QByteArray encoded;
    // A blank line, or a footer's rule such as "_____", ends the run, since neither passes
    // isBase64Line. Padding ends it as well, after its own line has been added.
    while (at < lines.size()) {
        const QString line = lines[at].trimmed();
        if (!isBase64Line(line))
            break;
        encoded += line.toLatin1();
        ++at;
        if (line.endsWith(u'='))
            break;
    }
    QString footer = lines.mid(at).join(u'\n').remove(u'\r');
    while (footer.startsWith(u'\n'))
        footer.remove(0, 1);
    while (footer.endsWith(u'\n'))
        footer.chop(1);
    const bool hasWord = std::any_of(footer.begin(), footer.end(), [](QChar c) { return c.isLetterOrNumber(); });
    // Without a letter or digit in the rest there is no footer, and the caller's ordinary Base64
    // path handles the body. The length checks refuse short words that happen to use only Base64
    // characters.
    if (!hasWord || encoded.size() < 16 || encoded.size() % 4 != 0)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || holdsControlBytes(*decoded))
        return std::nullopt;
    return Base64WithFooter {std::move(*decoded), footer};
}

} // namespace

// Never reports failure: whatever cannot be decoded is returned as the body stands. A missing
// charset is taken as UTF-8.
QString decodedMIMEBody(const QString& body, const QHash<QString, QString>& header)
{
    const QString transferEncoding = header.value(QStringLiteral("content-transfer-encoding")).trimmed().toLower();
    const QString charset
        = mimeHeaderParameter(QStringLiteral("charset"), header.value(QStringLiteral("content-type")))
              .value_or(QStringLiteral("utf-8"))
              .toLower();

    if (transferEncoding == QLatin1String("base64")) {
        // Shown as mail readers show it: the decoded text, then the footer.
        if (const std::optional<Base64WithFooter> split = base64WithFooter(body)) {
            if (const std::optional<QString> text = decodeData(split->decoded, charset)) {
                const QString footer = decodeUnencodedBody(split->footer, charset).value_or(split->footer);
                return *text + (text->endsWith(u'\n') ? QString() : QStringLiteral("\n")) + footer;
            }
        }
        QByteArray compact;
        compact.reserve(body.size());
        for (QChar c : body) {
            // Line breaks are not Base64 characters and would abort the strict decoding.
            if (!c.isSpace())
                compact.append(QString(c).toUtf8());
        }
        const auto bytes = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
        if (bytes) {
            if (auto text = decodeData(*bytes, charset))
                return *text;
        }
        return body;
    }
    if (transferEncoding == QLatin1String("quoted-printable"))
        return decodeData(decodeQuotedPrintableData(body), charset).value_or(body);
    return decodeUnencodedBody(body, charset).value_or(body);
}

// Works on bytes, because one character may be spread over several escapes: "=E4=BD=A0" becomes
// the three bytes E4 BD A0, which only the charset step can join. For "=E4", high is 14 and low is
// 4, giving 228.
QByteArray decodeQuotedPrintableData(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const char c = bytes.at(i);
        if (c != '=') {
            out.append(c);
            ++i;
            continue;
        }
        // "=" at a line end is a soft break: it vanishes together with the line end, in either the
        // CR LF or the LF form.
        if (i + 2 < size && bytes.at(i + 1) == '\r' && bytes.at(i + 2) == '\n') {
            i += 3;
            continue;
        }
        if (i + 1 < size && bytes.at(i + 1) == '\n') {
            i += 2;
            continue;
        }
        if (i + 2 < size) {
            const int high = TextDecoding::hexValue(bytes.at(i + 1));
            const int low = TextDecoding::hexValue(bytes.at(i + 2));
            if (high >= 0 && low >= 0) {
                out.append(char(high * 16 + low));
                i += 3;
                continue;
            }
        }
        // A "=" that starts no valid escape is kept as text, and only that one byte is consumed,
        // so "=ZZ" comes out unchanged.
        out.append(c);
        ++i;
    }
    return out;
}

std::optional<QByteArray> latin1Data(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar c : text) {
        // A character above U+00FF cannot come from a Latin-1 reading, so there are no original
        // bytes to recover.
        if (c.unicode() > 0xFF)
            return std::nullopt;
        bytes.append(char(c.unicode()));
    }
    return bytes;
}

// Absent means the body should be used as it is: the charset is not one of those handled here, the
// text did not come from single bytes, or decoding failed.
std::optional<QString> decodeUnencodedBody(const QString& body, const QString& charset)
{
    const QString name = charset.toLower();
    // Besides GB, the East Asian charsets (Big5, Shift_JIS, EUC-KR, ISO-2022-JP)
    // are unreadable after an ISO Latin-1 or plain-ASCII reading of the file.
    if (!name.contains(QLatin1String("gb")) && !TextDecoding::eastAsianIconvName(name))
        return std::nullopt;
    const auto bytes = latin1Data(body);
    if (!bytes)
        return std::nullopt;
    return decodeData(*bytes, name);
}

QStringList normalizedMessageIdentifiers(const std::optional<QString>& value)
{
    if (!value)
        return {};
    const QString decoded = decodeHeaderValue(*value);
    QStringList identifiers;
    QSet<QString> seen;
    qsizetype from = 0;
    while (true) {
        const qsizetype open = decoded.indexOf(u'<', from);
        if (open < 0)
            break;
        const qsizetype close = decoded.indexOf(u'>', open + 1);
        if (close < 0)
            break;
        // Duplicates are compared after normalisation, and the list keeps the order of first
        // appearance. A "<" that is never closed ends the scan.
        const auto identifier = normalizedMessageIdentifier(decoded.mid(open + 1, close - open - 1));
        if (identifier && !seen.contains(*identifier)) {
            seen.insert(*identifier);
            identifiers.append(*identifier);
        }
        from = close + 1;
    }
    // A value with no usable bracketed identifier is tried as one bare identifier.
    if (identifiers.isEmpty()) {
        if (const auto whole = normalizedMessageIdentifier(decoded))
            identifiers.append(*whole);
    }
    return identifiers;
}

std::optional<QStringList> normalizedReferencedMessageIdentifiers(const std::optional<QString>& references,
                                                                  const std::optional<QString>& inReplyTo)
{
    const QStringList referenced = normalizedMessageIdentifiers(references);
    if (!referenced.isEmpty())
        return referenced;
    const QStringList replied = normalizedMessageIdentifiers(inReplyTo);
    // In-Reply-To is only consulted when References gives nothing, and then just its first
    // identifier is used.
    if (!replied.isEmpty())
        return QStringList{replied.first()};
    return std::nullopt;
}

// The blank line belongs to neither half, which is why separator matches its length. Without a
// blank line there is no result, and previewCandidates then offers nothing for the entity.
std::optional<std::pair<QString, QString>> splitHeaderAndBody(const QString& entity)
{
    qsizetype at = entity.indexOf(QLatin1String("\r\n\r\n"));
    qsizetype separator = 4;
    if (at < 0) {
        at = entity.indexOf(QLatin1String("\n\n"));
        separator = 2;
    }
    if (at < 0)
        return std::nullopt;
    return std::make_pair(entity.left(at), entity.mid(at + separator));
}

QList<PreviewCandidate> previewCandidates(const QString& entity, int depth)
{
    constexpr int deepestLevel = 3;
    // Bounds the recursion: starting from depth 0, entities at depths 0 to 3 are read and anything
    // nested deeper yields nothing.
    if (depth > deepestLevel)
        return {};
    const auto split = splitHeaderAndBody(entity);
    if (!split)
        return {};
    const auto& [headerBlock, body] = *split;
    const QHash<QString, QString> header = headerFields(headerBlock);
    const auto contentType = header.constFind(QStringLiteral("content-type"));
    // Only a missing Content-Type defaults to text/plain; one that is present but empty gives an
    // empty type and no candidate.
    const QString type = mimeHeaderValue(contentType != header.constEnd() ? *contentType : QStringLiteral("text/plain")).toLower();
    const QString disposition = mimeHeaderValue(header.value(QStringLiteral("content-disposition"))).toLower();

    if (type.startsWith(QLatin1String("multipart/"))) {
        // The boundary is read from the header value as written, not from the lower-cased type,
        // because delimiters are matched by exact case. A multipart without a boundary falls
        // through to the empty result at the end.
        if (const auto boundary = mimeHeaderParameter(QStringLiteral("boundary"), header.value(QStringLiteral("content-type")))) {
            QList<PreviewCandidate> candidates;
            // Candidates keep the order of the parts, and plain and HTML alternatives are both
            // returned.
            for (const QString& part : splitMIMEParts(body, *boundary))
                candidates += previewCandidates(part, depth + 1);
            return candidates;
        }
    }
    // An embedded message has headers of its own, so its transfer encoding is undone first and the
    // result is walked as a new entity, one level deeper.
    if (type.startsWith(QLatin1String("message/")))
        return previewCandidates(decodedMIMEBody(body, header), depth + 1);
    if (type.startsWith(QLatin1String("text/plain")) || type.startsWith(QLatin1String("text/html"))) {
        if (disposition.contains(QLatin1String("attachment")))
            return {};
        return {PreviewCandidate{decodedMIMEBody(body, header), type.startsWith(QLatin1String("text/html"))}};
    }
    return {};
}

} // namespace MailDataScanner
