#include "mailstore/FolderStatistics.h"

#include "mailstore/IndexAccess.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/MailboxURL.h"

#include <QFileInfo>

#include <algorithm>

namespace MailDataScanner {

const QStringList& standardMailboxNames()
{
    static const QStringList names = {
        QStringLiteral("inbox"), QStringLiteral("sent messages"), QStringLiteral("sent"),
        QStringLiteral("sent items"), QStringLiteral("drafts"), QStringLiteral("junk"),
        QStringLiteral("junk e-mail"), QStringLiteral("bulk mail"), QStringLiteral("deleted messages"),
        QStringLiteral("deleted items"), QStringLiteral("trash"), QStringLiteral("outbox"),
        QStringLiteral("sendlater"), QStringLiteral("archive"), QStringLiteral("notes"),
    };
    return names;
}

QString normalizedMailboxName(const QString& name)
{
    QString normalized = name.trimmed().toLower();
    if (normalized.endsWith(QLatin1String(".mbox")))
        normalized.chop(5);
    return normalized.trimmed();
}

QHash<QString, QList<FolderInfo>> foldersFromQueryLines(const QStringList& lines)
{
    QHash<QString, QList<FolderInfo>> folders;
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        const QStringList pieces = line.split(QLatin1Char('|'));
        if (pieces.size() < 2)
            continue;
        const std::optional<qint64> count = IndexShell::strictInteger(IndexShell::trimmedBlanks(pieces[1]));
        if (!count)
            continue;
        const std::optional<MailboxURL::Parts> url = MailboxURL::parse(pieces[0]);
        if (!url || url->host.isEmpty())
            continue;
        const QString path = MailboxURL::percentDecoded(url->encodedPath).value_or(url->encodedPath);
        const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const QString name = segments.isEmpty() ? path : segments.last();
        if (standardMailboxNames().contains(name.toLower()))
            continue;
        folders[url->host].append(FolderInfo{name, *count});
    }
    for (QList<FolderInfo>& list : folders) {
        std::stable_sort(list.begin(), list.end(),
            [](const FolderInfo& a, const FolderInfo& b) { return a.count > b.count; });
    }
    return folders;
}

QHash<QString, QList<FolderInfo>> queryFoldersByAccount(const QString& rootPath)
{
    return *queryFoldersByAccount(rootPath, Tasks::Control{});
}

Tasks::Stoppable<QHash<QString, QList<FolderInfo>>> queryFoldersByAccount(const QString& rootPath,
    const Tasks::Control& control)
{
    using Answer = Tasks::Stoppable<QHash<QString, QList<FolderInfo>>>;
    if (control.stopRequested())
        return Answer::stopped();
    control.report(0, 1);
    const auto finished = [&](QHash<QString, QList<FolderInfo>> folders) {
        control.report(1, 1);
        return Answer(std::move(folders));
    };
    const QString indexPath = envelopeIndexPath(rootPath);
    if (!QFileInfo::exists(indexPath))
        return finished({});
    const std::optional<QStringList> lines = runRawMultilineQuery(
        QStringLiteral("SELECT mb.url, count(*) FROM messages m JOIN mailboxes mb ON mb.ROWID = m.mailbox GROUP BY mb.url;"),
        indexPath, control);
    if (control.stopRequested())
        return Answer::stopped();
    if (!lines)
        return finished({});
    return finished(foldersFromQueryLines(*lines));
}

std::optional<int> queryOldestIndexedYear(const QString& rootPath)
{
    return *queryOldestIndexedYear(rootPath, Tasks::Control{});
}

Tasks::Stoppable<std::optional<int>> queryOldestIndexedYear(const QString& rootPath, const Tasks::Control& control)
{
    using Answer = Tasks::Stoppable<std::optional<int>>;
    if (control.stopRequested())
        return Answer::stopped();
    control.report(0, 1);
    const auto finished = [&](std::optional<int> year) {
        control.report(1, 1);
        return Answer(year);
    };
    const QString indexPath = envelopeIndexPath(rootPath);
    if (!indexAndShellAvailable(indexPath))
        return finished(std::nullopt);
    const IndexShell::Run run = IndexShell::runPiped({},
        QStringLiteral("SELECT strftime('%Y',\n"
                       "  datetime(COALESCE(NULLIF(display_date,0), NULLIF(date_received,0), NULLIF(date_sent,0)), 'unixepoch')\n"
                       ")\n"
                       "FROM messages\n"
                       "WHERE COALESCE(NULLIF(display_date,0), NULLIF(date_received,0), NULLIF(date_sent,0), 0) > 0\n"
                       "ORDER BY COALESCE(NULLIF(display_date,0), NULLIF(date_received,0), NULLIF(date_sent,0)) ASC\n"
                       "LIMIT 1;"),
        indexPath, control);
    if (run.outcome == IndexShell::Run::Outcome::stopped || control.stopRequested())
        return Answer::stopped();
    if (run.outcome != IndexShell::Run::Outcome::finished)
        return finished(std::nullopt);
    const std::optional<QString> text = IndexShell::strictUtf8(run.output);
    if (!text)
        return finished(std::nullopt);
    bool ok = false;
    const int year = text->trimmed().toInt(&ok);
    if (!ok)
        return finished(std::nullopt);
    return finished(year);
}

} // namespace MailDataScanner
