#pragma once

#include "records/CorvaneConfigBackup.h"
#include "records/CorvaneModels.h"
#include "state/StateJobs.h"
#include "state/destinations/ConfigurationBackups.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class ArchivedJoin;
class DestinationsStore;
class LibraryStore;
class RunsStore;
class ScanStore;

// What a page asks for that more than one store takes part in: loading the
// library after the remembered roots are read again, the configuration
// backups, whose settings come from three stores, the scanned list's scope
// and selection as the archiving side follows them, and whether the
// archiving figures still follow a change. A page that shows one store calls
// that store; it calls this object only for these. GUI thread only; the
// state object makes it with the stores, keeps it beside them and tells it
// of the stores' changes these rules follow.
class CrossStoreOperations final : public QObject {
    Q_OBJECT

public:
    struct Stores {
        ScanStore& scan;
        DestinationsStore& destinations;
        LibraryStore& library;
        ArchivedJoin& join;
        RunsStore& runs;
        // The mail folder whose message files may be opened.
        QString mailRootURL;
    };
    CrossStoreOperations(Stores stores, std::function<QDateTime()> now, QObject* parent = nullptr);
    ~CrossStoreOperations() override;

    // Jobs whose result has not been applied or dropped yet.
    int runningJobCount() const { return m_jobs.runningCount(); }

    // Reads every location's index again (only when something changed,
    // unless forced), once the roots remembered in the preferences are read
    // again: they may have been written without the destinations store.
    void loadEmailArchiveIndex(bool force);

    // The settings of the moment: the destination and roots, the account
    // merge rules and the accounts chosen for scanning.
    CorvaneConfigBackup currentConfigBackup() const;
    // Into every archive folder, as each carries the settings that made it.
    void writeConfigBackupToArchiveFolders();
    // The export command: the settings of the moment written to path off the
    // window's thread; `done` hears none when written, else why not. False
    // when that file's export is still under way: its answer is the one.
    bool exportConfigBackup(const QString& path, std::function<void(const std::optional<QString>&)> done);
    // Applies a backup only with the user's confirmation (the dialog shows the
    // destination path and every root); false when nothing is applied. The
    // roots are looked at on the utility pool; the settings change and `done`
    // hears what was applied on the window's thread afterwards.
    bool applyConfigBackup(const CorvaneConfigBackup& backup, bool confirmed,
                           std::function<void(const ConfigurationBackups::Application&)> done = {});
    // On a launch without settings, the backup found in an archive folder.
    void offerConfigBackupOnFreshLaunch(
        std::function<void(CorvaneConfigBackup, const ConfigurationBackups::Application&)> onFound);

    // A scan or its cache left something to show: a list, statistics or a count.
    bool hasScanDisplayData() const;

    // ---- the scanned list as the archiving side follows it (CrossStoreOperationsList.cpp)
    // The same message chosen again still asks for a preview that may be
    // missing; a new one brings its preview through the list's signal.
    void setSelectedMessageID(const std::optional<QString>& id);
    // The list's account filter; the candidate count follows the new scope.
    void setFilterAccountPrefixes(const QSet<QString>& prefixes);
    // The home page's account and years as the list's filters and the
    // candidates' scope, in one step.
    void applyHomeScope(const std::optional<QString>& accountPrefix, const QSet<int>& years);
    // The loaded library's entry of the message's archived copy, by its stable
    // key; nothing is read from disk.
    std::optional<ArchivedEntry> archivedEntry(const MailMessageRecord& record) const;
    // Opens the message's file with its default application when it is a
    // regular ".emlx"/".eml" file inside the mail folder. Where the file is
    // is worked out on the user pool (the mail folder's drive may not
    // answer); the desktop is asked with the answer, and `done` hears on the
    // window's thread whether it took the file (false when refused). While
    // one is under way for the message another is not started (false).
    bool openOriginalMessage(const MailMessageRecord& record, std::function<void(bool opened)> done = {});
    // An open of the message's file is under way. Announced with
    // originalMessageOpenPendingChanged.
    bool originalMessageOpenPending(const MailMessageRecord& record) const
    {
        return m_originalOpens.contains(record.id);
    }
    // Whether that file is there for openOriginalMessage to hand over, as it
    // was looked for on the utility pool when the message was selected (the
    // mail folder's drive may not answer); none while it is still looked
    // for, or for a message that is not the selected one. Announced with
    // originalMessageFoundChanged.
    std::optional<bool> originalMessageFound(const MailMessageRecord& record) const;
    // The ids of the account's messages from one sender (its space key) that
    // are on this machine, as far as the list's availability is known.
    QSet<QString> localMessageIDs(const QString& accountPrefix, const QString& senderKey) const;

    // The archiving side's figures do not follow the list yet: its local
    // availability and statistics, the candidates and their tree, or their
    // count are still being worked out.
    bool archiveFiguresPending() const;
    // From a run's result until the library read back after it is worked
    // into the candidates and their count: the archiving figures shown would
    // be those from before the run. Announced with archiveFiguresPendingChanged.
    bool archiveRunFiguresPending() const { return m_runFiguresPending; }

    // ---- what the state object tells of the stores' changes
    // A part of the archiving figures announced its end (or a new start).
    void noteFiguresPending();
    // A run ended: until the library is read back its figures are those from before it.
    void noteRunFinished();
    // The library published (new or not): a run's result waits no longer.
    void noteLibraryPublished();
    // The list settled, or the year statistics it waits for arrived: the
    // year filters keep only years the list has.
    void pruneFilterYears();
    // The year statistics of a new list were published.
    void yearStatsPublished();
    // A full refresh's accounts are listed: every filter and limit is
    // cleared before everything is scanned.
    void prepareFullMailDataRefresh();

signals:
    void archiveFiguresPendingChanged();
    void originalMessageFoundChanged();
    void originalMessageOpenPendingChanged();

private:
    Stores m_stores;
    std::function<QDateTime()> m_now;
    StateJobs::JobHost m_jobs {this};
    // A filter year prune waits for the year statistics of the list shown.
    bool m_filterYearPrunePending = false;
    // archiveFiguresPending() as views last heard it.
    bool m_figuresPendingShown = false;
    // A run's result waits for the library to be read back.
    bool m_runLibraryDue = false;
    // archiveRunFiguresPending().
    bool m_runFiguresPending = false;
    // Whether the selected message's file is there: for which message and
    // file it was looked for, and the answer once it came.
    struct OriginalLook {
        QString messageID;
        QString fileURL;
        std::optional<bool> found;
    };
    OriginalLook m_original;
    StateJobs::JobSlot m_originalTask;
    // The messages whose file is being opened.
    QSet<QString> m_originalOpens;
    void lookForSelectedOriginal();
};
