#include "state/join/ArchivedJoin.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "platform/Tasks.h"
#include "records/ArchiveKeys.h"
#include "records/CorvaneLogs.h"

#include <utility>

ArchivedJoin::ArchivedJoin(QObject* parent)
    : QObject(parent)
    , m_library(LibrarySnapshots::empty(QString()))
{
}

// The answer and the library free themselves on the pool.
ArchivedJoin::~ArchivedJoin() = default;

void ArchivedJoin::setScannedList(SharedScannedList list, std::optional<ListMatch> match)
{
    m_scanned = std::move(list);
    if (match && isCurrent(*match))
        replace(std::move(match->archivedMessageIDs));
    else
        rebuild();
}

void ArchivedJoin::setLibrary(SharedLibrary library, std::optional<QSet<QString>> matched)
{
    m_library = std::move(library);
    if (matched)
        replace(std::move(*matched));
    else
        rebuild();
}

void ArchivedJoin::whenMatched(StateJobs::JobHost& host, StateJobs::JobSlot* slot, QList<ArchivedEntry> entries,
                               QSet<QString> baseIDs, std::optional<LibraryMatch> match,
                               std::function<void(QSet<QString>)> publish)
{
    const quint64 version = m_scanned->version;
    if (match && match->listVersion == version) {
        publish(std::move(match->archivedMessageIDs));
        return;
    }
    if (m_scanned->messages.isEmpty() || baseIDs.isEmpty()) {
        publish({});
        return;
    }
    StateJobs::start(
        host, slot, Tasks::userPool(),
        [list = m_scanned, entries, baseIDs](StateJobs::JobContext&) {
            return archivedMessageIDsOf(list->messages, entries, baseIDs);
        },
        [this, &host, version, entries, baseIDs, slot, publish = std::move(publish)](QSet<QString> archived) {
            whenMatched(host, slot, entries, baseIDs, LibraryMatch {version, std::move(archived)}, publish);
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
    const QList<MailMessageRecord>& messages = m_scanned->messages;
    replace(archivedMessageIDsOf(messages, m_library->entries, m_library->baseIDs));
    // Runs on the GUI thread: a slow match is worth knowing about.
    MailPerformanceLog::finish(QStringLiteral("rebuildArchivedMessageStatusCache"), started,
                               QStringLiteral("messages=") + QString::number(messages.size())
                                   + QStringLiteral(" entries=") + QString::number(m_library->entries.size()),
                               0.02);
}

void ArchivedJoin::replace(QSet<QString> ids)
{
    // The same answer keeps its version: whatever was worked out from it stands.
    if (ids == m_answer->messageIDs) {
        Tasks::releaseOnPool(std::move(ids));
        return;
    }
    // The answer it replaces frees itself on the pool once its last holder lets go.
    m_answer = ArchivedAnswers::make(std::move(ids));
    emit archivedMessageIDsChanged();
}
