#include "archive/MailEmailArchiverIdentity.h"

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

QString usedPathKey(const QString& relativePath)
{
    return relativePath.normalized(QString::NormalizationForm_C).toCaseFolded();
}

bool isTrimmedFromNames(QChar c)
{
    return c == u'-' || c == u'.' || c == u' ';
}

QString cleanedName(const QString& name)
{
    static const QString refused = QStringLiteral("/:\\?*\"<>|");
    QString cleaned = name;
    for (QChar& c : cleaned) {
        if (refused.contains(c))
            c = u'-';
    }
    qsizetype start = 0;
    qsizetype end = cleaned.size();
    while (start < end && isTrimmedFromNames(cleaned[start]))
        ++start;
    while (end > start && isTrimmedFromNames(cleaned[end - 1]))
        --end;
    return cleaned.mid(start, end - start);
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
    const QString cleaned = cleanedName(message.accountName.value_or(QString()));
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
    const QString base = safeFileName(datePrefixOf(date) + subjectFragment(message) + suffix);
    QString candidate = folder + base + QStringLiteral(".eml");
    for (int n = 2; used.contains(candidate); ++n)
        candidate = folder + base + u'-' + QString::number(n) + QStringLiteral(".eml");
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

QString datePrefix(const MailMessageRecord& message)
{
    return datePrefixOf(localDate(message));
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

} // namespace MailEmailArchiver
