/*
 * Reads two figures from the mail index: the user's own folders with their message counts per
 * account, and the year of the oldest dated message. Each query has a plain form that runs the
 * stoppable one with an empty control. The stoppable forms check for a stop before and after the
 * shell runs, and report one unit of progress when they end without being stopped. A missing or
 * unreadable index gives an empty answer, not an error.
 */
#include "mailstore/FolderStatistics.h"

#include "mailstore/IndexAccess.h"
#include "mailstore/IndexMessageDate.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/MailboxURL.h"
#include "records/MessageYear.h"

#include <QFileInfo>

#include <algorithm>

namespace MailDataScanner {

// Entries are lower case, so a name must be lower-cased before it is looked up here.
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

// Trims twice because cutting the suffix can expose a blank: " Archive .mbox" becomes "archive
// .mbox", then "archive ", then "archive".
QString normalizedMailboxName(const QString& name)
{
    QString normalized = name.trimmed().toLower();
    if (normalized.endsWith(QLatin1String(".mbox")))
        normalized.chop(5);
    return normalized.trimmed();
}

// Each line is "<hex url>|<count>". A line with a missing bar, a bad count, text that is not UTF-8
// or a url without a host is skipped, and the others still count.
QHash<QString, QList<FolderInfo>> foldersFromQueryLines(const QStringList& lines)
{
    QHash<QString, QList<FolderInfo>> folders;
    for (const QString& line : lines) {
        // The URL is hexadecimal, so the first "|" ends it whatever its text.
        const qsizetype bar = line.indexOf(QLatin1Char('|'));
        if (bar < 0)
            continue;
        const std::optional<qint64> count = IndexShell::strictInteger(IndexShell::trimmedBlanks(line.mid(bar + 1)));
        if (!count)
            continue;
        const std::optional<QString> text
            = IndexShell::strictUtf8(QByteArray::fromHex(QStringView(line).first(bar).toLatin1()));
        const std::optional<MailboxURL::Parts> url = text ? MailboxURL::parse(*text) : std::nullopt;
        if (!url || url->host.isEmpty())
            continue;
        // A path with broken escapes is used in its encoded form, so the folder is still listed.
        const QString path = MailboxURL::percentDecoded(url->encodedPath).value_or(url->encodedPath);
        const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // Only the last segment names the folder: "/Work/Invoices" is listed as "Invoices".
        // Folders with the same last segment under different parents stay separate entries.
        const QString name = segments.isEmpty() ? path : segments.last();
        if (standardMailboxNames().contains(name.toLower()))
            continue;
        folders[url->host].append(FolderInfo{name, *count});
    }
    for (QList<FolderInfo>& list : folders) {
        // Largest folder first; the stable sort leaves folders with equal counts in the order the
        // query gave them.
        std::stable_sort(list.begin(), list.end(),
            [](const FolderInfo& a, const FolderInfo& b) { return a.count > b.count; });
    }
    return folders;
}

QHash<QString, QList<FolderInfo>> queryFoldersByAccount(const QString& rootPath)
{
    // An empty control carries no stop request, so the answer always holds a value and may be
    // dereferenced.
    return *queryFoldersByAccount(rootPath, Tasks::Control{});
}

Tasks::Stoppable<QHash<QString, QList<FolderInfo>>> queryFoldersByAccount(const QString& rootPath,
    const Tasks::Control& control)
{
    using Answer = Tasks::Stoppable<QHash<QString, QList<FolderInfo>>>;
    if (control.stopRequested())
        return Answer::stopped();
    control.report(0, 1);
    // Every ending except a stop goes through here, so progress reaches 1 of 1 even when nothing
    // was found.
    const auto finished = [&](QHash<QString, QList<FolderInfo>> folders) {
        control.report(1, 1);
        return Answer(std::move(folders));
    };
    const QString indexPath = envelopeIndexPath(rootPath);
    if (!QFileInfo::exists(indexPath))
        return finished({});
    // Grouping by url gives one line per mailbox url, and the join leaves out mailboxes without
    // messages.
    const std::optional<QStringList> lines = runRawMultilineQuery(
        QStringLiteral("SELECT hex(mb.url), count(*) FROM messages m JOIN mailboxes mb ON mb.ROWID = m.mailbox "
                       "WHERE typeof(mb.url) = 'text' GROUP BY mb.url;"),
        indexPath, control);
    // Checked before the lines are, so that a query cut short by a stop is not reported as an
    // empty store.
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

// Zero dates become NULL in the statement, and min skips NULL, so a message with a zero date
// cannot pass for the oldest.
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
    // The oldest date's seconds: its year is taken here, as every year the
    // user reads is (MessageYear), so that the year this names is the one
    // the list shows the message under.
    const IndexShell::Run run = IndexShell::runPiped(
        {}, QStringLiteral("SELECT min(NULLIF(%1, 0)) FROM messages m;").arg(indexDateSecondsSQL()), indexPath,
        control);
    // A stop that arrives just after the shell has finished still counts, and the result is
    // discarded.
    if (run.outcome == IndexShell::Run::Outcome::stopped || control.stopRequested())
        return Answer::stopped();
    if (run.outcome != IndexShell::Run::Outcome::finished)
        return finished(std::nullopt);
    const std::optional<QString> text = IndexShell::strictUtf8(run.output);
    if (!text)
        return finished(std::nullopt);
    const std::optional<qint64> seconds = IndexShell::strictInteger(text->trimmed());
    // A value outside the accepted range of index dates gives no year at all; the next older or
    // newer date is not tried.
    if (!seconds || !isIndexDateSecond(*seconds))
        return finished(std::nullopt);
    const int year = MessageYear::Reader().ofSeconds(*seconds);
    if (year == MessageYear::none)
        return finished(std::nullopt);
    return finished(year);
}

} // namespace MailDataScanner
