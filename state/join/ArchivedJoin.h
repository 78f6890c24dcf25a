#pragma once

#include "records/CorvaneModels.h"
#include "state/LibrarySnapshot.h"
#include "state/join/ArchivedAnswer.h"
#include "state/ScannedList.h"
#include "state/StateJobs.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// Which scanned messages the archive library archives. It belongs to neither
// side: the scan side hands it each new list (with the match it worked out
// where the list was made, if any), the library side each new library (with
// the match its load worked out, if any), and the join keeps the one answer
// both sides read. GUI thread only.
class ArchivedJoin final : public QObject {
    Q_OBJECT

public:
    explicit ArchivedJoin(QObject* parent = nullptr);
    ~ArchivedJoin() override;

    // Published: the ids of the scanned messages that are archived, under a
    // version of their own that moves only when they change.
    const SharedArchivedAnswer& answer() const { return m_answer; }
    const QSet<QString>& archivedMessageIDs() const { return m_answer->messageIDs; }
    bool isArchived(const MailMessageRecord& record) const { return m_answer->messageIDs.contains(record.id); }

    // The library as the join holds it, for work that matches a list
    // elsewhere (a scan, a restore).
    const SharedLibrary& library() const { return m_library; }

    // Which messages of a list the library archives, worked out where the
    // list was made, against the library of one version.
    struct ListMatch {
        quint64 libraryVersion = 0;
        QSet<QString> archivedMessageIDs;
    };
    // The match was worked out against the library held now.
    bool isCurrent(const ListMatch& match) const { return match.libraryVersion == m_library->version; }

    // Which scanned messages a library archives, worked out off the GUI
    // thread against the list of one version.
    struct LibraryMatch {
        quint64 listVersion = 0;
        QSet<QString> archivedMessageIDs;
    };
    // The scanned list as the join holds it, for a job that matches a
    // library against it.
    const SharedScannedList& scanned() const { return m_scanned; }

    // The scan side published a new list: `match` is taken when it is
    // current, else the list is matched here.
    void setScannedList(SharedScannedList list, std::optional<ListMatch> match);
    // The library side published a new library: `matched` is taken as the
    // scanned messages it archives, else the list is matched here.
    void setLibrary(SharedLibrary library, std::optional<QSet<QString>> matched);

    // Calls publish on the GUI thread with the scanned messages that a
    // library about to be shown archives: `match` when it was worked out
    // against the list shown now, else worked out again on the user pool in
    // `slot` of `host` (and again while the list keeps changing under it).
    void whenMatched(StateJobs::JobHost& host, StateJobs::JobSlot* slot, QList<ArchivedEntry> entries,
                     QSet<QString> baseIDs, std::optional<LibraryMatch> match,
                     std::function<void(QSet<QString>)> publish);

    // Distinct messages can share one content key: a message counts as
    // archived only as far as the archived messages of its key cover it.
    static QSet<QString> archivedMessageIDsOf(const QList<MailMessageRecord>& messages,
                                              const QList<ArchivedEntry>& entries, const QSet<QString>& baseIDs);

signals:
    void archivedMessageIDsChanged();

private:
    void rebuild();
    void replace(QSet<QString> ids);

    SharedScannedList m_scanned = ScannedLists::empty();
    SharedLibrary m_library;
    SharedArchivedAnswer m_answer = ArchivedAnswers::none();
};
