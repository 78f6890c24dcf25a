// What the library window does with archived messages (search, body texts,
// Cc lines, deleting a copy, forgetting a location, opening a copy, locating
// its original in the mail client), the body-text repair, and the account
// merge rules the library groups by.
#include "state/library/LibraryStore.h"

#include "archive/MailEmailArchiver.h"
#include "archive/MailEmailArchiverIdentity.h"
#include "archive/MailEmailArchiverWrites.h"
#include "archive/MailSearchIndex.h"
#include "archive/MailSearchIndexRebuild.h"
#include "mailstore/PresenceChecks.h"
#include "platform/Localization.h"
#include "platform/MailApplication.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "platform/Tasks.h"
#include "platform/Volumes.h"
#include "platform/Workspace.h"
#include "state/ArchiveDestination.h"
#include "state/ArchiveLibraryLoading.h"
#include "state/ArchiveConnection.h"
#include "state/ArchiveLibraryOperations.h"
#include "state/ArchiveRoots.h"
#include "state/ArchivedFiles.h"
#include "state/StoreField.h"
#include "state/library/ArchivedAttachmentExtractor.h"
#include "state/library/LibraryIndex.h"
#include "state/library/LibraryList.h"

#include <QFileInfo>
#include <QPointer>
#include <QVariantMap>

#include <algorithm>

namespace {

std::optional<QHash<QString, QString>> stringMapValue(const QVariant& value)
{
    QHash<QString, QString> map;
    const auto take = [&map](const auto& source) {
        for (auto it = source.cbegin(); it != source.cend(); ++it) {
            if (it.value().typeId() != QMetaType::QString)
                return false;
            map.insert(it.key(), it.value().toString());
        }
        return true;
    };
    if (value.typeId() == QMetaType::QVariantMap)
        return take(value.toMap()) ? std::optional(map) : std::nullopt;
    if (value.typeId() == QMetaType::QVariantHash)
        return take(value.toHash()) ? std::optional(map) : std::nullopt;
    return std::nullopt;
}

} // namespace

// ---------------------------------------------------------------------------
// Search, bodies and Cc lines

void LibraryStore::searchArchive(const QString& query, std::function<void(QSet<QString>)> done)
{
    const QList<std::shared_ptr<MailSearchIndex>> databases = openSearchIndexes();
    if (databases.isEmpty()) {
        m_searchTask.cancel();
        done({});
        return;
    }
    // One search at a time: typing a new query stops the one before, whose
    // answer would only be overwritten.
    StateJobs::start(
        m_jobs, &m_searchTask, Tasks::userPool(),
        [databases, query = LibraryList::cappedSearchQuery(query)](StateJobs::JobContext& job) {
            return ArchiveLibraryOperations::searchAll(databases, query, job.control());
        },
        [done = std::move(done)](Tasks::Stoppable<QSet<QString>> ids) {
            if (!ids.wasStopped())
                done(std::move(*ids));
        });
}

void LibraryStore::indexedBody(const ArchivedEmailRecord& record, std::function<void(std::optional<QString>)> done)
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

