#include "archive/MailEmailArchiverIdentity.h"

#include "platform/DriveClock.h"
#include "platform/Localization.h"
#include "records/ArchiveKeys.h"
#include "records/CorvaneModels.h"

#include <QFile>
#include <QLocale>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace MailEmailArchiver {
namespace {

constexpr int subjectFragmentLength = 30;
constexpr qsizetype nameByteLimit = 255;

QString usedPathKey(const QString& relativePath)
{
    return relativePath.normalized(QString::NormalizationForm_C).toCaseFolded();
}

bool isTrimmedFromNames(QChar c)
{
    return c == u'-' || c == u'.' || c == u' ';
}

// A character that must not reach a file system name as it is. A NUL ends
// the name at the system call, so "Invoice\0A" and "Invoice\0B" would name
// one file; other control characters and line breaks make names that file
// browsers and shells show wrongly; an unpaired surrogate has no UTF-8 form
// and would be written as a replacement character, so two names that differ
// only there would name one file while the used-path test tells them apart.
QString nameFriendly(const QString& name)
{
    static const QString refused = QStringLiteral("/:\\?*\"<>|");
    QString result;
    result.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            result += c;
            result += name[++i];
        } else if (c.isSurrogate()) {
            result += QChar(QChar::ReplacementCharacter);
        } else if (c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == QChar(0x85)
                   || c == QChar(QChar::LineSeparator) || c == QChar(QChar::ParagraphSeparator)) {
            result += u' ';
        } else if (refused.contains(c) || c.category() == QChar::Other_Control) {
            result += u'-';
        } else {
            result += c;
        }
    }
    return result;
}

QString trimmedName(const QString& name)
{
    qsizetype start = 0;
    qsizetype end = name.size();
    while (start < end && isTrimmedFromNames(name[start]))
        ++start;
    while (end > start && isTrimmedFromNames(name[end - 1]))
        --end;
    return name.mid(start, end - start);
}

QString cleanedName(const QString& name)
{
    return trimmedName(nameFriendly(name));
}

// File systems limit a name to 255 bytes (UTF-8 on the platform's own), so a
// longer name could never be written at all. The cut falls between
// user-perceived characters; only a character longer than the whole limit (a
// letter with hundreds of combining marks) is cut between its code points.
QString boundedName(const QString& name, qsizetype byteLimit)
{
    if (name.size() * 3 <= byteLimit || name.toUtf8().size() <= byteLimit)
        return name;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    qsizetype cut = 0;
    qsizetype bytes = 0;
    while (graphemes.toNextBoundary() >= 0) {
        const qsizetype next = graphemes.position();
        const qsizetype length = QStringView(name).mid(cut, next - cut).toUtf8().size();
        if (bytes + length <= byteLimit) {
            bytes += length;
            cut = next;
            continue;
        }
        if (length > byteLimit) {
            while (cut < next) {
                const qsizetype step = name[cut].isHighSurrogate() && cut + 1 < next ? 2 : 1;
                const qsizetype codePoint = QStringView(name).mid(cut, step).toUtf8().size();
                if (bytes + codePoint > byteLimit)
                    break;
                bytes += codePoint;
                cut += step;
            }
        }
        break;
    }
    // A cut may leave a trailing space or full stop, which the cleaning would
    // have removed; a leading one cannot appear since the cleaning removed it.
    return trimmedName(name.left(cut));
}

// The file name of a base with its tail (a number and the extension), within
// the file system's limit. A base too long for it is made again from its head
// (date and subject) cut short, so the variant suffix and the tail stay whole.
QString fittedFileName(const QString& base, const QString& head, const QString& suffix, const QString& tail)
{
    const qsizetype tailBytes = tail.toUtf8().size();
    if (base.toUtf8().size() + tailBytes <= nameByteLimit)
        return base + tail;
    const QString friendlySuffix = nameFriendly(suffix);
    const qsizetype room = nameByteLimit - tailBytes - friendlySuffix.toUtf8().size();
    return safeFileName(boundedName(nameFriendly(head), room) + friendlySuffix) + tail;
}

std::optional<QDate> localDate(const MailMessageRecord& message)
{
    if (!message.date)
        return std::nullopt;
    return message.date->toLocalTime().date();
}

QString yearFolder(const std::optional<QDate>& date)
{
    return date ? QString::number(date->year()) : L("未知年份");
}

QString datePrefixOf(const std::optional<QDate>& date)
{
    return date ? QLocale().toString(*date, QStringLiteral("yyyy-MM-dd ")) : QString();
}

QString accountFolder(const MailMessageRecord& message)
{
    const QString cleaned = boundedName(cleanedName(message.accountName.value_or(QString())), nameByteLimit);
    return cleaned.isEmpty() ? L("未分类邮箱") : cleaned;
}

QString canonical(const QString& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved))
        return {};
    return QFile::decodeName(resolved);
}

} // namespace

