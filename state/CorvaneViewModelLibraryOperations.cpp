// What the library window does with archived messages: search, body texts,
// Cc lines, the body-text rebuild, deleting a copy, forgetting a location,
// opening a copy and locating its original in the mail client.
#include "state/CorvaneViewModel.h"

#include "archive/MailSearchIndex.h"
#include "mailstore/PresenceChecks.h"
#include "platform/Preferences.h"
#include "platform/Tasks.h"
#include "platform/Workspace.h"
#include "state/ArchiveLibraryLoading.h"
#include "state/ArchiveLibraryOperations.h"
#include "state/ArchiveRoots.h"
#include "state/ArchivedFiles.h"
#include "state/RememberedRoots.h"

// Serves the library's requests about archived messages. An answer already at hand goes to the
// callback before the method returns; work on databases, message files or the mail store goes to a
// pool job, whose completion delivers the answer. Callers must therefore expect done both during
// the call and after it. Body texts and Cc lines are kept in memory by record id, so a repeated
// request can skip the job. Deleting and forgetting act first and reload the library afterwards.
void CorvaneViewModel::searchArchive(const QString& query, std::function<void(QSet<QString>)> done)
{
    const QList<std::shared_ptr<MailSearchIndex>> databases = openSearchIndexes();
    if (databases.isEmpty()) {
        // A search still running belongs to an older query, so it is cancelled before the empty
        // set is reported.
        m_searchTask.cancel();
        done({});
        return;
    }
    // One search at a time: typing a new query stops the one before, whose
    // answer would only be overwritten.
    StateJobs::start(
        m_jobs, &m_searchTask, Tasks::userPool(),
        [databases, query](StateJobs::JobContext& job) {
            return ArchiveLibraryOperations::searchAll(databases, query, job.stopToken());
        },
        [done = std::move(done)](QSet<QString> ids) { done(std::move(ids)); });
}

// Looks in the memory cache first, then asks the open search indexes on the pool. Only a text that
// was found is cached: after nullopt the next call asks the indexes again, so a text indexed in
// the meantime can still turn up.
void CorvaneViewModel::indexedBody(const ArchivedEmailRecord& record, std::function<void(std::optional<QString>)> done)
{
    const auto cached = m_indexedBodyMemoryCache.constFind(record.id);
    if (cached != m_indexedBodyMemoryCache.cend()) {
        done(*cached);
        return;
    }
    const QList<std::shared_ptr<MailSearchIndex>> databases = openSearchIndexes();
    if (databases.isEmpty()) {
        done(std::nullopt);
        return;
    }
    const QString id = record.id;
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [databases, id](StateJobs::JobContext&) { return ArchiveLibraryOperations::bodyFromAny(databases, id); },
        [this, id, done = std::move(done)](std::optional<QString> body) {
            if (body)
                m_indexedBodyMemoryCache.insert(id, *body);
            done(std::move(body));
        });
}

// Tries the cheap source first: indexedBody answers from memory or the indexes, and only when it
// has nothing does a utility-pool job prepare the text from the record and its root. The prepared
// text enters the same cache, so the next indexedBody call for this id finds it there.
void CorvaneViewModel::prepareIndexedBody(const ArchivedEmailRecord& record, const QString& archiveRootPath,
                                          std::function<void(std::optional<QString>)> done)
{
    indexedBody(record, [this, record, archiveRootPath, done = std::move(done)](std::optional<QString> body) mutable {
        if (body) {
            done(std::move(body));
            return;
        }
        // Without an archived file to resolve under this root there is nothing to prepare from, so
        // the answer is nullopt and no job starts.
        if (!ArchivedFiles::resolvedArchivedEmail(archiveRootPath, record.emlRelativePath)) {
            done(std::nullopt);
            return;
        }
        StateJobs::start(
            m_jobs, nullptr, Tasks::utilityPool(),
            [record, archiveRootPath](StateJobs::JobContext&) {
                return ArchiveLibraryOperations::prepareIndexedBody(record, archiveRootPath);
            },
            [this, id = record.id, done = std::move(done)](std::optional<QString> prepared) {
                if (prepared)
                    m_indexedBodyMemoryCache.insert(id, *prepared);
                done(std::move(prepared));
            });
    });
}