void LibraryStore::prepareIndexedBody(const ArchivedEmailRecord& record, const QString& archiveRootPath,
                                      std::function<void(std::optional<QString>)> done)
{
    indexedBody(record, [this, record, archiveRootPath, done = std::move(done)](std::optional<QString> body) mutable {
        if (body) {
            done(std::move(body));
            return;
        }
        // Whether the copy is there is asked on the pool, with the rest.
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

void LibraryStore::ccRecipients(const ArchivedEmailRecord& record, const QString& archiveRootPath,
                                std::function<void(std::optional<QString>)> done)
{
    if (record.ccRecipients && !record.ccRecipients->isEmpty()) {
        done(record.ccRecipients);
        return;
    }
    const auto cached = m_ccRecipientsCache.constFind(record.id);
    if (cached != m_ccRecipientsCache.cend()) {
        done(cached->isEmpty() ? std::nullopt : std::optional<QString>(*cached));
        return;
    }
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [record, archiveRootPath](StateJobs::JobContext&) {
            return ArchiveLibraryOperations::ccRecipients(record, archiveRootPath);
        },
        [this, id = record.id, done = std::move(done)](std::optional<QString> cc) {
            m_ccRecipientsCache.insert(id, cc.value_or(QString()));
            done(std::move(cc));
        });
}

// ---------------------------------------------------------------------------
// Copies and locations

void LibraryStore::deleteArchivedEntry(const ArchivedEntry& entry, std::function<void(QString)> refused)
{
    // Rewriting a large index takes a while, and a run into the location is
    // waited for: off the GUI thread, with the reload once the index on disk
    // no longer lists the record.
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [entry, mailRoot = m_setup.mailRootPath](StateJobs::JobContext& job) {
            // Copies an earlier version archived into the mail store stay
            // as they are: nothing is written into it, nor removed from it.
            if (ArchiveDestination::insideMailStore(entry.locationRootPath, mailRoot))
                return ArchiveDestination::insideMailStoreDeleteText(mailRoot);
            // Named while the copy is there: its files opened from the
            // attachment cache are kept under its real path.
            const QSet<QString> extracted = ArchivedAttachmentExtractor::messageFolderNames(
                entry.locationRootPath, {entry.record.emlRelativePath}, true);
            const ArchiveLibraryOperations::DeleteOutcome outcome = ArchiveLibraryOperations::deleteArchivedEntry(
                entry, {}, ArchiveLibraryOperations::deleteLockWait, job.control());
            // A copy no longer listed leaves nothing of itself behind.
            if (outcome.indexSaved)
                ArchivedAttachmentExtractor::removeMessageFolders(extracted);
            return outcome.refusal;
        },
        [this, refused = std::move(refused)](QString refusal) {
            if (!refusal.isEmpty() && refused)
                refused(refusal);
            loadEmailArchiveIndex(true);
        });
}

void LibraryStore::forgetLocation(const QString& rootPath)
{
    const QString canonical = ArchiveRoots::canonicalPath(rootPath);
    emit locationForgotten(rootPath);
    ArchiveLibraryLoading::removeIndexCopy(rootPath);
    // What this computer keeps of the location besides its index copy and
    // search database (which the next load prunes): the library's derived
    // cache, which names its senders and subjects, and the attachments
    // opened from its copies.
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(),
        [library = m_library, canonical, ticket = LibraryIndex::derivedCacheTicket()](StateJobs::JobContext&) {
            LibraryIndex::removeDerivedCache(ticket);
            // The drive may be gone: the folders are named from the paths
            // the library lists, with no copy looked up.
            QHash<QString, QStringList> copies; // by an entry's root as written
            QHash<QString, bool> ofLocation;
            for (const ArchivedEntry& entry : library->entries) {
                auto known = ofLocation.constFind(entry.locationRootPath);
                if (known == ofLocation.cend())
                    known = ofLocation.insert(entry.locationRootPath,
                                              ArchiveRoots::canonicalPath(entry.locationRootPath) == canonical);
                if (*known)
                    copies[entry.locationRootPath] << entry.record.emlRelativePath;
            }
            QSet<QString> extracted;
            for (auto it = copies.cbegin(); it != copies.cend(); ++it)
                extracted.unite(ArchivedAttachmentExtractor::messageFolderNames(it.key(), it.value(), false));
            ArchivedAttachmentExtractor::removeMessageFolders(extracted);
        },
        [] {});
    if (m_libraryLocationFilter && ArchiveRoots::canonicalPath(*m_libraryLocationFilter) == canonical)
        setLibraryLocationFilter(std::nullopt);
    loadEmailArchiveIndex(false);
}

void LibraryStore::forgetLocationIfStillMissing(const QString& rootPath)
{
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [rootPath, entries = m_library->entries](StateJobs::JobContext&) {
            return !Platform::volumes().pathExists(rootPath)
                || ArchiveConnection::archiveLocationContentMissing(rootPath, entries);
        },
        [this, rootPath](bool missing) {
            if (missing)
                forgetLocation(rootPath);
        });
}

void LibraryStore::locateOriginalInMail(const ArchivedEmailRecord& record,
                                        std::function<void(LocateOriginalOutcome)> done)
{
    // Without the mail client no link can be opened, whatever its index holds:
    // the answer is that, not that the original is missing.
    if (!Platform::hasMailApplication()) {
        done(LocateOriginalOutcome::noMailApplication);
        return;
    }
    // The index query runs a child process: never on the GUI thread.
    const QString mailRoot = m_setup.mailRootPath;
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
            done(url && Platform::workspace().openURL(*url) ? LocateOriginalOutcome::opened
                                                            : LocateOriginalOutcome::notFound);
        });
}