QString stableID(const MailMessageRecord& message)
{
    return ArchiveKeys::stableKey(message);
}

bool UsedPaths::contains(const QString& relativePath) const
{
    return m_keys.contains(usedPathKey(relativePath));
}

void UsedPaths::insert(const QString& relativePath)
{
    m_keys.insert(usedPathKey(relativePath));
}

QString uniqueRelativePath(const MailMessageRecord& message, const QString& suffix, UsedPaths& used)
{
    const std::optional<QDate> date = localDate(message);
    const QString folder = yearFolder(date) + u'/' + accountFolder(message) + u'/';
    const QString head = datePrefixOf(date) + subjectFragment(message);
    const QString base = safeFileName(head + suffix);
    QString candidate = folder + fittedFileName(base, head, suffix, QStringLiteral(".eml"));
    for (int n = 2; used.contains(candidate); ++n)
        candidate = folder + fittedFileName(base, head, suffix, u'-' + QString::number(n) + QStringLiteral(".eml"));
    used.insert(candidate);
    return candidate;
}

QString safeFileName(const QString& name)
{
    const QString cleaned = cleanedName(name);
    if (!cleaned.isEmpty())
        return cleaned;
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString subjectFragment(const MailMessageRecord& message)
{
    const QString trimmed = message.subject.trimmed();
    if (trimmed.isEmpty())
        return L("（无主题）");
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    int count = 0;
    qsizetype cut = trimmed.size();
    while (graphemes.toNextBoundary() >= 0) {
        if (++count == subjectFragmentLength) {
            cut = graphemes.position();
            break;
        }
    }
    return trimmed.left(cut);
}

std::optional<QString> containedPath(const QString& root, const QString& relativePath)
{
    if (relativePath.isEmpty() || relativePath.startsWith(u'/') || relativePath.contains(QChar(0)))
        return std::nullopt;
    const QStringList components = relativePath.split(u'/');
    for (const QString& component : components) {
        if (component.isEmpty() || component == u"." || component == u"..")
            return std::nullopt;
    }
    // Resolving the links asks the drive of the location.
    const Platform::AskingTheDrive asking(root + u'/' + relativePath, Platform::PathQuestion::resolution);
    const QString canonicalRoot = canonical(root);
    if (canonicalRoot.isEmpty())
        return std::nullopt;

    // Follow links as far as the path exists; what does not exist yet cannot
    // be a link, so it is appended as it stands. An item that exists but does
    // not resolve (a dangling link) could lead anywhere once created.
    qsizetype existing = 0;
    while (existing < components.size()) {
        const QString partial = canonicalRoot + u'/' + components.mid(0, existing + 1).join(u'/');
        struct stat info {};
        if (::lstat(QFile::encodeName(partial).constData(), &info) != 0)
            break;
        ++existing;
    }
    QString resolved = canonicalRoot;
    if (existing > 0) {
        resolved = canonical(canonicalRoot + u'/' + components.mid(0, existing).join(u'/'));
        if (resolved.isEmpty())
            return std::nullopt;
    }
    for (qsizetype i = existing; i < components.size(); ++i)
        resolved += u'/' + components[i];

    const QString prefix = canonicalRoot == u"/" ? canonicalRoot : canonicalRoot + u'/';
    if (!resolved.startsWith(prefix) || resolved.size() == prefix.size())
        return std::nullopt;
    return resolved;
}

std::optional<QString> ContainedPaths::resolve(const QString& relativePath)
{
    const qsizetype slash = relativePath.lastIndexOf(u'/');
    const QString name = relativePath.sliced(slash + 1);
    if (slash <= 0 || name.isEmpty() || name == u"." || name == u".." || name.contains(QChar(0)))
        return containedPath(root, relativePath);
    const QString folder = relativePath.first(slash);
    auto resolvedFolder = folders.constFind(folder);
    if (resolvedFolder == folders.cend())
        resolvedFolder = folders.insert(folder, containedPath(root, folder));
    // A folder that is the root itself is refused on its own, not as the way
    // to a file; a file that is a link may lead anywhere. Both take the walk.
    if (!*resolvedFolder)
        return containedPath(root, relativePath);
    QString resolved = **resolvedFolder + u'/' + name;
    struct stat info {};
    if (::lstat(QFile::encodeName(resolved).constData(), &info) == 0 && S_ISLNK(info.st_mode))
        return containedPath(root, relativePath);
    return resolved;
}

bool passesThroughLink(const QString& root, const QString& relativePath)
{
    QString partial = root;
    for (const QString& component : relativePath.split(u'/', Qt::SkipEmptyParts)) {
        partial += u'/' + component;
        struct stat info {};
        if (::lstat(QFile::encodeName(partial).constData(), &info) != 0)
            return false;
        if (S_ISLNK(info.st_mode))
            return true;
    }
    return false;
}

} // namespace MailEmailArchiver
