// The mail client's accounts: shown at once from the account cache, queried
// afresh in the background when there is none or on request, then annotated
// with notes on accounts that look like copies of another; and the accounts
// chosen for the scan, remembered in the preferences.
#include "state/scan/ScanRunStore.h"

#include "mailstore/AccountDetection.h"
#include "mailstore/AccountDuplication.h"
#include "mailstore/FolderStatistics.h"
#include "mailstore/MailClientDatabase.h"
#include "platform/Preferences.h"
#include "platform/Tasks.h"
#include "records/CorvaneStores.h"
#include "state/RememberedRoots.h"
#include "state/StoreField.h"

#include <QtDebug>

void ScanRunStore::saveAccountCache(const QList<MailDataScanner::MailAccount>& accounts, const QString& root,
                                    bool indexReadInPart)
{
    try {
        MailAccountCacheStore::save(accounts, root, indexReadInPart);
    } catch (const std::exception& error) {
        qWarning("[Tarnwick][state] account cache not saved: %s", error.what());
    }
}

Tasks::Stoppable<ScanRunStore::AccountQuery> ScanRunStore::queryAccountsWithFolders(const QString& root,
                                                                                    const Tasks::Control& control)
{
    using Answer = Tasks::Stoppable<AccountQuery>;
    Tasks::Stoppable<MailDataScanner::AccountDetection> detected = MailDataScanner::detectAccounts(root, control);
    if (detected.wasStopped())
        return Answer::stopped();
    AccountQuery query;
    if (detected->indexError) {
        query.failure = detected->indexError->accountsDescription();
        query.scanFailure = detected->indexError->description();
        query.failureNeedsNewStart = detected->indexError->mendedOnlyByANewStart();
        query.indexUnreadable = true;
        return query;
    }
    query.accounts = std::move(detected->accounts);
    if (detected->indexReading == MailDataScanner::MailClientDatabaseReading::mainFileOnly)
        query.indexReadInPartNote = detected->indexReadingNote;
    if (query.accounts.isEmpty()) {
        // An index of which only the main file could be read holds less than
        // the store: copying it again would not be the remedy.
        if (detected->indexReading == MailDataScanner::MailClientDatabaseReading::mainFileOnly) {
            query.failure = detected->indexReadingNote;
            return query;
        }
        // The diagnosis reads the file system, so it is made here, off the GUI thread.
        query.failure = emptyScanFailureMessage(root, std::nullopt, AskAgain::retry).message;
        return query;
    }
    const auto folders = MailDataScanner::queryFoldersByAccount(root, control);
    if (folders.wasStopped())
        return Answer::stopped();
    for (MailDataScanner::MailAccount& account : query.accounts)
        account.folders = folders->value(account.uuid());
    return query;
}

void ScanRunStore::loadAccounts(bool forceRefresh)
{
    if (forceRefresh || !loadCachedAccounts())
        refreshAccountsFromMail();
}

bool ScanRunStore::loadCachedAccounts()
{
    std::optional<MailAccountCache> cached;
    try {
        cached = MailAccountCacheStore::load(m_setup.mailRootPath);
    } catch (const std::exception& error) {
        // A damaged cache is left as it is and counts as none: the query below
        // writes a sound one.
        qWarning("[Tarnwick][state] account cache not read: %s", error.what());
    }
    if (!cached || cached->accounts.isEmpty())
        return false;
    m_accountsReadInPart = cached->indexReadInPart;
    sayReadBackFromPartOfTheIndex(cached->indexReadInPart);
    applyLoadedAccounts(std::move(cached->accounts));
    return true;
}

void ScanRunStore::applyLoadedAccounts(QList<MailDataScanner::MailAccount> accounts)
{
    setAccountLoadFailureMessage(std::nullopt);
    QSet<QString> present;
    for (const MailDataScanner::MailAccount& account : std::as_const(accounts))
        present.insert(account.urlPrefix);
    setAvailableAccounts(std::move(accounts));
    setSelectedAccountPrefixes(QSet<QString>(m_selectedAccountPrefixes).intersect(present));
}

