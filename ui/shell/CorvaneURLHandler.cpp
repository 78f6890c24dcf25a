/*
 * Takes a link through stages: its text must be an open link, its "path" item must decode to an
 * absolute path, and that path must lead to an existing folder, which is then shown. The first two
 * stages look at the text alone, so a refused link causes no file access. openLink goes the whole
 * way and reports where a link ended, open reduces that to yes or no, and folderToShow stops
 * before anything is shown.
 */
#include "ui/shell/CorvaneURLHandler.h"

#include "platform/Localization.h"
#include "platform/Workspace.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace CorvaneURLHandler {

namespace {

// Scheme and host are compared as written: QUrl would fold their case.
std::optional<QString> queryOfOpenLink(const QString& url)
{
    const QString prefix = QStringLiteral("brisklet://open");
    if (!url.startsWith(prefix))
        return std::nullopt;
    const QString rest = url.mid(prefix.size());
    if (!rest.isEmpty() && !rest.startsWith(QLatin1Char('?')) && !rest.startsWith(QLatin1Char('/'))
        && !rest.startsWith(QLatin1Char('#')))
        return std::nullopt; // another host that merely begins with "open"
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || !parsed.hasQuery())
        return std::nullopt;
    // Kept encoded so that an escaped delimiter does not split the item: "path=/a%26b" stays one
    // item and later becomes "/a&b".
    return parsed.query(QUrl::FullyEncoded);
}

bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

} // namespace

namespace {

// The absolute path a well-formed link names, whether or not anything is there.
std::optional<QString> pathOfLink(const QString& url)
{
    const auto query = queryOfOpenLink(url);
    if (!query)
        return std::nullopt;
    const QUrlQuery items(*query);
    const auto all = items.queryItems(QUrl::FullyEncoded);
    // The item's name is decoded too, so "p%61th" counts as "path". The first match decides even
    // when it is empty: "?path=&path=/x" is refused.
    const auto first = std::find_if(all.cbegin(), all.cend(), [](const auto& item) {
        return QUrl::fromPercentEncoding(item.first.toUtf8()) == QLatin1String("path");
    });
    if (first == all.cend())
        return std::nullopt;
    const QString path = QUrl::fromPercentEncoding(first->second.toUtf8());
    // Tested after decoding, so that "%0A" or "%00" in the link is caught as the control character
    // it stands for.
    if (path.isEmpty() || hasControlCharacter(path) || !path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    return path;
}

std::optional<QString> existingFolder(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isDir())
        return std::nullopt;
    // Resolves symbolic links and ".." parts, so the caller gets the real folder. The result is
    // empty when the path no longer exists, and the target is tested again because it can change
    // between the two looks.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir())
        return std::nullopt;
    return canonical;
}

} // namespace

std::optional<QString> folderToShow(const QString& url)
{
    const std::optional<QString> path = pathOfLink(url);
    return path ? existingFolder(*path) : std::nullopt;
}

bool open(const QString& url, const FolderShower& show)
{
    return openLink(url, show).outcome == Opened::Outcome::shown;
}

Opened openLink(const QString& url, const FolderShower& show)
{
    const std::optional<QString> path = pathOfLink(url);
    // A default Opened says refused and names no folder.
    if (!path)
        return {};
    const std::optional<QString> folder = existingFolder(*path);
    if (!folder) {
        // A file there is no folder that went away: the user is told what is there.
        const bool somethingElse = QFileInfo::exists(*path) && !QFileInfo(*path).isDir();
        // The path is tidied as text only, without resolving symbolic links: "/a/../b/" is
        // reported as "/b".
        return {somethingElse ? Opened::Outcome::notAFolder : Opened::Outcome::missing, QDir::cleanPath(*path)};
    }
    // An empty function counts as false, which selects the desktop's file manager.
    const bool shown = show ? show(*folder) : showFolderInFileManager(*folder);
    return {shown ? Opened::Outcome::shown : Opened::Outcome::notShown, *folder};
}

LinkAlert notShownAlert(const QString& folder)
{
    return {L("无法显示这个文件夹"),
            Platform::namingFileManager(
                L("链接指向的文件夹“%@”在这台电脑上，但 Finder 没能显示它。可以在 Finder 中自行前往这个位置。",
                  QDir::toNativeSeparators(folder)))};
}

LinkAlert missingFolderAlert(const QString& folder)
{
    return {L("找不到这个文件夹"),
            L("链接指向的文件夹“%@”不存在：它可能已被移动、改名或删除，或者它所在的磁盘没有连接。",
              QDir::toNativeSeparators(folder))};
}

LinkAlert notAFolderAlert(const QString& path)
{
    return {
        L("这不是文件夹"),
        Platform::namingFileManager(L(
            "链接指向的“%@”在这台电脑上，但它不是文件夹。这种链接只会在 Finder 中显示文件夹，不会打开文件或运行程序。",
            QDir::toNativeSeparators(path)))};
}

// True means that the request was handed over: on macOS, that the helper process started, not that
// Finder has shown the folder.
bool showFolderInFileManager(const QString& folder)
{
#ifdef Q_OS_MACOS
    // A folder can be an application bundle; revealing it selects it in Finder
    // instead of launching it.
    return QProcess::startDetached(QStringLiteral("/usr/bin/open"), {QStringLiteral("-R"), folder});
#else
    // fromLocalFile keeps characters such as "#" or "?" in a folder's name as part of the path.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
#endif
}

} // namespace CorvaneURLHandler
