/*
 * Judges attachments by file name, and in openSafety also by the file's first bytes. Most rules go
 * through pathExtension, lower-case its result and look it up in a fixed set; iconName and
 * iconColor share one table through kindOf, while safeFileName uses the extension to decide what
 * survives shortening. The tables are constant once built on first use, so calls depend on no
 * order.
 */
#include "state/library/AttachmentRules.h"

#include "platform/Localization.h"

#include <QSet>

#include <algorithm>

namespace AttachmentRules {

namespace {

struct Kind {
    QSet<QString> extensions;
    const char* symbol;
    const char* color;
};

// The table is static, so the row pointers kindOf hands out stay valid after it returns.
const QList<Kind>& kinds()
{
    static const QList<Kind> table{
        {{"pdf"}, "doc.richtext", "red"},
        {{"doc", "docx", "rtf", "pages"}, "doc.text", "blue"},
        {{"xls", "xlsx", "csv", "numbers"}, "tablecells", "green"},
        {{"ppt", "pptx", "key"}, "rectangle.on.rectangle", "orange"},
        {{"zip", "rar", "7z", "tar", "gz", "bz2"}, "doc.zipper", "brown"},
        {{"jpg", "jpeg", "png", "gif", "bmp", "tiff", "heic", "webp"}, "photo", "purple"},
        {{"mp3", "wav", "aac", "flac", "m4a", "ogg"}, "waveform", "pink"},
        {{"mp4", "mov", "m4v", "avi", "mkv", "webm"}, "film", "indigo"},
        {{"txt", "log", "md"}, "doc.plaintext", "secondary"},
        {{"html", "htm", "xml", "json", "yml", "yaml"}, "chevron.left.forwardslash.chevron.right", "secondary"},
        {{"eml", "msg"}, "envelope", "secondary"},
        {{"exe", "dmg", "pkg", "app"}, "shippingbox", "secondary"},
    };
    return table;
}

// Null when no row lists the extension; callers then fall back to "doc" and "secondary".
const Kind* kindOf(const QString& fileName)
{
    const QString extension = pathExtension(fileName).toLower();
    for (const Kind& kind : kinds()) {
        if (kind.extensions.contains(extension))
            return &kind;
    }
    return nullptr;
}

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

} // namespace

// Trailing slashes go first, so "a/b.app/" gives "app"; "x.tar.gz" gives "gz", while ".profile"
// and "name." give nothing.
QString pathExtension(const QString& name)
{
    QString last = name;
    while (last.endsWith(u'/') && last.size() > 1)
        last.chop(1);
    last = last.mid(last.lastIndexOf(u'/') + 1);
    const qsizetype dot = last.lastIndexOf(u'.');
    // A leading full stop marks a hidden name, not an extension.
    if (dot <= 0)
        return {};
    return last.mid(dot + 1);
}

QStringList displayableNames(const QStringList& names)
{
    QStringList kept;
    for (const QString& name : names) {
        if (pathExtension(name).toLower() != u"eml")
            kept << name;
    }
    return kept;
}

QString iconName(const QString& fileName)
{
    const Kind* kind = kindOf(fileName);
    return QString::fromLatin1(kind ? kind->symbol : "doc");
}

QString iconColor(const QString& fileName)
{
    const Kind* kind = kindOf(fileName);
    return QString::fromLatin1(kind ? kind->color : "secondary");
}

bool isPicture(const QString& fileName)
{
    // Narrower than the "photo" kind: tiff and heic get that symbol but are not pictures here.
    static const QSet<QString> readable{"jpg", "jpeg", "png", "gif", "bmp", "webp"};
    return readable.contains(pathExtension(fileName).toLower());
}

QString safeFileName(const QString& name, qsizetype maxBytes)
{
    static const QString refused = QStringLiteral("/:\\?%*|\"<>");
    QString cleaned;
    cleaned.reserve(name.size());
    for (char32_t c : name.toUcs4()) {
        if (isControl(c))
            continue;
        // Without the range check the cast would cut U+1002F down to "/" and wrongly replace the
        // character.
        if (c < 0x10000 && refused.contains(QChar(char16_t(c))))
            cleaned += u'_';
        else
            cleaned += QString::fromUcs4(&c, 1);
    }
    // Trimmed before the test, so " .. " is caught as "..".
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty() || cleaned == u"." || cleaned == u"..")
        return QStringLiteral("attachment");
    // A file system takes a name of so many bytes: the stem is shortened,
    // whole characters at a time, and a reasonable extension is kept.
    maxBytes = std::max<qsizetype>(maxBytes, 64);
    if (cleaned.toUtf8().size() <= maxBytes)
        return cleaned;
    QString extension = pathExtension(cleaned);
    // So long a tail is not kept as an extension; it stays in the stem and is cut with it.
    if (extension.toUtf8().size() > 32)
        extension.clear();
    const QString suffix = extension.isEmpty() ? QString() : u'.' + extension;
    QString stem = extension.isEmpty() ? cleaned : cleaned.left(cleaned.size() - suffix.size());
    // For a limit of 255 and ".pdf" the stem gets 251 bytes: 83 characters of three bytes each
    // take 249, and an 84th would not fit.
    const qsizetype budget = maxBytes - suffix.toUtf8().size();
    QList<uint> points = stem.toUcs4();
    qsizetype bytes = 0;
    qsizetype keep = 0;
    for (uint c : points) {
        const qsizetype size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + size > budget)
            break;
        bytes += size;
        ++keep;
    }
    points.resize(keep);
    // Trimming again drops a space left at the cut; it only shortens, so the limit still holds.
    stem = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size()).trimmed();
    if (stem.isEmpty())
        stem = QStringLiteral("attachment");
    return stem + suffix;
}

OpenSafety openSafety(const QString& fileName, const QByteArray& head)
{
    static const QSet<QString> launchers{
        "desktop", "sh", "bash", "zsh", "ksh", "csh", "fish", "command", "run", "bin", "appimage",
        "py", "pl", "rb", "jar", "deb", "rpm", "exe", "msi", "bat", "cmd", "com", "scr", "vbs", "ps1", "app",
    };
    if (launchers.contains(pathExtension(fileName).toLower()))
        return OpenSafety::askFirst;
    // The literal is split because "\x7FELF" would read the E as a further hex digit.
    if (head.startsWith("\x7F" "ELF") || head.startsWith("#!") || head.startsWith("MZ"))
        return OpenSafety::askFirst;
    // A launcher is one by its content too, whatever its name.
    if (head.startsWith("[Desktop Entry]") || head.contains("\n[Desktop Entry]"))
        return OpenSafety::askFirst;
    return OpenSafety::open;
}

QString noProgramText(const QString& fileName, const QString& filePath)
{
    return L("这台电脑上没有可以打开「%@」的程序。文件在：%@", {fileName, filePath});
}

} // namespace AttachmentRules
