#pragma once

#include "state/runs/OrganizeCandidates.h"
#include "state/StateJobs.h"

#include <QObject>

#include <functional>
#include <optional>

class OrganizeTreeModel;

// The runs side's candidate tree: worked out on the user pool whenever its
// change key moves, and published with the item model the archiving page
// shows. Reading the tree never starts work; a new tree keeps the ticks.
class CandidateTreeStore final : public QObject {
    Q_OBJECT
public:
    // What the tree is worked out from, read on the GUI thread when the owner
    // says an input changed.
    struct Source {
        std::function<OrganizeCandidates::SignatureInputs()> key;
        std::function<ArchiveCandidates::Inputs()> candidates;
        std::function<QList<MailDataScanner::MailAccount>()> accounts;
    };

    explicit CandidateTreeStore(Source source, QObject* parent = nullptr);
    ~CandidateTreeStore() override;

    const OrganizeTree& tree() const;
    // The tree with the user's ticks, for the page's tree view.
    OrganizeTreeModel* model() const { return m_model; }
    // True while a build runs; the tree published is the previous one.
    bool isBuilding() const { return m_build.isRunning(); }
    // Builds under way and a comparison of the key that is due.
    int runningJobCount() const { return m_jobs.runningCount() + (m_refreshScheduled ? 1 : 0); }

    // An input may have changed: the key is compared once the current event
    // has been handled, so a burst of changes builds at most once.
    void inputsChanged();
    // Compares the key now and starts a build when it moved.
    void refreshNow();

    // A scene of its own instead of the state's candidates (tests and the
    // screenshot tool); none goes back to the state's.
    void setStagedCandidates(std::optional<QList<MailMessageRecord>> candidates);
    const std::optional<QList<MailMessageRecord>>& stagedCandidates() const { return m_staged; }

signals:
    void treeChanged();
    void buildingChanged();

private:
    void apply(OrganizeTree tree);

    Source m_source;
    OrganizeTreeModel* m_model = nullptr;
    std::optional<QList<MailMessageRecord>> m_staged;
    quint64 m_stagedGeneration = 0;
    QString m_key;
    bool m_hasKey = false;
    bool m_refreshScheduled = false;
    StateJobs::JobHost m_jobs {this};
    StateJobs::JobSlot m_build;
};