void ScanRunStore::refreshAccountsFromMail()
{
    const QString root = m_setup.mailRootPath;
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(),
        [root](StateJobs::JobContext& job) {
            const Tasks::Stoppable<AccountQuery> query = queryAccountsWithFolders(root, job.control());
            if (query.wasStopped())
                return QHash<QString, QString>();
            const QList<MailDataScanner::MailAccount>& accounts = query->accounts;
            job.post<ScanRunStore>([accounts, failure = query->failure, unreadable = query->indexUnreadable,
                                    partNote = query->indexReadInPartNote,
                                    needsNewStart = query->failureNeedsNewStart](ScanRunStore* self) {
                // An index that could not be read says nothing of how much of it can be.
                if (!unreadable) {
                    self->setIndexReadInPartNote(partNote);
                    self->m_accountsReadInPart = !partNote.isEmpty();
                }
                if (!accounts.isEmpty())
                    self->applyLoadedAccounts(accounts);
                else
                    self->setAccountLoadFailureMessage(failure, needsNewStart);
            });
            if (query->indexUnreadable)
                return QHash<QString, QString>();
            // Written whatever the list, so the next start finds this answer.
            saveAccountCache(accounts, root, !query->indexReadInPartNote.isEmpty());
            if (accounts.size() >= 2)
                return MailDataScanner::analyzeDuplication(accounts, root);
            return QHash<QString, QString>();
        },
        [this](QHash<QString, QString> notes) { applyDuplicationNotes(notes); });
}

void ScanRunStore::applyDuplicationNotes(const QHash<QString, QString>& notes)
{
    if (notes.isEmpty())
        return;
    QList<MailDataScanner::MailAccount> accounts = m_accounts;
    for (MailDataScanner::MailAccount& account : accounts) {
        const auto note = notes.constFind(account.uuid());
        account.duplicationNote = note == notes.cend() ? std::nullopt : std::optional<QString>(*note);
    }
    setAvailableAccounts(accounts);
    saveAccountCache(accounts, m_setup.mailRootPath, m_accountsReadInPart);
}

void ScanRunStore::setAvailableAccounts(QList<MailDataScanner::MailAccount> accounts)
{
    StoreField::publish(this, m_accounts, std::move(accounts), &ScanRunStore::availableAccountsChanged);
}

void ScanRunStore::setAccountLoadFailureMessage(std::optional<QString> text, bool needsNewStart)
{
    StoreField::publish(this, m_accountLoadFailureNeedsNewStart, text.has_value() && needsNewStart,
                        &ScanRunStore::accountLoadFailureNeedsNewStartChanged);
    StoreField::publish(this, m_accountLoadFailureMessage, std::move(text),
                        &ScanRunStore::accountLoadFailureMessageChanged);
}

void ScanRunStore::setIndexReadInPartNote(QString note)
{
    StoreField::publish(this, m_indexReadInPartNote, std::move(note), &ScanRunStore::indexReadInPartNoteChanged);
}

void ScanRunStore::sayReadBackFromPartOfTheIndex(bool readInPart)
{
    // What a cache kept from a reading of part of the index may still be
    // incomplete; what was read whole says nothing of the rest shown beside
    // it, so it clears nothing.
    if (readInPart)
        setIndexReadInPartNote(
            MailDataScanner::mailClientDatabaseReadingNote(MailDataScanner::MailClientDatabaseReading::mainFileOnly));
}

void ScanRunStore::setSelectedAccountPrefixes(QSet<QString> prefixes)
{
    // Written even when unchanged, so a write the preferences missed is made good.
    RememberedRoots::setStringList(PreferenceKeys::selectedAccountPrefixes,
                                   QStringList(prefixes.cbegin(), prefixes.cend()), m_setup.preferences);
    if (prefixes == m_selectedAccountPrefixes)
        return;
    m_selectedAccountPrefixes = std::move(prefixes);
    // Deletion safety counts the chosen accounts: it is up to date before
    // anyone else hears of the choice (ScanStore connects it first).
    emit selectedAccountPrefixesChanged();
}

void ScanRunStore::restoreSelectedAccountPrefixes()
{
    const QStringList list = RememberedRoots::stringList(PreferenceKeys::selectedAccountPrefixes, m_setup.preferences);
    if (!list.isEmpty())
        setSelectedAccountPrefixes(QSet<QString>(list.cbegin(), list.cend()));
}
