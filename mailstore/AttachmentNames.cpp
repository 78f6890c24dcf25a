/*
 * Turns raw attachment names from mail headers into readable file names, gives them a kind label
 * and pulls attachment records out of a MIME text. extractAttachments finds candidates by pattern,
 * passes each one through cleanAttachmentName, drops repeats and images, and labels the rest with
 * mimeTypeGuess. Cleaning runs in a fixed order: trimming, the RFC 2231 form, the header decoding,
 * then removal of leftovers that only show once the text is decoded. The image test and the label
 * share one extension set, so a name labelled as an image is also one that extraction leaves out.
 */
#include "mailstore/AttachmentNames.h"

#include "mailstore/HeaderDecoding.h"
#include "mailstore/TextDecoding.h"
#include "platform/Localization.h"

#include <QRegularExpression>
#include <QSet>
#include <QUuid>

namespace MailDataScanner {

namespace {

bool isTrimmedFromName(QChar c)
{
    return c == u'"' || c == u'\'' || c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

QString trimmedQuotesAndBlanks(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTrimmedFromName(text.at(start)))
        ++start;
    while (end > start && isTrimmedFromName(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Unlike trimmedQuotesAndBlanks, this leaves quotes and line breaks alone but also removes Unicode
// spaces such as the no-break and the ideographic space.
QString trimmedBlanks(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Empty when an escape is malformed or the bytes are not valid UTF-8, so that the caller can keep
// the text as it was.
std::optional<QString> percentDecodedUtf8(const QString& text)
{
    const auto bytes = TextDecoding::percentDecodedBytes(text);
    if (!bytes)
        return std::nullopt;
    return TextDecoding::strictUtf8(*bytes);
}

// Expects a lower-cased charset. The check keeps a plain name that merely contains two apostrophes
// from losing its beginning: in "it''s.pdf" the part "it" is no charset, so the name stays whole.
bool isExtendedValueCharset(const QString& charset)
{
    static const QSet<QString> names{"utf-8", "utf8", "us-ascii", "gbk", "gb2312", "big5"};
    return names.contains(charset) || charset.startsWith(QLatin1String("iso-"))
        || charset.startsWith(QLatin1String("windows-"));
}

// The value of an RFC 2231 extended parameter (charset'language'value). Its
// escapes are bytes of the named charset: GBK and Big5 names are read in their
// charset, since their bytes are seldom UTF-8; the others UTF-8 first.
std::optional<QString> decodedExtendedValue(const QString& charset, const QString& value)
{
    const auto bytes = TextDecoding::percentDecodedBytes(value);
    if (!bytes)
        return std::nullopt;
    const bool eastAsian = charset.contains(QLatin1String("gb")) || TextDecoding::eastAsianIconvName(charset);
    if (eastAsian)
        return decodeData(*bytes, charset);
    if (auto text = TextDecoding::strictUtf8(*bytes))
        return text;
    // A charset that claims UTF but whose bytes failed the strict check has no better reading, so
    // the caller falls back to the raw value.
    if (charset.contains(QLatin1String("utf")))
        return std::nullopt;
    return decodeData(*bytes, charset);
}

// "utf-8''my%20file.pdf" splits into the charset "utf-8" and the value "my%20file.pdf", giving "my
// file.pdf". When the value cannot be decoded it is returned with its escapes, but without the
// charset prefix.
QString resolvedExtendedForm(const QString& text)
{
    // The language part between the two apostrophes is usually empty
    // (utf-8''name) but may be given (utf-8'zh-cn'name).
    static const QRegularExpression withLanguage(QStringLiteral(R"(^([A-Za-z0-9_.:\-]+)'([A-Za-z0-9\-]+)'(.*)$)"),
                                                 QRegularExpression::DotMatchesEverythingOption);
    QString charset;
    QString value;
    const qsizetype pair = text.indexOf(QLatin1String("''"));
    if (pair >= 0) {
        charset = text.left(pair).toLower();
        value = text.mid(pair + 2);
    } else if (const auto match = withLanguage.match(text); match.hasMatch()) {
        charset = match.captured(1).toLower();
        value = match.captured(3);
    }
    if (!charset.isEmpty() && isExtendedValueCharset(charset))
        return decodedExtendedValue(charset, value).value_or(value);
    // Also the road for names whose charset prefix was already cut off, as the patterns in
    // extractAttachments do for UTF-8''.
    return percentDecodedUtf8(text).value_or(text);
}

// Takes the part after the last dot of the last path component: "a/b.tar.gz/" gives "gz". A
// leading dot counts as well, so ".pdf" gives "pdf", while "name." and "name" both give an empty
// string.
QString pathExtension(const QString& fileName)
{
    QString path = fileName;
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const QString lastComponent = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = lastComponent.lastIndexOf(u'.');
    return dot < 0 ? QString() : lastComponent.mid(dot + 1);
}

const QSet<QString>& imageExtensions()
{
    static const QSet<QString> extensions{"jpg", "jpeg", "png", "heic", "heif", "gif", "tiff", "tif", "webp", "bmp", "svg"};
    return extensions;
}

} // namespace

QString cleanAttachmentName(const QString& raw)
{
    // Outer quotes must go first, since a leading quote would become part of the charset and make
    // it unknown.
    QString name = trimmedQuotesAndBlanks(raw);
    for (QChar& c : name) {
        if (c == u'\t' || (c.category() == QChar::Separator_Space && c != u' '))
            c = u' ';
    }
    name = resolvedExtendedForm(name);
    name = decodeHeaderValue(name);
    // Done after decoding, so that backslashes which were hidden in an encoded form disappear too.
    name.remove(u'\\');

    if (name.startsWith(u'<')) {
        const qsizetype close = name.indexOf(u'>');
        if (close > 0 && name.mid(1, close - 1).contains(u'@')) {
            name = trimmedBlanks(name.mid(close + 1));
            if (name.isEmpty())
                return {};
        }
    }

    // Rejoins only the pieces that hold text: "report . pdf" becomes "report.pdf" and "a..b"
    // becomes "a.b". A leading or trailing dot is lost the same way.
    const QStringList pieces = name.split(u'.');
    if (pieces.size() >= 2) {
        QStringList kept;
        for (const QString& piece : pieces) {
            const QString trimmed = trimmedBlanks(piece);
            if (!trimmed.isEmpty())
                kept.append(trimmed);
        }
        // A name made of dots alone has no piece left and is kept unchanged instead of turning
        // empty.
        if (!kept.isEmpty())
            name = kept.join(u'.');
    }
    return name;
}

// The extension is asked before the content type, so a "report.pdf" declared as text/plain is
// still labelled as a PDF. The labels are localized, so code should not compare them with fixed
// text.
QString mimeTypeGuess(const QString& fileName, const std::optional<QString>& contentType)
{
    const QString extension = pathExtension(fileName).toLower();
    if (extension == QLatin1String("pdf"))
        return L("PDF 文档");
    if (imageExtensions().contains(extension))
        return L("图片");
    static const QSet<QString> documents{"doc", "docx", "pages"};
    static const QSet<QString> spreadsheets{"xls", "xlsx", "numbers", "csv"};
    static const QSet<QString> presentations{"ppt", "pptx", "key"};
    static const QSet<QString> archives{"zip", "rar", "7z", "dmg"};
    if (documents.contains(extension))
        return L("文档");
    if (spreadsheets.contains(extension))
        return L("表格");
    if (presentations.contains(extension))
        return L("演示文稿");
    if (archives.contains(extension))
        return L("压缩/安装包");
    if (contentType && !contentType->isEmpty()
        && contentType->compare(QLatin1String("application/octet-stream"), Qt::CaseInsensitive) != 0)
        return *contentType;
    if (extension.isEmpty())
        return L("附件");
    return extension.toUpper();
}

bool isImageAttachment(const QString& fileName)
{
    return imageExtensions().contains(pathExtension(fileName).toLower());
}

// Only a cheap hint on the lower-cased text: a true answer does not mean that extractAttachments
// will return a record.
bool mayContainEmbeddedAttachment(const QString& text)
{
    const QString lower = text.toLower();
    // The markers must be lower case. The bare name parameter needs a space or line break before
    // it, so that words merely ending in "name=", such as "username=", do not match.
    static const char* const markers[] = {"content-disposition: attachment", "filename=", "filename*=", "filename*0*=",
                                          " name=", "\nname=", "\r\nname=", "x-apple-part-url"};
    for (const char* marker : markers) {
        if (lower.contains(QLatin1String(marker)))
            return true;
    }
    return false;
}

// Names come in pattern order, all filename= matches before the name= ones, and not in their order
// in the text.
QList<MailAttachmentRecord> extractAttachments(const QString& text)
{
    // A value ends at a quote, semicolon or line break. The second pattern also matches inside
    // "filename=", so the same name is normally met twice and the check against names drops the
    // second.
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral(R"re((?i)filename\*?=(?:UTF-8''|"?)([^";\r\n]+))re")),
        QRegularExpression(QStringLiteral(R"re((?i)name\*?=(?:UTF-8''|"?)([^";\r\n]+))re")),
    };
    QStringList names;
    for (const QRegularExpression& pattern : patterns) {
        if (!pattern.isValid())
            continue;
        for (auto it = pattern.globalMatch(text); it.hasNext();) {
            const QString name = cleanAttachmentName(it.next().captured(1));
            if (!name.isEmpty() && !names.contains(name))
                names.append(name);
        }
    }
    QList<MailAttachmentRecord> records;
    for (const QString& name : std::as_const(names)) {
        if (isImageAttachment(name))
            continue;
        // Every call creates fresh ids, so records from two runs over the same text cannot be
        // matched by id.
        records.append(MailAttachmentRecord{QUuid::createUuid(), name, mimeTypeGuess(name), std::nullopt, std::nullopt});
    }
    return records;
}

} // namespace MailDataScanner