void LibraryStore::openArchivedEmail(const ArchivedEntry& entry,
                                     std::function<void(std::optional<LibraryOpenAction::OpenFailure>)> done)
{
    using LibraryOpenAction::OpenFailure;
    const QString id = entry.id();
    countPendingArchivedEmail(id, 1);
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [record = entry.record, root = entry.locationRootPath](StateJobs::JobContext& job) {
            return LibraryOpenAction::copyToOpen(record, root, job.control());
        },
        [this, id, done = std::move(done)](Tasks::Stoppable<LibraryOpenAction::CopyToOpen> copy) {
            const QString* path = copy ? std::get_if<QString>(&*copy) : nullptr;
            if (!path) {
                countPendingArchivedEmail(id, -1);
                done(copy ? std::optional(std::get<OpenFailure>(*copy)) : std::nullopt);
                return;
            }
            QPointer<LibraryStore> self(this);
            Platform::workspace().openFile(*path, [self, id, done](bool opened) {
                if (self)
                    self->countPendingArchivedEmail(id, -1);
                done(opened ? std::nullopt : std::optional(OpenFailure::desktopFailed));
            });
        });
}

void LibraryStore::revealArchivedEmail(const ArchivedEntry& entry, std::function<void(bool)> done)
{
    const QString id = entry.id();
    countPendingArchivedEmail(id, 1);
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [relative = entry.record.emlRelativePath, root = entry.locationRootPath](StateJobs::JobContext&) {
            return ArchivedFiles::resolvedArchivedEmail(root, relative);
        },
        [this, id, done = std::move(done)](std::optional<QString> path) {
            if (!path) {
                countPendingArchivedEmail(id, -1);
                done(false);
                return;
            }
            QPointer<LibraryStore> self(this);
            Platform::workspace().revealFile(*path, [self, id, done](bool shown) {
                if (self)
                    self->countPendingArchivedEmail(id, -1);
                done(shown);
            });
        });
}

void LibraryStore::countPendingArchivedEmail(const QString& entryID, int change)
{
    const int count = m_pendingArchivedEmails.value(entryID) + change;
    const bool wasPending = m_pendingArchivedEmails.contains(entryID);
    if (count > 0)
        m_pendingArchivedEmails.insert(entryID, count);
    else
        m_pendingArchivedEmails.remove(entryID);
    if (wasPending != (count > 0))
        emit pendingArchivedEmailsChanged();
}

QString LibraryStore::archivedEmailURL(const ArchivedEmailRecord& record, const QString& rootPath)
{
    return ArchivedFiles::archivedEmailPath(record, rootPath);
}

// ---------------------------------------------------------------------------
// The body-text repair

void LibraryStore::rebuildBodyTextIndex(bool force)
{
    QStringList roots;
    for (const ArchiveLocation& location : std::as_const(m_archiveLocations))
        roots << location.rootPath;
    if (roots.isEmpty())
        return;
    // How many bodies wait is learnt from the run's own progress.
    rebuildBodyTextIndex(roots, 1, force, true);
}

void LibraryStore::scheduleBodyTextIndexRepair(const QStringList& roots, int total, const QString& signature)
{
    if (!m_bodyIndexRepairs.shouldStart(roots, total, signature))
        return;
    m_bodyIndexRepairs.started(signature);
    rebuildBodyTextIndex(roots, total, false, true, [this] { m_bodyIndexRepairs.finished(); });
}

void LibraryStore::rebuildBodyTextIndex(const QStringList& roots, int total, bool force, bool reloadWhenDone,
                                        std::function<void()> finished)
{
    if (roots.isEmpty()) {
        if (finished)
            finished();
        return;
    }
    if (m_bodyTextRunning) {
        // The same request from the library's button, asked again while it
        // waits, is one request.
        const bool asked = !finished
            && std::any_of(m_waitingBodyTextRuns.cbegin(), m_waitingBodyTextRuns.cend(), [&](const BodyTextRun& run) {
                   return !run.finished && run.roots == roots && run.force == force
                       && run.reloadWhenDone == reloadWhenDone;
               });
        if (!asked)
            m_waitingBodyTextRuns.append({roots, total, force, reloadWhenDone, std::move(finished)});
        return;
    }
    m_bodyTextRunning = true;
    setBodyIndexProgress(EmailArchiveProgress{0, std::max(total, 1), std::nullopt, L("正在准备正文预览...")});
    rebuildNextBodyTextRoot(roots, force, reloadWhenDone, std::move(finished));
}

