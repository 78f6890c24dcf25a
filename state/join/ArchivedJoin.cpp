#include "state/join/ArchivedJoin.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "platform/Tasks.h"
#include "records/ArchiveKeys.h"
#include "records/CorvaneLogs.h"

#include <utility>

ArchivedJoin::ArchivedJoin(Scanned scanned, QObject* parent)
    : QObject(parent)
    , m_scanned(std::move(scanned))
{
}

// The library's entries and the set can be the last references to large
// lists: they go on the pool.
ArchivedJoin::~ArchivedJoin()
{
    Tasks::releaseOnPool(std::move(m_entries), std::move(m_baseIDs), std::move(m_archivedMessageIDs));
}

bool ArchivedJoin::isCurrent(const ListMatch& match) const
{
    return match.baseIDsToken == m_baseIDsToken && m_entries.isSharedWith(match.entries);
}

void ArchivedJoin::messagesChanged(std::optional<ListMatch> match)
{
    if (match && isCurrent(*match))
        replace(std::move(match->archivedMessageIDs));
    else
        rebuild();
}

void ArchivedJoin::setEntries(QList<ArchivedEntry> entries, bool rebuildNow)
{
    Tasks::releaseOnPool(std::exchange(m_entries, std::move(entries)));
    // Matching 100,000 scanned messages against the library holds the GUI
    // thread for a visible moment: a library change that publishes its base
    // ids next pays for it once, there.
    if (rebuildNow)
        rebuild();
}

void ArchivedJoin::setBaseIDs(QSet<QString> baseIDs, std::optional<QSet<QString>> matched)
{
    Tasks::releaseOnPool(std::exchange(m_baseIDs, std::move(baseIDs)));
    ++m_baseIDsToken;
    if (matched)
        replace(std::move(*matched));
    else
        rebuild();
}

void ArchivedJoin::whenMatched(StateJobs::JobHost& host, StateJobs::JobSlot* slot, QList<ArchivedEntry> entries,
                               QSet<QString> baseIDs, std::optional<LibraryMatch> match,
                               std::function<void(QSet<QString>)> publish)
{
    const int token = m_scanned.token();
    if (match && match->messagesToken == token) {
        publish(std::move(match->archivedMessageIDs));
        return;
    }
    const QList<MailMessageRecord>& messages = m_scanned.messages();
    if (messages.isEmpty() || baseIDs.isEmpty()) {
        publish({});
        return;
    }
    StateJobs::start(
        host, slot, Tasks::userPool(),
        [messages, entries, baseIDs](StateJobs::JobContext&) { return archivedMessageIDsOf(messages, entries, baseIDs); },
        [this, &host, token, entries, baseIDs, slot, publish = std::move(publish)](QSet<QString> archived) {
            whenMatched(host, slot, entries, baseIDs, LibraryMatch{token, std::move(archived)}, publish);
        });
}

QSet<QString> ArchivedJoin::archivedMessageIDsOf(const QList<MailMessageRecord>& messages,
                                                 const QList<ArchivedEntry>& entries, const QSet<QString>& baseIDs)
{
    // Distinct messages can share one content key; a scanned message counts as
    // archived only as far as the archived messages of its key cover it, or a
    // never-archived original would be offered for deletion.
    QSet<QString> archived;
    if (!messages.isEmpty() && !baseIDs.isEmpty()) {
        if (!entries.isEmpty()) {
            archived = ArchiveKeys::ArchivedMessages(entries).archivedMessageIDs(messages);
        } else {
            // Base ids restored before the library's entries: only Message-ID
            // keys can be decided from an id alone.
            for (const MailMessageRecord& record : messages) {
                const QString key = MailEmailArchiver::stableID(record);
                if (!ArchiveKeys::isContentKey(key) && baseIDs.contains(key))
                    archived.insert(record.id);
            }
        }
    }
    return archived;
}

void ArchivedJoin::rebuild()
{
    const auto started = MailPerformanceLog::now();
    const QList<MailMessageRecord>& messages = m_scanned.messages();
    replace(archivedMessageIDsOf(messages, m_entries, m_baseIDs));
    // Runs on the GUI thread: a slow match is worth knowing about.
    MailPerformanceLog::finish(QStringLiteral("rebuildArchivedMessageStatusCache"), started,
                               QStringLiteral("messages=") + QString::number(messages.size())
                                   + QStringLiteral(" entries=") + QString::number(m_entries.size()),
                               0.02);
}

void ArchivedJoin::replace(QSet<QString> ids)
{
    const bool changed = ids != m_archivedMessageIDs;
    // The set it replaces can be large; it is freed on the utility pool.
    Tasks::releaseOnPool(std::exchange(m_archivedMessageIDs, std::move(ids)));
    if (changed)
        emit archivedMessageIDsChanged();
}