void CorvaneViewModel::ccRecipients(const ArchivedEmailRecord& record, const QString& archiveRootPath,
                                    std::function<void(std::optional<QString>)> done)
{
    if (record.ccRecipients && !record.ccRecipients->isEmpty()) {
        done(record.ccRecipients);
        return;
    }
    const auto cached = m_ccRecipientsCache.constFind(record.id);
    if (cached != m_ccRecipientsCache.cend()) {
        // An empty cached string stands for a finished lookup that found no Cc line, and callers
        // see it as nullopt.
        done(cached->isEmpty() ? std::nullopt : std::optional<QString>(*cached));
        return;
    }
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [record, archiveRootPath](StateJobs::JobContext&) {
            return ArchiveLibraryOperations::ccRecipients(record, archiveRootPath);
        },
        [this, id = record.id, done = std::move(done)](std::optional<QString> cc) {
            // The miss is stored too, as an empty string; otherwise a message without Cc would
            // start a new job at each request.
            m_ccRecipientsCache.insert(id, cc.value_or(QString()));
            done(std::move(cc));
        });
}

void CorvaneViewModel::rebuildBodyTextIndex(bool force)
{
    QStringList roots;
    for (const ArchiveLocation& location : archiveLocations())
        roots << location.rootPath;
    if (roots.isEmpty())
        return;
    // Loading the library resets the unindexed count to 0, so the count passed on is raised to at
    // least 1: 0 becomes 1, while 40 stays 40.
    rebuildBodyTextIndex(roots, std::max(m_unindexedBodyCount, 1), force, true);
}

void CorvaneViewModel::deleteArchivedEntry(const ArchivedEntry& entry, std::function<void(QString)> refused)
{
    // Rewriting a large index takes a while, and a run into the location is
    // waited for: off the GUI thread, with the reload once the index on disk
    // no longer lists the record.
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [entry](StateJobs::JobContext& job) {
            return ArchiveLibraryOperations::deleteArchivedEntry(entry, {}, ArchiveLibraryOperations::deleteLockWait,
                                                                 job.stopToken())
                .refusal;
        },
        [this, refused = std::move(refused)](QString refusal) {
            // An empty refusal means there is nothing to report, and the caller may pass no
            // callback. The reload below runs in either case.
            if (!refusal.isEmpty() && refused)
                refused(refusal);
            loadEmailArchiveIndex(true);
        });
}

void CorvaneViewModel::forgetLocation(const QString& rootPath)
{
    // The filter may spell the same folder differently from rootPath, so both are compared in
    // canonical form.
    const QString canonical = ArchiveRoots::canonicalPath(rootPath);
    m_destinations->forgetRoot(rootPath);
    ArchiveLibraryLoading::removeIndexCopy(rootPath);
    if (m_libraryLocationFilter && ArchiveRoots::canonicalPath(*m_libraryLocationFilter) == canonical)
        setLibraryLocationFilter(std::nullopt);
    // The load builds its signature from the known roots, so the root has to be forgotten before
    // this unforced call.
    loadEmailArchiveIndex(false);
}

// The pool job finds the original's message id header and turns it into a URL; the completion then
// opens that URL. The job gets copies of the mail root and the identifier, so it does not depend
// on this object or on the caller's record while it runs.
void CorvaneViewModel::locateOriginalInMail(const ArchivedEmailRecord& record, std::function<void(bool)> done)
{
    // The index query runs a child process: never on the GUI thread.
    const QString mailRoot = m_mailRootURL;
    const std::optional<QString> identifier = record.messageIdentifier;
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [mailRoot, identifier](StateJobs::JobContext&) -> std::optional<QString> {
            const std::optional<QString> header = MailDataScanner::liveMessageOriginalIDHeader(mailRoot, identifier);
            if (!header)
                return std::nullopt;
            return ArchiveLibraryOperations::messageURL(*header);
        },
        [done = std::move(done)](std::optional<QString> url) {
            // Without a URL the right side is not evaluated: nothing is opened and done receives
            // false, the same answer as when opening fails.
            done(url && Platform::workspace().openURL(*url));
        });
}

// Runs on the calling thread and returns its result directly, unlike locateOriginalInMail, which
// needs a job for its lookup.
bool CorvaneViewModel::openArchivedEmail(const ArchivedEmailRecord& record, const QString& rootPath) const
{
    return ArchivedFiles::openArchivedEmail(record, rootPath);
}

bool CorvaneViewModel::revealArchivedEmail(const ArchivedEmailRecord& record, const QString& rootPath) const
{
    return ArchivedFiles::revealArchivedEmail(record, rootPath);
}

QString CorvaneViewModel::archivedEmailURL(const ArchivedEmailRecord& record, const QString& rootPath)
{
    return ArchivedFiles::archivedEmailPath(record, rootPath);
}