void LibraryStore::rebuildNextBodyTextRoot(QStringList roots, bool force, bool reloadWhenDone,
                                           std::function<void()> finished)
{
    if (roots.isEmpty()) {
        m_bodyTextRunning = false;
        setBodyIndexProgress(std::nullopt);
        if (finished)
            finished();
        if (reloadWhenDone) {
            // The load looks at what the locations' databases hold once it is in.
            m_searchCoverageCheckWanted = false;
            loadEmailArchiveIndex(true);
        }
        startWaitingBodyTextRun();
        return;
    }
    const QString root = roots.takeFirst();
    // Roots one at a time; a root that fails is passed over.
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(),
        [root, force](StateJobs::JobContext& job) {
            try {
                return MailEmailArchiver::rebuildSearchIndex(
                    root, force,
                    [&job](int done, int total) {
                        job.post<LibraryStore>([done, total](LibraryStore* self) {
                            QString text = L("正在准备正文预览… %lld", done);
                            text += u'/' + QString::number(total);
                            self->setBodyIndexProgress(EmailArchiveProgress{done, total, std::nullopt, text});
                        });
                    },
                    {}, job.control());
            } catch (const std::exception&) {
                return MailEmailArchiver::SearchIndexRebuildResult {};
            }
        },
        [this, root, roots, force, reloadWhenDone,
         finished = std::move(finished)](MailEmailArchiver::SearchIndexRebuildResult result) mutable {
            if (result.leftOut > 0)
                m_rootsWithRowsLeftOut.insert(root);
            else
                m_rootsWithRowsLeftOut.remove(root);
            rebuildNextBodyTextRoot(std::move(roots), force, reloadWhenDone, std::move(finished));
        });
}

void LibraryStore::startWaitingBodyTextRun()
{
    if (m_bodyTextRunning)
        return;
    if (!m_waitingBodyTextRuns.isEmpty()) {
        BodyTextRun run = m_waitingBodyTextRuns.takeFirst();
        rebuildBodyTextIndex(run.roots, run.total, run.force, run.reloadWhenDone, std::move(run.finished));
        return;
    }
    if (m_searchCoverageCheckWanted)
        checkSearchCoverage();
}

// ---------------------------------------------------------------------------
// Locations without their search rows

void LibraryStore::checkSearchCoverage()
{
    // A rebuild under way is adding rows: what is missing is known once it
    // has ended.
    if (m_bodyTextRunning) {
        m_searchCoverageCheckWanted = true;
        return;
    }
    m_searchCoverageCheckWanted = false;
    QHash<QString, std::shared_ptr<MailSearchIndex>> databases;
    for (const QString& root : std::as_const(m_connectedRoots)) {
        if (const std::shared_ptr<MailSearchIndex> database = m_locationSearchIndexes.value(root))
            databases.insert(root, database);
    }
    if (databases.isEmpty()) {
        m_searchCoverageTask.cancel();
        StoreField::publish(this, m_unindexedLocations, QStringList(), &LibraryStore::unindexedLocationsChanged);
        return;
    }
    // Every record id of a large library and every row id of its databases:
    // read on the pool, and only the records without a row are looked for on
    // disk. A record whose copy is not there (evicted by a cloud drive, say)
    // is left to a later load: indexing would skip it, and the location would
    // be indexed in vain at every load.
    StateJobs::start(
        m_jobs, &m_searchCoverageTask, Tasks::utilityPool(),
        [library = m_library, databases](StateJobs::JobContext& job) {
            QHash<QString, QSet<QString>> missing; // by root: records with a copy and no row
            QHash<QString, QList<const ArchivedEmailRecord*>> listed;
            for (const ArchivedEntry& entry : library->entries) {
                if (databases.contains(entry.locationRootPath))
                    listed[entry.locationRootPath].append(&entry.record);
            }
            for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
                if (job.stopRequested())
                    return QHash<QString, QSet<QString>>();
                const QSet<QString> indexed = databases.value(it.key())->indexedIDs();
                MailEmailArchiver::ContainedPaths paths(it.key());
                for (const ArchivedEmailRecord* record : it.value()) {
                    if (indexed.contains(record->id))
                        continue;
                    // The rebuild indexes only copies that are there.
                    const std::optional<QString> file = paths.resolve(record->emlRelativePath);
                    if (file && QFileInfo(*file).isFile())
                        missing[it.key()].insert(record->id);
                }
            }
            return missing;
        },
        [this](QHash<QString, QSet<QString>> missing) { indexUncoveredLocations(std::move(missing)); });
}

