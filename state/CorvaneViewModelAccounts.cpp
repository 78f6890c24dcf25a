// The mail client's accounts: shown at once from the account cache, queried
// afresh in the background when there is none or on request, then annotated
// with notes on accounts that look like copies of another.
#include "state/CorvaneViewModel.h"

#include "mailstore/AccountDetection.h"
#include "mailstore/AccountDuplication.h"
#include "mailstore/FolderStatistics.h"
#include "platform/Tasks.h"
#include "records/CorvaneStores.h"
#include "state/StateText.h"

#include <QtDebug>

namespace {

// A failed write costs only the cache: the exception ends here as a warning, and the caller goes
// on with the list it has in memory.
void saveAccountCache(const QList<MailDataScanner::MailAccount>& accounts, const QString& root)
{
    try {
        MailAccountCacheStore::save(accounts, root);
    } catch (const std::exception& error) {
        qWarning("[Tarnwick][state] account cache not saved: %s", error.what());
    }
}

} // namespace

// Ends in one of three ways: stopped, when either query was stopped; a failure text with no
// accounts; or the accounts with their folders filled in. indexUnreadable is set only for an index
// error, so the caller can tell an unreadable index from a scan that found no accounts.
Tasks::Stoppable<CorvaneViewModel::AccountQuery> CorvaneViewModel::queryAccountsWithFolders(
    const QString& root, const Tasks::Control& control)
{
    using Answer = Tasks::Stoppable<AccountQuery>;
    Tasks::Stoppable<MailDataScanner::AccountDetection> detected = MailDataScanner::detectAccounts(root, control);
    if (detected.wasStopped())
        return Answer::stopped();
    AccountQuery query;
    if (detected->indexError) {
        query.failure = detected->indexError->description();
        query.indexUnreadable = true;
        return query;
    }
    query.accounts = std::move(detected->accounts);
    if (query.accounts.isEmpty()) {
        // The diagnosis reads the file system, so it is made here, off the GUI thread.
        query.failure = emptyScanFailureMessage(root, std::nullopt).message;
        return query;
    }
    const auto folders = MailDataScanner::queryFoldersByAccount(root, control);
    if (folders.wasStopped())
        return Answer::stopped();
    // An account without an entry in the result gets an empty folder list, as value() returns a
    // default for a missing key.
    for (MailDataScanner::MailAccount& account : query.accounts)
        account.folders = folders->value(account.uuid());
    return query;
}

// loadCachedAccounts has already applied the list when it returns true, so the query runs only
// when forced or when the cache gave nothing.
void CorvaneViewModel::loadAccounts(bool forceRefresh)
{
    if (forceRefresh || !loadCachedAccounts())
        refreshAccountsFromMail();
}

bool CorvaneViewModel::loadCachedAccounts()
{
    std::optional<QList<MailDataScanner::MailAccount>> cached;
    try {
        cached = MailAccountCacheStore::load(m_mailRootURL);
    } catch (const std::exception& error) {
        // A damaged cache is left as it is and counts as none: the query below
        // writes a sound one.
        qWarning("[Tarnwick][state] account cache not read: %s", error.what());
    }
    // A cached empty list counts as no cache, so the accounts are queried again.
    if (!cached || cached->isEmpty())
        return false;
    applyLoadedAccounts(*cached);
    return true;
}

// Takes both cached and fresh lists. The selection is cut down to accounts still present and never
// widened: with A and B selected and a list of B and C, only B stays selected.
void CorvaneViewModel::applyLoadedAccounts(QList<MailDataScanner::MailAccount> accounts)
{
    setAccountLoadFailureMessage(std::nullopt);
    QSet<QString> present;
    for (const MailDataScanner::MailAccount& account : std::as_const(accounts))
        present.insert(account.urlPrefix);
    setAvailableAccounts(accounts);
    setSelectedAccountPrefixes(QSet<QString>(m_selectedAccountPrefixes).intersect(present));
}

// Answers in two steps: the list is posted to the view model as soon as it is known, the
// duplication notes follow as the job's result. A stopped query returns empty notes, which
// applyDuplicationNotes ignores, so nothing shown changes.
void CorvaneViewModel::refreshAccountsFromMail()
{
    const QString root = m_mailRootURL;
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(),
        [root](StateJobs::JobContext& job) {
            const Tasks::Stoppable<AccountQuery> query = queryAccountsWithFolders(root, job.control());
            if (query.wasStopped())
                return QHash<QString, QString>();
            const QList<MailDataScanner::MailAccount>& accounts = query->accounts;
            job.post<CorvaneViewModel>([accounts, failure = query->failure](CorvaneViewModel* self) {
                // An empty answer sets only the failure message; accounts already shown stay.
                if (!accounts.isEmpty())
                    self->applyLoadedAccounts(accounts);
                else
                    self->setAccountLoadFailureMessage(failure);
            });
            // An unreadable index says nothing about which accounts exist, so its empty list must
            // not overwrite the cache.
            if (query->indexUnreadable)
                return QHash<QString, QString>();
            // Written whatever the list, so the next start finds this answer.
            saveAccountCache(accounts, root);
            if (accounts.size() >= 2)
                return MailDataScanner::analyzeDuplication(accounts, root);
            return QHash<QString, QString>();
        },
        [this](QHash<QString, QString> notes) { applyDuplicationNotes(notes); });
}

// A set of notes that is not empty replaces the earlier notes as a whole: an account missing from
// it loses its note. The list is saved a second time because the worker saved it before these
// notes existed.
void CorvaneViewModel::applyDuplicationNotes(const QHash<QString, QString>& notes)
{
    if (notes.isEmpty())
        return;
    QList<MailDataScanner::MailAccount> accounts = m_availableAccounts;
    for (MailDataScanner::MailAccount& account : accounts) {
        const auto note = notes.constFind(account.uuid());
        account.duplicationNote = note == notes.cend() ? std::nullopt : std::optional<QString>(*note);
    }
    setAvailableAccounts(accounts);
    saveAccountCache(accounts, m_mailRootURL);
}

QStringList CorvaneViewModel::normalizedArchiveEmailAddresses(const QStringList& addresses)
{
    return ArchiveAccountScope::normalizedAddresses(addresses);
}

QString CorvaneViewModel::extractEmailAddress(const QString& text)
{
    const qsizetype open = text.lastIndexOf(QLatin1Char('<'));
    const qsizetype close = text.lastIndexOf(QLatin1Char('>'));
    if (open >= 0 && close > open)
        return StateText::trimmedOf(text.mid(open + 1, close - open - 1), u" \t").toLower();
    const QString whole = StateText::trimmedOf(text, u" \t");
    return whole.contains(QLatin1Char('@')) ? whole.toLower() : QString();
}
