// What the library window does with archived messages (search, body texts,
// Cc lines, deleting a copy, forgetting a location, opening a copy, locating
// its original in the mail client), the body-text repair, and the account
// merge rules the library groups by.
#include "state/library/LibraryStore.h"

#include "archive/MailEmailArchiver.h"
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
#include "state/ArchiveLibraryLoading.h"
#include "state/ArchiveConnection.h"
#include "state/ArchiveLibraryOperations.h"
#include "state/ArchiveRoots.h"
#include "state/ArchivedFiles.h"
#include "state/StoreField.h"
#include "state/library/LibraryList.h"

#include <QVariantMap>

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
        [entry](StateJobs::JobContext& job) {
            return ArchiveLibraryOperations::deleteArchivedEntry(entry, {}, ArchiveLibraryOperations::deleteLockWait,
                                                                 job.control())
                .refusal;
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

bool LibraryStore::openArchivedEmail(const ArchivedEmailRecord& record, const QString& rootPath) const
{
    return ArchivedFiles::openArchivedEmail(record, rootPath);
}

bool LibraryStore::revealArchivedEmail(const ArchivedEmailRecord& record, const QString& rootPath) const
{
    return ArchivedFiles::revealArchivedEmail(record, rootPath);
}

void LibraryStore::revealArchivedEmail(const ArchivedEmailRecord& record, const QString& rootPath,
                                       std::function<void(bool)> done) const
{
    const std::optional<QString> path = ArchivedFiles::resolvedArchivedEmail(rootPath, record.emlRelativePath);
    if (!path) {
        done(false);
        return;
    }
    Platform::workspace().revealFile(*path, std::move(done));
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
    setBodyIndexProgress(EmailArchiveProgress{0, std::max(total, 1), std::nullopt, L("正在准备正文预览...")});
    rebuildNextBodyTextRoot(roots, force, reloadWhenDone, std::move(finished));
}

void LibraryStore::rebuildNextBodyTextRoot(QStringList roots, bool force, bool reloadWhenDone,
                                           std::function<void()> finished)
{
    if (roots.isEmpty()) {
        setBodyIndexProgress(std::nullopt);
        if (finished)
            finished();
        if (reloadWhenDone)
            loadEmailArchiveIndex(true);
        return;
    }
    const QString root = roots.takeFirst();
    // Roots one at a time; a root that fails is passed over.
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(),
        [root, force](StateJobs::JobContext& job) {
            try {
                (void)MailEmailArchiver::rebuildSearchIndex(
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
            }
        },
        [this, roots, force, reloadWhenDone, finished = std::move(finished)]() mutable {
            rebuildNextBodyTextRoot(std::move(roots), force, reloadWhenDone, std::move(finished));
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