void LibraryStore::indexUncoveredLocations(QHash<QString, QSet<QString>> missing)
{
    QStringList roots;
    int total = 0;
    for (const QString& root : std::as_const(m_connectedRoots)) {
        if (missing.value(root).isEmpty())
            continue;
        roots << root;
        total += int(missing.value(root).size());
    }
    StoreField::publish(this, m_unindexedLocations, roots, &LibraryStore::unindexedLocationsChanged);
    if (roots.isEmpty())
        return;
    // The rebuild adds exactly the rows that are missing; the library itself
    // is unchanged, so it is not read again: the new epoch has the list search
    // again and the previews read the new bodies.
    rebuildBodyTextIndex(roots, total, false, false, [this, roots] {
        // A location whose rebuild left messages out is still not wholly
        // searchable; the next load indexes them.
        QStringList stillMissing;
        for (const QString& root : roots) {
            if (m_rootsWithRowsLeftOut.contains(root))
                stillMissing << root;
        }
        StoreField::publish(this, m_unindexedLocations, stillMissing, &LibraryStore::unindexedLocationsChanged);
        StoreField::publish(this, m_bodyIndexEpoch, m_bodyIndexEpoch + 1, &LibraryStore::bodyIndexEpochChanged);
    });
}

// ---------------------------------------------------------------------------
// Account merge rules

void LibraryStore::loadArchiveAccountMergeRules()
{
    const auto rules = stringMapValue(preferences().value(QLatin1String(PreferenceKeys::accountMergeRules)));
    if (StoreField::publish(this, m_archiveAccountMergeRules, rules.value_or(QHash<QString, QString>()),
                            &LibraryStore::archiveAccountMergeRulesChanged))
        scheduleLibraryIndex();
}

void LibraryStore::adoptArchiveAccountMergeRules(const QHash<QString, QString>& rules)
{
    if (StoreField::publish(this, m_archiveAccountMergeRules, rules, &LibraryStore::archiveAccountMergeRulesChanged))
        scheduleLibraryIndex();
    QVariantMap stored;
    for (auto it = rules.cbegin(); it != rules.cend(); ++it)
        stored.insert(it.key(), it.value());
    preferences().setValue(QLatin1String(PreferenceKeys::accountMergeRules), stored);
}

void LibraryStore::saveArchiveAccountMergeRules(const QHash<QString, QString>& rules)
{
    adoptArchiveAccountMergeRules(rules);
    emit accountMergeRulesSaved();
}

void LibraryStore::setArchiveAccountAddressCollection(const QStringList& baseKeys, const QStringList& addresses,
                                                      const QString& displayName)
{
    static const QString addressPrefix = QStringLiteral("email:");
    const QString name = displayName.trimmed();
    QHash<QString, QString> rules = m_archiveAccountMergeRules;
    // The group the keys belonged to until now, and the one they join: the
    // address rules of both are replaced by the addresses given.
    QSet<QString> groups{name};
    for (const QString& key : baseKeys) {
        const QString former = rules.value(key);
        if (!former.isEmpty())
            groups.insert(former);
    }
    for (auto it = rules.begin(); it != rules.end();) {
        if (it.key().startsWith(addressPrefix) && groups.contains(it.value()))
            it = rules.erase(it);
        else
            ++it;
    }
    for (const QString& key : baseKeys) {
        if (key.isEmpty())
            continue;
        // A key rule without a name groups nothing: it is left out.
        if (name.isEmpty())
            rules.remove(key);
        else
            rules.insert(key, name);
    }
    for (const QString& address : ArchiveAccountScope::normalizedAddresses(addresses))
        rules.insert(addressPrefix + address, name);
    saveArchiveAccountMergeRules(rules);
}
